// Moving a rejected upload aside and emptying the test directory, both by
// command lines for the command interpreter.
#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "host/words.h"
#include "report/activity_log.h"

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

namespace {

// BADDIR is where a copy would lose the upload: the upload's own directory
// (the del after the copy would delete the upload itself), or the test
// directory this run entered, which is emptied after the move.
bool BadDirWouldLoseUpload(Run& run) {
  const std::string& badDir = run.settings.BADDIR;
  const std::string here = run.host.CurrentDirectory();
  if (SameDirectory(run.host, badDir, DirectoryPart(run.upload.UploadPath, run.style), here, run.style)) return true;
  return run.testDirEntered && SameDirectory(run.host, badDir, run.settings.TESTDIR, here, run.style);
}

}  // namespace

bool MoveToBadDir(Run& run) {
  const std::string& upload = run.upload.UploadPath;
  const std::string& badDir = run.settings.BADDIR;
  const std::string quoted = QuoteWord(upload);

  // Only an ordinary file is moved: a link, directory or FIFO named as the
  // upload is neither followed nor touched.
  DirEntry entry;
  if (!run.host.FindFile(upload, &entry)) {
    const char* why = run.host.PathExists(upload) ? "upload left in place" : "upload vanished";
    run.host.Print(Format("cannot move %s to %s, %s\n", upload.c_str(), badDir.c_str(), why));
    WriteLogLine(run, "!", Format("Move to bad dir failed, %s : %s", why, upload.c_str()));
    return false;
  }

  RunEchoed(run, "attrib " + quoted + " -r -s -h");
  // Into anything but a directory, copy would write the upload over a file
  // of BADDIR's name, or create one where BADDIR should be.
  bool arrived = false;
  if (run.host.IsDirectory(badDir) && !BadDirWouldLoseUpload(run)) {
    const std::string copy = "copy " + quoted + " " + QuoteWordIfNeeded(badDir);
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
  // A directory with blanks is quoted; the wildcard after it stays outside
  // the quotes so that it still names every file there.
  const std::string all = run.style.AllFilesIn(QuoteWordIfNeeded(run.settings.TESTDIR));
  run.host.RunCommandLine("ATTRIB " + all + " -r -s -h");
  run.host.RunCommandLine("DEL " + all + " /N");
}

}  // namespace velmor
