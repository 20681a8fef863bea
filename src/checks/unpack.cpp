// Unpacking an archive upload into the test directory.
#include "checks/checks.h"
#include "config/formats.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

// A name such as -x.zip becomes ./-x.zip, so that a program does not read it as an option. Other
// paths, the empty one included, stay as they are.
std::string SafeArgumentPath(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

// The order matters: a time limit explains the failure better than the status or output it left
// behind. With status 3 and no output the text is "ExitLevel (003)".
std::string ChildFailure(const Run& run, int status, const std::string& lastLine) {
  if (run.notes.childStoppedAfter != 0)
    return Format("stopped by the time limit after %d s", run.notes.childStoppedAfter);
  if (status == -1) return "the program could not be started";
  if (!lastLine.empty()) return lastLine;
  return Format("ExitLevel (%03d)", status);
}

UnpackOutcome UnpackArchive(Run& run, const std::string& uploadPath) {
  run.unpackerPath = run.settings.ARCHIVERPATH;
  const ArchiveFormat* unpacker = FormatOfExtension(run.upload.UploadExt);
  if (unpacker == nullptr) {
    run.notes.unpackReason = Format("no unpacker for %s", run.upload.UploadExt.c_str());
    return UnpackOutcome::Failed;
  }

  // The format entry holds pointers to Settings members, so the extension picks which setting
  // supplies the words and, below, the program.
  const std::string& arguments = run.settings.*unpacker->words;
  const std::string upload = SafeArgumentPath(uploadPath);
  const ProgramArgs args = {
      {" ", ProgramArg::Kind::Word},
      {arguments, ProgramArg::Kind::Setting},
      {upload, ProgramArg::Kind::Word},
  };
  // No separator is added between the directory and the program.
  run.unpackerPath += run.settings.*unpacker->program;
  run.host.ChangeDirectory(run.settings.TESTDIR);
  // A run told to stop starts no unpacker, and logs none.
  if (const int signal = run.host.StopSignal()) {
    run.notes.unpackReason = Format("stopped by %s", SignalName(signal));
    return UnpackOutcome::Failed;
  }
  WriteLogLine(run, ":",
               Format("Spawning UNPACK %s %s %s", run.unpackerPath.c_str(), arguments.c_str(), upload.c_str()));
  // The scanner run uses this note too; without the reset, ChildFailure could report an earlier
  // child's time limit.
  run.notes.childStoppedAfter = 0;
  std::string lastLine;
  const int exitCode = run.host.RunProgram(run.unpackerPath, args, &lastLine);
  // Noted before the exit code is judged, so a failed run leaves its status too.
  run.notes.unpackerRan = true;
  run.notes.unpackerStatus = exitCode;
  WriteLogLine(run, ":", Format("Return from UNPACK, ExitLevel (%03d)", exitCode));
  if (exitCode != 0) {
    run.notes.unpackReason = ChildFailure(run, exitCode, lastLine);
    return UnpackOutcome::Failed;
  }
  // Reached only after exit code 0; a failed unpack leaves DateResult untouched.
  run.results.DateResult = ScanArchiveDates(run);
  return run.results.DateResult == MemberAge::InRange ? UnpackOutcome::Unpacked : UnpackOutcome::OldMember;
}

}  // namespace velmor
