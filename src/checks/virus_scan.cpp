// The external virus scanner over the test directory.
#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

int RunVirusScan(Run& run) {
  const Settings& s = run.settings;
  run.host.ChangeDirectory(s.TESTDIR);
  run.host.TouchFile(kMarkerFile);
  const std::string target = run.style.scanDrivePrefix + run.style.AllFilesIn(s.TESTDIR);
  const ProgramArgs args = {
      {kMarkerFile, ProgramArg::Kind::Word},
      {s.VIRPARA, ProgramArg::Kind::Setting},
      {target, ProgramArg::Kind::Word},
  };
  // A run told to stop starts no scanner, and logs none.
  if (const int signal = run.host.StopSignal()) {
    run.notes.scanReason = Format("stopped by %s", SignalName(signal));
    return 128 + signal;
  }
  WriteLogLine(run, ":", Format("Spawning SCAN %s %s", s.VIRPARA.c_str(), target.c_str()));
  run.notes.childStoppedAfter = 0;
  std::string lastLine;
  const int exitCode = run.host.RunProgram(s.VIRPRG, args, &lastLine);
  WriteLogLine(run, ":", Format("Return from SCAN, ExitLevel (%03d)", exitCode));
  if (exitCode != 0) run.notes.scanReason = ChildFailure(run, exitCode, lastLine);
  return exitCode;
}

}  // namespace velmor
