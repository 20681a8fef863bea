/*
 * Checks single files with the checks of a run while leaving the files as they are, and logs those
 * that were quarantined. LoadSweepSettings fills one SweepSettings, which the later calls only
 * read; each call builds its own Run from a copy through PrepareRun. CheckFileReadOnly gives that
 * Run a private scratch folder, runs CheckReadOnly and condenses the results into a FileVerdict,
 * which LogQuarantine can later turn into a log line.
 */
#include "run/sweep.h"

#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "report/activity_log.h"
#include "report/verdict.h"
#include "report/verdict_line.h"
#include "run/frame.h"
#include "run/tester.h"

namespace velmor {

namespace {

// SweepVerdictWord indexes this table with the enum value, so the order has to follow
// SweepVerdict. An entry left out would be a null pointer, which the comparison in
// SweepVerdictFromWord cannot take.
constexpr const char* kWords[kSweepVerdicts] = {
    "accepted",    "too old",  "unknown type", "unwanted", "unpack failed", "found", "scanner could not run",
    "not checked", "vanished", "changed",
};

// Keeps what the time limit cut short for the reason; a sweep logs nothing.
class TimeLimitNotes : public TimeLimitListener {
 public:
  explicit TimeLimitNotes(Run& run) : run_(run) {}
  void ChildStopped(const std::string&, bool command, int seconds) override {
    if (!command) run_.notes.childStoppedAfter = seconds;
  }
  void LockTimedOut(const std::string&, int seconds) override {
    run_.notes.unpackReason = Format("TESTDIR still locked after %d s", seconds);
  }

