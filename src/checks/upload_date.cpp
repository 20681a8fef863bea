// The upload's own date against the cut-off.
#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

UploadAge CheckUploadDate(Run& run) {
  const std::string& path = run.upload.UploadPath;
  run.host.Print(Format("searching %s\n", path.c_str()));
  const Cutoff cutoff = ParseCutoff(run.settings.OLDEST);
  // The upload is looked up by its exact name: a '*' or '?' in an uploaded
  // name must not find some other file.
  DirEntry entry;
  // Only an ordinary file is an upload: a link, directory, FIFO or device
  // named as one is not found, so nothing ever follows it. The file found is
  // held from here to the verdict, which it gets only while the path still
  // names it unchanged.
  run.heldUpload = run.host.HoldFile(path);
  if (run.heldUpload) {
    entry = run.heldUpload->entry;
  } else if (!run.host.FindFile(path, &entry)) {
    return UploadAge::InRange;
  }
  const PackedDateFields d = UnpackDate(entry.date);
  run.uploadDateText = DateText(d);
  if (!OlderThanCutoff(d, cutoff)) return UploadAge::InRange;
  WriteLogLine(run, "!", Format("Archive too old : %s %s, skipping rest", entry.name.c_str(), DateText(d).c_str()));
  return UploadAge::TooOld;
}

UploadLook LookAtHeldUpload(Run& run) {
  if (!run.heldUpload) return UploadLook::NotHeld;
  FileIdentity now;
  if (run.host.IdentityAt(run.upload.UploadPath, &now)) {
    const FileIdentity& then = run.heldUpload->identity;
    if (now == then) return UploadLook::Same;
    return now.device == then.device && now.inode == then.inode ? UploadLook::Written : UploadLook::Replaced;
  }
  return run.host.PathExists(run.upload.UploadPath) ? UploadLook::NoOrdinaryFile : UploadLook::Vanished;
}

bool NoteUploadChange(Run& run) {
  if (run.results.UploadChanged) return true;
  const char* how = nullptr;
  switch (LookAtHeldUpload(run)) {
    case UploadLook::Same:
    case UploadLook::Vanished:
      return false;
    case UploadLook::NotHeld:
      // Found by no first look, it cannot be the file the checks saw.
      if (!run.host.PathExists(run.upload.UploadPath)) return false;
      how = "not held from the first look";
      break;
    case UploadLook::Written:
      how = "written to or changed";
      break;
    case UploadLook::Replaced:
      how = "another file now";
      break;
    case UploadLook::NoOrdinaryFile:
      how = "no ordinary file now";
      break;
  }
  run.results.UploadChanged = true;
  run.notes.uploadChange = how;
  WriteLogLine(run, "!", Format("Upload changed while it was checked, %s : %s", how, run.upload.UploadPath.c_str()));
  return true;
}

}  // namespace velmor
