#include "report/verdict_line.h"

#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"
#include "report/verdict.h"

namespace velmor {

namespace {

// Where the upload is now, for a verdict that moved it or tried to.
std::string Where(const Run& run) {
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

std::string TooOldDetail(const Run& run) {
  const std::string& oldest = run.settings.OLDEST;
  if (run.results.ArcDate != 0) return Format("dated %s, OLDEST %s", run.uploadDateText.c_str(), oldest.c_str());
  const FileStat& f = run.oldestFile;
  const PackedDateFields d{f.day, f.month, f.year};
  return Format("%s inside dated %s, OLDEST %s", f.name.c_str(), DateText(d).c_str(), oldest.c_str());
}

std::string AcceptedDetail(const Run& run) {
  if (!run.notes.commented) return std::string();
  if (run.notes.commentStatus == 0) return "comment added";
  return Format("comment failed, ExitLevel (%03d)", run.notes.commentStatus);
}

}  // namespace

std::string VerdictDetail(const Run& run) {
  switch (ChooseVerdict(run.results)) {
    case Verdict::Ok:
      return AcceptedDetail(run);
    case Verdict::TooOld:
      return TooOldDetail(run);
    case Verdict::UnpackFailed:
      return run.notes.unpackReason;
    case Verdict::UnknownType:
      return Format("%s is in no extension group", run.upload.UploadExt.c_str());
    case Verdict::Unwanted:
      return Format("%s is in the unwanted group", run.upload.UploadExt.c_str());
    case Verdict::Found:
    case Verdict::NotChecked:
      return run.notes.scanReason;
    case Verdict::Duplicate:
      return run.dupes.sameBytes ? "same bytes" : "same members, repacked";
    case Verdict::None:
      break;
  }
  return run.notes.uploadChange;
}

std::string VerdictText(const Run& run, const std::string& gone) {
  const CheckResults& r = run.results;
  if (!gone.empty()) {
    std::string text = gone;
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return "Not accepted, " + text;
  }
  const std::string detail = VerdictDetail(run);
  switch (ChooseVerdict(r)) {
    case Verdict::Ok:
      return Line(run, "Accepted", detail);
    case Verdict::TooOld:
      return Line(run, "Rejected, too old", detail);
    case Verdict::UnpackFailed:
      return Line(run, "Rejected, unpack failed", detail);
    case Verdict::UnknownType:
      return Line(run, "Rejected, unknown type", detail);
    case Verdict::Unwanted:
      return Line(run, "Rejected, unwanted", detail);
    case Verdict::Found:
      return Line(run, "Rejected, found by the scanner", detail);
    case Verdict::NotChecked:
      return Line(run, "Not checked, scanner could not run", detail);
    case Verdict::Duplicate:
      return Line(run, "Rejected, duplicate of " + run.dupes.match.path, detail);
    case Verdict::None:
      break;
  }
  return Line(run, "Not checked, the upload changed while it was checked", detail);
}

std::string NoSuchUploadText(const Run& run) {
  const UploadIdentity& u = run.upload;
  std::string hint;
  const std::string& dir = u.DirectoryArg;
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
  if (where.empty()) where = ", left in place";
  WriteLogLine(run, kVerdictTag, head + " : " + run.upload.UploadPath + where);
}

}  // namespace velmor
