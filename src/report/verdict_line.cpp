/*
 * Builds the closing log line of a run from the check results and notes kept in it. VerdictText
 * and VerdictDetail each choose the verdict afresh and take their wording from its KindOf row, so
 * they depend on the results being final.
 */
#include "report/verdict_line.h"

#include "host/format.h"
#include "report/activity_log.h"
#include "report/verdict.h"

namespace velmor {

namespace {

// Where the upload is now, for a verdict that moved it or tried to.
std::string Where(const Run& run) {
  // A copy in BADDIR takes precedence over a note that the move failed; with neither, the line
  // says nothing of the place.
  if (!run.notes.badDirCopy.empty()) return ", moved to " + run.notes.badDirCopy;
  if (!run.notes.notMoved.empty()) return ", " + run.notes.notMoved;
  return std::string();
}

// HEAD : PATH, WHERE; DETAIL
std::string Line(const Run& run, const std::string& head, const std::string& detail) {
  std::string line = head + " : " + run.upload.UploadPath + Where(run);
  if (!detail.empty()) line += "; " + detail;
  return line;
}

}  // namespace

// Works from the results, not from what WriteVerdictReport returned: a scanner verdict that wrote
// no file for want of a BADDIR copy is still explained here.
std::string VerdictDetail(const Run& run) { return KindOf(ChooseVerdict(run.results)).detail(run); }

std::string VerdictText(const Run& run, const std::string& gone) {
  if (!gone.empty()) {
    // GONE becomes the middle of a sentence, so a leading ASCII capital is lowered: "Upload gone"
    // gives "Not accepted, upload gone".
    std::string text = gone;
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "Not accepted, " + text;
  }
  const VerdictKind& kind = KindOf(ChooseVerdict(run.results));
  return Line(run, kind.heading + (kind.headingTail != nullptr ? kind.headingTail(run) : std::string()),
              VerdictDetail(run));
}

std::string NoSuchUploadText(const Run& run) {
  const UploadIdentity& u = run.upload;
  std::string hint;
  const std::string& dir = u.DirectoryArg;
  // With DIRECTORY "/up" and EXT "zip" both hints apply, joined by a comma.
  if (!dir.empty() && dir.back() != run.style.separator) {
    hint = Format("DIRECTORY ends in %c (here %s)", run.style.separator, dir.c_str());
  }
  if (!u.ExtensionArg.empty() && u.ExtensionArg[0] != '.') {
    if (!hint.empty()) hint += ", ";
    hint += Format("EXT starts with . (here %s)", u.ExtensionArg.c_str());
  }
  std::string text = "Not checked, no such upload : " + u.UploadPath;
  if (!hint.empty()) text += "; the call is DIRECTORY NAME .EXT: " + hint;
  return text;
}

void LogVerdict(Run& run, const std::string& gone) { WriteLogLine(run, kVerdictTag, VerdictText(run, gone)); }

void LogStoppedVerdict(Run& run, int signal) {
  const std::string head = Format("Stopped by signal %d (%s), no verdict given", signal, SignalName(signal));
  std::string where = Where(run);
  // An upload neither moved nor noted as unmoved is said to be in place, which the ordinary
  // verdict line leaves out.
  if (where.empty()) where = ", left in place";
  WriteLogLine(run, kVerdictTag, head + " : " + run.upload.UploadPath + where);
}

}  // namespace velmor