 private:
  Run& run_;
};

std::string MemberDate(const FileStat& f) {
  // An empty name means that no file was recorded, so there is no date to show. Otherwise year
  // counts from 1900: year 95, month 3, day 7 gives "1995-03-07".
  if (f.name.empty()) return std::string();
  return Format("%04u-%02u-%02u", f.year + 1900, f.month, f.day);
}

// A run's NotChecked becomes ScannerFailed here; SweepVerdict::NotChecked is kept for checks that
// were refused or stopped, and comes from the helper NotChecked.
SweepVerdict VerdictOf(const CheckResults& r) {
  switch (ChooseVerdict(r)) {
    case Verdict::Ok:
      return SweepVerdict::Accepted;
    case Verdict::TooOld:
      return SweepVerdict::TooOld;
    case Verdict::UnpackFailed:
      return SweepVerdict::UnpackFailed;
    case Verdict::UnknownType:
      return SweepVerdict::UnknownType;
    case Verdict::Unwanted:
      return SweepVerdict::Unwanted;
    case Verdict::Found:
      return SweepVerdict::Found;
    case Verdict::NotChecked:
      return SweepVerdict::ScannerFailed;
    case Verdict::None:
      break;
  }
  // Reached when ChooseVerdict settles on nothing: a scanner hit still counts as Found, and
  // anything else is reported as a scanner failure, not as accepted.
  return r.ScannerFound() ? SweepVerdict::Found : SweepVerdict::ScannerFailed;
}

// A run for the file at PATH with the sweep's settings.
bool PrepareRun(Run& run, const SweepSettings& sweep, const std::string& path) {
  // The settings are copied, so a caller may change them in RUN, as CheckFileReadOnly does with
  // TESTDIR, without affecting the next file.
  run.settings = sweep.settings;
  run.groups = sweep.groups;
  run.startDir = sweep.startDir;
  UploadParts parts;
  if (!SplitUploadPath(path, run.style, &parts)) return false;
  run.upload = BuildUploadIdentity({parts.directory, parts.name, parts.extension}, run.settings);
  return true;
}

FileVerdict NotChecked(const std::string& reason) {
  FileVerdict v;
  v.verdict = SweepVerdict::NotChecked;
  v.reason = reason;
  return v;
}

}  // namespace

const char* SweepVerdictWord(SweepVerdict verdict) { return kWords[static_cast<int>(verdict)]; }

// The word has to match exactly, case included; VERDICT stays unchanged when none does.
bool SweepVerdictFromWord(const std::string& word, SweepVerdict* verdict) {
  for (int i = 0; i < kSweepVerdicts; ++i) {
    if (word == kWords[i]) {
      *verdict = static_cast<SweepVerdict>(i);
      return true;
    }
  }
  return false;
}

// Counts only verdicts on the file itself. A scanner failure, a check not done, and a vanished or
// changed file are no rejection.
bool SweepRejected(SweepVerdict verdict) {
  return verdict == SweepVerdict::TooOld || verdict == SweepVerdict::UnknownType || verdict == SweepVerdict::Unwanted ||
         verdict == SweepVerdict::UnpackFailed || verdict == SweepVerdict::Found;
}

int LoadSweepSettings(Host& outer, const PathStyle& style, SweepSettings* sweep) {
  MutedHost host(outer);
  // Relative paths such as TESTDIR are later resolved against this directory, and the checks
  // return to it.
  sweep->startDir = host.CurrentDirectory();
  return LoadSettings(host, style, &sweep->settings, &sweep->groups);
}

FileVerdict CheckFileReadOnly(Host& outer, const SweepSettings& sweep, const std::string& path,
                              const PathStyle& style) {
  MutedHost host(outer);
  Run run(host, style);
  if (!PrepareRun(run, sweep, path)) return NotChecked("no file name");
  // The configured TESTDIR must be one a run may use; the private folder in
  // it is then as safe, and the only one this check unpacks into or empties.
  const std::string unsafe =
      UnsafeTestDirReason(host, sweep.settings, DirectoryPart(path, style), sweep.startDir, style);
  if (!unsafe.empty()) return NotChecked(unsafe);
  const std::string privateDir =
      host.MakeScratchDirectory(AbsolutePathIn(sweep.settings.TESTDIR, sweep.startDir, style));
  if (privateDir.empty()) return NotChecked("no private folder can be made in TESTDIR");
  // Set only after the safety test, which has to judge the configured TESTDIR and not the new
  // folder.
  run.settings.TESTDIR = privateDir;

  TimeLimitNotes notes(run);
  const int seconds = TimeLimitSeconds(sweep.settings.TIMELIMIT);
  host.SetTimeLimit(seconds != 0 ? seconds : kDefaultTimeLimit, &notes);
  CheckReadOnly(run);
  host.SetTimeLimit(kDefaultTimeLimit, nullptr);
  // Go back before the removal, so that the scratch folder is not the working directory when it is
  // deleted.
  host.ChangeDirectory(sweep.startDir);
  const bool removed = host.RemoveScratchDirectory(privateDir);

  // Tested after the clean-up, so a stopped check still tries to remove its folder. Its results
  // may be incomplete and are dropped.
  if (const int signal = host.StopSignal()) return NotChecked(Format("stopped by %s", SignalName(signal)));
  FileVerdict v;
  v.verdict = VerdictOf(run.results);
  v.reason = VerdictDetail(run);
  if (run.results.ScannerFound()) v.found = run.notes.scanReason;
  v.newest = MemberDate(run.newestFile);
  v.oldest = MemberDate(run.oldestFile);
  if (!removed) host.PrintError("velmor-sweep: cannot remove " + privateDir + "\n");
  return v;
}

void LogQuarantine(Host& outer, const SweepSettings& sweep, const std::string& path, const std::string& movedTo,
                   const std::string& notMoved, const FileVerdict& verdict, const PathStyle& style) {
  MutedHost host(outer);
  Run run(host, style);
  // The log is opened relative to the current directory, so without the change to startDir nothing
  // is written.
  if (!PrepareRun(run, sweep, path) || !host.ChangeDirectory(sweep.startDir)) return;
  OpenLog(run);
  // An empty movedTo means the move did not happen, and notMoved says why. A moved file gives a
  // line such as "Quarantined by velmor-sweep, found : /up/a.zip, moved to /bad/a.zip", followed
  // by "; " and the reason if there is one.
  const std::string where = movedTo.empty() ? ", " + notMoved : ", moved to " + movedTo;
  std::string line = Format("Quarantined by velmor-sweep, %s : ", SweepVerdictWord(verdict.verdict)) + path + where;
  if (!verdict.reason.empty()) line += "; " + verdict.reason;
  WriteLogLine(run, kVerdictTag, line);
  CloseLog(run);
}

}  // namespace velmor
