// Placeholder until the verdict writer lands.
#include "report/verdict.h"

namespace velmor {

Verdict ChooseVerdict(const CheckResults& r) {
  if (r.Accepted()) return Verdict::Ok;
  if (r.ArcDate != 0 || r.DateResult != 0) return Verdict::TooOld;
  if (r.ArcResult != 0) return Verdict::UnpackFailed;
  if (r.TypeResult == 0) return Verdict::UnknownType;
  if (r.TypeResult == -1) return Verdict::Unwanted;
  return Verdict::None;
}

Verdict WriteVerdictReport(Run& run) { return ChooseVerdict(run.results); }

}  // namespace velmor
