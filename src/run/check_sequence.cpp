// The order of the checks and the decisions between them.
#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "host/words.h"
#include "report/activity_log.h"
#include "report/description.h"
#include "report/verdict.h"
#include "report/verdict_line.h"
#include "run/frame.h"

namespace velmor {

namespace {

// Says on standard output and in the log why the run did not go on.
void Refuse(Run& run, const std::string& message) {
  run.host.Print(message + "\n");
  WriteLogLine(run, "!", message);
}

// As Refuse, and the reason the verdict line gives for a failed unpacking.
void RefuseUnpacking(Run& run, const std::string& message) {
  Refuse(run, message);
  run.notes.unpackReason = message;
}

// Copies a non-archive upload into the test directory for the scan. False
// when the copy is not there afterwards: an unscanned upload must not pass.
bool CopyIntoTestDir(Run& run) {
  const std::string& testDir = run.settings.TESTDIR;
  return UploadCopiedInto(
      run, run.host.RunCommandLine("COPY " + QuoteWord(run.upload.UploadPath) + " " + QuoteWordIfNeeded(testDir)),
      testDir);
}

// A relative upload path means the start directory; from TESTDIR on it is
// given whole, so that children, copy, move and comment find the same file.
void UploadPathFromStartDir(Run& run) {
  UploadIdentity& u = run.upload;
  if (run.startDir.empty() || IsAbsolutePath(u.UploadPath, run.style)) return;
  u.UploadPath = AbsolutePathIn(u.UploadPath, run.startDir, run.style);
  u.CommentCommand = ComposeCommentCommand(run.settings, u.UploadPath);
}

// An unpacker may leave the marker as a FIFO or a link: opening it could
// block the run or reach outside the test directory.
bool MarkerIsNoOrdinaryFile(Run& run) {
  const std::string marker = run.settings.TESTDIR + run.style.Sep() + kMarkerFile;
  DirEntry entry;
  return run.host.PathExists(marker) && !run.host.FindFile(marker, &entry);
}

// In the entered test directory: as UnpackArchive gives it.
UnpackOutcome UnpackOrCopy(Run& run) {
  // Files here now were left by a run that died in here (killed, power
  // lost): they must not be dated or scanned as this upload's.
  if (TestDirHasFiles(run) != 0) {
    CleanTestDir(run);
    if (TestDirHasFiles(run) != 0) {
      RefuseUnpacking(run, "TESTDIR still holds files after cleaning: nothing unpacked there");
      return UnpackOutcome::Failed;
    }
  }
  // No child ever gets an upload that is not an ordinary file.
  DirEntry entry;
  if (!run.host.FindFile(run.upload.UploadPath, &entry)) {
    WriteLogLine(run, "!",
                 Format("Upload not found or no ordinary file, nothing unpacked : %s", run.upload.UploadPath.c_str()));
    run.notes.unpackReason = "upload not found or no ordinary file";
    return UnpackOutcome::Failed;
  }
  UnpackOutcome result = UnpackOutcome::Unpacked;
  if (run.results.ArchiveFlag != 0) {
    result = UnpackArchive(run, run.upload.UploadPath);
  } else if (!CopyIntoTestDir(run)) {
    result = UnpackOutcome::Failed;
    run.notes.unpackReason = "the copy into TESTDIR did not arrive";
  }
  if (result == UnpackOutcome::Unpacked && MarkerIsNoOrdinaryFile(run)) {
    RefuseUnpacking(run, Format("%s in TESTDIR is no ordinary file: nothing scanned", kMarkerFile));
    return UnpackOutcome::Failed;
  }
  return result;
}

// Only a test directory this run entered, after its checks, is emptied.
void CleanEnteredTestDir(Run& run) {
  if (run.testDirEntered) CleanTestDir(run);
}

// An unsafe TESTDIR: a run says so aloud, a read-only check only keeps it
// as the reason.
enum class Refusal { Aloud, Quiet };

// The test directory held for one upload: its lock goes with this.
struct TestDirTurn {
  std::unique_ptr<DirectoryLock> lock;
  bool entered = false;
};

// The step into the test directory that every check of an upload takes:
// the upload's path made whole, TESTDIR judged safe, locked and entered,
// and the upload unpacked or copied into it. Sets ArcResult (as
// UnpackArchive gives it) and the reason; the caller scans and cleans up
// while it holds the turn.
TestDirTurn UnpackInTestDir(Run& run, Refusal refusal) {
  CheckResults& r = run.results;
  const std::string& testDir = run.settings.TESTDIR;
  UploadPathFromStartDir(run);
  TestDirTurn turn;
  const std::string unsafe = UnsafeTestDirReason(
      run.host, run.settings, DirectoryPart(run.upload.UploadPath, run.style), run.startDir, run.style);
  if (!unsafe.empty()) {
    // Treated like a test directory that cannot be entered.
    const std::string message = unsafe + ": nothing unpacked or deleted there";
    if (refusal == Refusal::Aloud) {
      RefuseUnpacking(run, message);
    } else {
      run.notes.unpackReason = message;
    }
    r.ArcResult = UnpackOutcome::Failed;
    return turn;
  }
  // Runs that share the test directory take turns in it, so that no run
  // empties it while another run's scanner looks at it.
  turn.lock = run.host.LockDirectory(testDir);
  if (!turn.lock || !run.host.ChangeDirectory(testDir)) {
    // Nothing may be unpacked or copied anywhere else, nor into a test
    // directory another run still holds (the time limit ran out).
    r.ArcResult = UnpackOutcome::Failed;
    if (run.notes.unpackReason.empty()) run.notes.unpackReason = "TESTDIR cannot be entered";
    return turn;
  }
  turn.entered = true;
  run.testDirEntered = true;
  r.ArcResult = UnpackOrCopy(run);
  return turn;
}

// Unpacking or copying, scanning and cleaning up in the test directory.
void CheckInTestDir(Run& run) {
  CheckResults& r = run.results;
  // Held until the scan, the cleaning and the move to BADDIR are done.
  const TestDirTurn turn = UnpackInTestDir(run, Refusal::Aloud);
  if (r.ArcResult == UnpackOutcome::Unpacked) {
    // The members' contents for the duplicate check, before the scanner
    // adds its marker.
    if (run.dupes.wanted && r.ArchiveFlag != 0) TakeContentKey(run);
    r.ScanResult = RunVirusScan(run);
    // The archive's own description, read before its files go.
    if (r.ScanResult == 0 && r.ArchiveFlag != 0 && run.host.StopSignal() == 0) TakeDescription(run);
    CleanEnteredTestDir(run);
    // An upload the scanner did not pass never stays where the BBS takes it.
    if (r.ScanResult != 0) MoveToBadDir(run);
  } else if (r.ArcResult == UnpackOutcome::Failed) {
    MoveToBadDir(run);
    // A test directory not entered is another run's: its files stay.
    if (run.testDirEntered && TestDirHasFiles(run) != 0) CleanTestDir(run);
  } else if (r.ArcResult == UnpackOutcome::OldMember) {
    r.ArcResult = UnpackOutcome::Unpacked;
    CleanEnteredTestDir(run);
    MoveToBadDir(run);
  }
}

void PrintSummary(Run& run) {
  const CheckResults& r = run.results;
  Host& h = run.host;
  h.Print(Format("ARC Date    = %d\n", SummaryNumber(r.ArcDate)));
  h.Print(Format("ARC  Result = %d\n", SummaryNumber(r.ArcResult)));
  h.Print(Format("Date Result = %d\n", SummaryNumber(r.DateResult)));
  h.Print(Format("Scan Result = %d\n", r.ScanResult));
  h.Print(Format("Type Result = %d\n", SummaryNumber(r.TypeResult)));
  const FileStat& n = run.newestFile;
  h.Print(Format("newest file = %15s date = %02d.%02d.%02d  size = %u\n", n.name.c_str(), static_cast<int>(n.day),
                 static_cast<int>(n.month), TwoDigitYear(n.year), n.size));
  const FileStat& o = run.oldestFile;
  h.Print(Format("oldest file = %15s date = %02d.%02d.%02d  size = %u\n", o.name.c_str(), static_cast<int>(o.day),
                 static_cast<int>(o.month), TwoDigitYear(o.year), o.size));
}

// Why an upload that passed may not be given the verdict: it was deleted or
// swapped for something else while the checks ran. "" when it may.
std::string AcceptedUploadGone(Run& run) {
  const std::string& upload = run.upload.UploadPath;
  DirEntry entry;
  if (run.host.FindFile(upload, &entry)) return "";
  if (!run.host.PathExists(upload)) return Format("Upload vanished, no verdict written : %s", upload.c_str());
  return Format("Upload is no ordinary file any more, no verdict written : %s", upload.c_str());
}

// A run told to stop (the caller hung up) ended its child programs and
// started no more, so nothing was decided: no verdict, and none of an
// earlier run is left for this upload. The upload is where the steps up to
// the stop left it, never deleted without its copy in BADDIR.
int EndStoppedRun(Run& run, int signal, bool verdictFiles) {
  // An upload put back for another check goes back to BADDIR unchecked,
  // with its record, never left where the BBS would take it.
  if (!run.notes.putBackFrom.empty() && run.notes.badDirCopy.empty() && LookAtHeldUpload(run) == UploadLook::Same &&
      run.host.MoveFileNoReplace(run.upload.UploadPath, run.notes.putBackFrom) == Host::Reserve::Created) {
    run.notes.badDirCopy = run.notes.putBackFrom;
    KeepRetryRecord(run);
  }
  LogStoppedVerdict(run, signal);
  if (verdictFiles) {
    run.host.RemoveFile(run.upload.OkReportPath);
    run.host.RemoveFile(run.upload.BadReportPath);
  }
  CloseLog(run);
  return 128 + signal;
}

// The arguments name nothing: a wrong call (a directory without its
// separator, an extension without its dot), while the real upload stays
// where the BBS may take it for accepted. Nothing is checked, moved or
// given a verdict; the caller's hook and the sysop are told.
int EndWithoutUpload(Run& run, bool verdictFiles) {
  run.results.NoSuchUpload = true;
  const std::string text = NoSuchUploadText(run);
  run.host.PrintError(text + "\n");
  if (verdictFiles) {
    run.host.RemoveFile(run.upload.OkReportPath);
    run.host.RemoveFile(run.upload.BadReportPath);
  }
  WriteLogLine(run, kVerdictTag, text);
  return CloseLog(run);
}

// The identity of the held upload for the comment program, which compares
// it with the file it opens and refuses another one (zip-comment's
// ParseUploadIdentity reads it): device, inode, size, modification and
// change time (nanoseconds), in decimal. None when nothing is held.
std::vector<std::string> CommentEnvironment(const Run& run) {
  if (!run.heldUpload) return {};
  const FileIdentity& id = run.heldUpload->identity;
  return {"VELMOR_UPLOAD_IDENTITY=" + std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" +
          std::to_string(id.size) + ":" + std::to_string(id.modified) + ":" + std::to_string(id.changed)};
}

}  // namespace

void CheckReadOnly(Run& run) {
  CheckResults& r = run.results;
  if (run.startDir.empty()) run.startDir = run.host.CurrentDirectory();
  r.ArcDate = CheckUploadDate(run);
  r.TypeResult = ClassifyUpload(run);
  if (r.TypeResult != UploadType::Known || r.ArcDate != UploadAge::InRange) return;
  {
    const TestDirTurn turn = UnpackInTestDir(run, Refusal::Quiet);
    if (!turn.entered) return;
    if (r.ArcResult == UnpackOutcome::Unpacked && run.dupes.wanted && r.ArchiveFlag != 0) TakeContentKey(run);
    if (r.ArcResult == UnpackOutcome::Unpacked) r.ScanResult = RunVirusScan(run);
    // A date found too old inside: the verdict needs no scan.
    if (r.ArcResult == UnpackOutcome::OldMember) r.ArcResult = UnpackOutcome::Unpacked;
    if (TestDirHasFiles(run) != 0) CleanTestDir(run);
  }
  run.host.ChangeDirectory(run.startDir);
}

int RunCheckSequence(Run& run) {
  CheckResults& r = run.results;
  if (run.startDir.empty()) run.startDir = run.host.CurrentDirectory();
  OpenLog(run);
  // Where a verdict file could be an upload or its copy, none is written or
  // removed: the upload is worth more than the verdict.
  const std::string noVerdicts = UnsafeMiscPathReason(
      run.host, run.settings, DirectoryPart(run.upload.UploadPath, run.style), run.startDir, run.style);
  // No earlier upload's description may stay for this one.
  const std::string noDescription = ClearDescriptionFile(run);
  // Nothing at the path: an upload that could not be checked on an earlier
  // call is put back from BADDIR by its record, else the call was wrong.
  if (!run.host.PathExists(run.upload.UploadPath) && !PutBackForRetry(run) &&
      !run.host.PathExists(run.upload.UploadPath)) {
    return EndWithoutUpload(run, noVerdicts.empty());
  }
  r.ArcDate = CheckUploadDate(run);
  r.TypeResult = ClassifyUpload(run);
  run.dupes.wanted = !run.settings.DUPEINDEX.empty();

  if (r.TypeResult == UploadType::Unknown || r.TypeResult == UploadType::Unwanted) {
    MoveToBadDir(run);
    r.ArcResult = UnpackOutcome::Unpacked;
  } else if (r.ArcDate != UploadAge::InRange) {
    MoveToBadDir(run);
  } else {
    CheckInTestDir(run);
  }

  // The last look before the verdict and the comment: an upload that is no
  // longer the file checked is not accepted, and leaves the BBS's reach as
  // one the scanner could not check does.
  if (r.Accepted() && NoteUploadChange(run)) MoveToBadDir(run);
  // Only a clean upload is looked up; a duplicate leaves the BBS's reach as
  // every rejected upload does.
  if (r.Accepted() && run.dupes.wanted && run.host.StopSignal() == 0) {
    CheckDuplicate(run);
    if (r.Duplicate) MoveToBadDir(run);
  }
  const std::string gone = r.Accepted() ? AcceptedUploadGone(run) : "";
  PrintSummary(run);

  if (gone.empty() && r.Accepted() && run.upload.UploadExt == ".ZIP" && run.host.StopSignal() == 0) {
    run.host.Print("adding comment...\n");
    run.notes.commentStatus = run.host.RunCommandLine(run.upload.CommentCommand, CommentEnvironment(run));
    run.notes.commented = true;
    // A comment that succeeded replaced the upload, as it should. One that
    // failed left it as it was: zip-comment fails, touching nothing, when
    // the file it opens is not the one held here or the upload is swapped
    // while it comments it.
    if (run.notes.commentStatus != 0 && NoteUploadChange(run)) MoveToBadDir(run);
  }
  if (!gone.empty() || !r.Accepted()) run.description.clear();
  if (const int signal = run.host.StopSignal()) {
    run.description.clear();
    return EndStoppedRun(run, signal, noVerdicts.empty());
  }

  if (!noVerdicts.empty()) {
    if (!gone.empty()) Refuse(run, gone);
    Refuse(run, noVerdicts + ": no verdict file written or removed there");
  } else if (!gone.empty()) {
    // No FILE_OK.BBS for an upload that is not there; nor may an earlier
    // run's verdict be shown for it.
    Refuse(run, gone);
    run.host.RemoveFile(run.upload.OkReportPath);
    run.host.RemoveFile(run.upload.BadReportPath);
  } else if (WriteVerdictReport(run) == Verdict::None) {
    // No message fits an upload that changed while it was checked, nor one
    // the scanner did not pass that stayed out of BADDIR; an earlier run's
    // verdict must not be shown for this upload.
    run.host.RemoveFile(run.upload.OkReportPath);
    run.host.RemoveFile(run.upload.BadReportPath);
  }
  HandOnDescription(run, noDescription.empty());
  // The BBS may call again for an upload that was not checked: it is found
  // in BADDIR by this record.
  if (r.NotChecked() && !run.notes.badDirCopy.empty() && !KeepRetryRecord(run)) {
    WriteLogLine(run, "!", Format("No retry record written in bad dir for : %s", run.notes.badDirCopy.c_str()));
  }
  LogVerdict(run, gone);
  return CloseLog(run);
}

}  // namespace velmor
