// The verdict for the caller: FILE_OK.BBS or FILE_BAD.BBS in MISCPATH.
#pragma once

#include <string>

#include "context/run.h"

namespace velmor {

// Every kind of verdict a run gives, in the order velmor-sweep counts them;
// None, for an upload that changed while it was checked, stays last.
enum class Verdict { Ok, TooOld, UnknownType, Unwanted, UnpackFailed, Found, NotChecked, Duplicate, None };
inline constexpr int kVerdicts = static_cast<int>(Verdict::None) + 1;

// What the verdict file shows above the message: the full box (the upload's
// type and its newest and oldest member) or the short one; None writes no file.
enum class VerdictBox { None, Full, Short };

// Everything that is said of one kind of verdict, in one row: a new kind is
// a new row in verdict.cpp, which the build checks for being complete.
struct VerdictKind {
  Verdict verdict;
  const char* heading;  // the start of the verdict line in the log
  // What follows the heading for this upload ("duplicate of PATH" names the
  // file it matched); null for nothing.
  std::string (*headingTail)(const Run& run);
  const char* sweepWord;  // velmor-sweep's word in its report and summary; null for None
  // Refused by the checks: velmor-sweep's --resume takes the file as done,
  // its --quarantine may move it, and its exit status says so.
  bool rejected;
  VerdictBox box;
  // The message tells the caller that the sysop has the upload: no file is
  // written when it could not be moved to BADDIR.
  bool needsBadDirCopy;
  std::string (*detail)(const Run& run);   // why, after the path in the log line
  std::string (*message)(const Run& run);  // the caller's text below the box
};

// The row of VERDICT.
const VerdictKind& KindOf(Verdict verdict);

// The verdict whose condition holds first: accepted, too old (by its own
// date or a member's), unpack failed, unknown type, unwanted, found, scanner
// could not run; None for an upload that changed while it was checked.
Verdict ChooseVerdict(const CheckResults& results);

// Writes the verdict file of the chosen verdict and removes the other one;
// writes and removes nothing for Verdict::None, nor for a scanner's verdict
// of an upload that is not in BADDIR. Returns the verdict written, or None.
Verdict WriteVerdictReport(Run& run);

}  // namespace velmor
