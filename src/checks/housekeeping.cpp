// Moving a rejected upload aside and emptying the test directory, both by
// command lines for the command interpreter.
#include "checks/checks.h"
#include "report/activity_log.h"
#include "run/format.h"
#include "run/words.h"

namespace velmor {

namespace {

void RunEchoed(Run& run, const std::string& command) {
  LogCommandEcho(run, command);
  run.host.RunCommandLine(command);
}

}  // namespace

bool UploadCopiedInto(Run& run, int copyStatus, const std::string& dir) {
  const std::string& upload = run.upload.UploadPath;
  DirEntry original, copied;
  const bool haveOriginal = run.host.FindFile(upload, &original);
  return copyStatus == 0 && run.host.FindFile(dir + run.style.Sep() + run.style.LastPart(upload), &copied) &&
         (!haveOriginal || copied.size == original.size);
}

bool MoveToBadDir(Run& run) {
  const std::string& upload = run.upload.UploadPath;
  const std::string& badDir = run.settings.BADDIR;
  const std::string quoted = QuoteWord(upload);

  RunEchoed(run, "attrib " + quoted + " -r -s -h");
  // Into anything but a directory, copy would write the upload over a file
  // of BADDIR's name, or create one where BADDIR should be.
  bool arrived = false;
  if (run.host.IsDirectory(badDir)) {
    const std::string copy = "copy " + quoted + " " + badDir;
    LogCommandEcho(run, copy);
    // Deleting after a copy that did not arrive would lose the upload.
    arrived = UploadCopiedInto(run, run.host.RunCommandLine(copy), badDir);
  }
  if (!arrived) {
    run.host.Print(Format("cannot move %s to %s, upload left in place\n", upload.c_str(), badDir.c_str()));
    WriteLogLine(run, "!", Format("Move to bad dir failed, upload left in place : %s", upload.c_str()));
    return false;
  }
  RunEchoed(run, "del " + quoted);
  return true;
}

void CleanTestDir(Run& run) {
  run.host.Print("cleaning up test dir\n");
  const std::string all = run.style.AllFilesIn(run.settings.TESTDIR);
  run.host.RunCommandLine("ATTRIB " + all + " -r -s -h");
  run.host.RunCommandLine("DEL " + all + " /N");
}

}  // namespace velmor
