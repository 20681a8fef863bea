// The order of the checks and the decisions between them.
#include "checks/checks.h"
#include "report/activity_log.h"
#include "report/verdict.h"
#include "run/format.h"
#include "run/frame.h"
#include "run/words.h"

namespace velmor {

namespace {

// Copies a non-archive upload into the test directory for the scan. False
// when the copy is not there afterwards: an unscanned upload must not pass.
bool CopyIntoTestDir(Run& run) {
  const std::string& testDir = run.settings.TESTDIR;
  return UploadCopiedInto(run, run.host.RunCommandLine("COPY " + QuoteWord(run.upload.UploadPath) + " " + testDir),
                          testDir);
}

// Unpacking or copying, scanning and cleaning up in the test directory.
void CheckInTestDir(Run& run) {
  CheckResults& r = run.results;
  const std::string& testDir = run.settings.TESTDIR;
  // Runs that share the test directory take turns in it, so that no run
  // empties it while another run's scanner looks at it.
  const std::unique_ptr<DirectoryLock> lock = run.host.LockDirectory(testDir);
  const bool entered = lock && run.host.ChangeDirectory(testDir);
  if (!entered) {
    // Nothing may be unpacked or copied anywhere else, nor into a test
    // directory another run still holds (the time limit ran out).
    r.ArcResult = 1;
  } else {
    // Files here now were left by a run that died in here (killed, power
    // lost): they must not be dated or scanned as this upload's.
    if (TestDirHasFiles(run) != 0) CleanTestDir(run);
    if (r.ArchiveFlag != 0) {
      r.ArcResult = UnpackArchive(run, run.upload.UploadPath);
    } else {
      r.ArcResult = CopyIntoTestDir(run) ? 0 : 1;
    }
  }

  if (r.ArcResult == 0) {
    r.ScanResult = RunVirusScan(run);
    CleanTestDir(run);
    // An upload the scanner did not pass never stays where the BBS takes it.
    if (r.ScanResult != 0) MoveToBadDir(run);
  } else if (r.ArcResult == 1) {
    MoveToBadDir(run);
    // A test directory not entered is another run's: its files stay.
    if (entered && TestDirHasFiles(run) != 0) CleanTestDir(run);
  } else if (r.ArcResult == 999) {
    r.ArcResult = 0;
    CleanTestDir(run);
    MoveToBadDir(run);
  }
}

void PrintSummary(Run& run) {
  const CheckResults& r = run.results;
  Host& h = run.host;
  h.Print(Format("ARC Date    = %d\n", r.ArcDate));
  h.Print(Format("ARC  Result = %d\n", r.ArcResult));
  h.Print(Format("Date Result = %d\n", r.DateResult));
  h.Print(Format("Scan Result = %d\n", r.ScanResult));
  h.Print(Format("Type Result = %d\n", r.TypeResult));
  const FileStat& n = run.newestFile;
  h.Print(Format("newest file = %15s date = %02d.%02d.%02d  size = %u\n", n.name.c_str(), static_cast<int>(n.day),
                 static_cast<int>(n.month), static_cast<int>(n.year), n.size));
  const FileStat& o = run.oldestFile;
  h.Print(Format("oldest file = %15s date = %02d.%02d.%02d  size = %u\n", o.name.c_str(), static_cast<int>(o.day),
                 static_cast<int>(o.month), static_cast<int>(o.year), o.size));
}

// A run told to stop (the caller hung up) ended its child programs and
// started no more, so nothing was decided: no verdict, and none of an
// earlier run is left for this upload. The upload is where the steps up to
// the stop left it, never deleted without its copy in BADDIR.
int EndStoppedRun(Run& run, int signal) {
  LogRunStopped(run, signal);
  run.host.RemoveFile(run.upload.OkReportPath);
  run.host.RemoveFile(run.upload.BadReportPath);
  CloseLog(run);
  return 128 + signal;
}

}  // namespace

int RunCheckSequence(Run& run) {
  CheckResults& r = run.results;
  OpenLog(run);
  r.ArcDate = CheckUploadDate(run);
  r.TypeResult = ClassifyUpload(run);

  if (r.TypeResult == 0 || r.TypeResult == -1) {
    MoveToBadDir(run);
    r.ArcResult = 0;
  } else if (r.ArcDate != 0) {
    MoveToBadDir(run);
  } else {
    CheckInTestDir(run);
  }

  PrintSummary(run);

  if (r.Accepted() && run.upload.UploadExt == ".ZIP" && run.host.StopSignal() == 0) {
    run.host.Print("adding comment...\n");
    run.host.RunCommandLine(run.upload.CommentCommand);
  }
  if (const int signal = run.host.StopSignal()) return EndStoppedRun(run, signal);

  if (WriteVerdictReport(run) == Verdict::None && r.ScanResult != 0) {
    // No message fits a failed scan; an earlier run's verdict must not be
    // shown for this upload.
    run.host.RemoveFile(run.upload.OkReportPath);
    run.host.RemoveFile(run.upload.BadReportPath);
  }
  return CloseLog(run);
}

}  // namespace velmor
