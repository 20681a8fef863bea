// Moving a rejected upload aside and emptying the test directory, both by
// command lines for the command interpreter.
#include <cinttypes>

#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "host/words.h"
#include "report/activity_log.h"

namespace velmor {

namespace {

// After a stop signal no command starts: nothing is logged as if it ran.
bool Stopped(Run& run) { return run.host.StopSignal() != 0; }

// False when the run was told to stop before COMMAND could start.
bool RunEchoed(Run& run, const std::string& command) {
  if (Stopped(run)) return false;
  LogCommandEcho(run, command);
  run.host.RunCommandLine(command);
  return true;
}

}  // namespace

bool UploadCopiedTo(Run& run, int copyStatus, const std::string& target) {
  DirEntry original, copied;
  const bool haveOriginal = run.host.FindFile(run.upload.UploadPath, &original);
  return copyStatus == 0 && run.host.FindFile(target, &copied) && (!haveOriginal || copied.size == original.size);
}

bool UploadCopiedInto(Run& run, int copyStatus, const std::string& dir) {
  return UploadCopiedTo(run, copyStatus, dir + run.style.Sep() + run.style.LastPart(run.upload.UploadPath));
}

std::string NumberedName(const std::string& name, unsigned n) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + Format("~%u", n) + name.substr(dot);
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

// Enough for any BADDIR a sysop looks through; past it the upload stays.
constexpr unsigned kMaxNumberedNames = 100000;

// Reserves the first free name for the upload in BADDIR (its own name, then
// the numbered ones) by creating it empty, so that the copy never replaces a
// file there and two runs never choose the same name. The path, or "" when
// none could be reserved; *NUMBERED tells whether the name is a new one.
std::string ReserveBadDirName(Run& run, bool* numbered) {
  const std::string dir = run.settings.BADDIR + run.style.Sep();
  const std::string name = run.style.LastPart(run.upload.UploadPath);
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    const std::string candidate = dir + (n == 0 ? name : NumberedName(name, n));
    switch (run.host.ReserveFile(candidate)) {
      case Host::Reserve::Created:
        *numbered = n != 0;
        return candidate;
      case Host::Reserve::Taken:
        continue;
      case Host::Reserve::Failed:
        return std::string();
    }
  }
  return std::string();
}

// Copies the upload into BADDIR under a name of its own; the path of the
// copy, or "" when it did not arrive (nothing of this run is left there).
std::string CopyToBadDir(Run& run, const std::string& quoted) {
  if (Stopped(run)) return std::string();
  bool numbered = false;
  const std::string target = ReserveBadDirName(run, &numbered);
  if (target.empty()) return target;
  // Under its own name the copy line names BADDIR, as it always did; a new
  // name is given whole, quoted, so that no character of it is a wildcard.
  const std::string copy =
      "copy " + quoted + " " + (numbered ? QuoteWord(target) : QuoteWordIfNeeded(run.settings.BADDIR));
  LogCommandEcho(run, copy);
  // Deleting after a copy that did not arrive would lose the upload.
  if (UploadCopiedTo(run, run.host.RunCommandLine(copy), target)) return target;
  run.host.RemoveFile(target);  // the reserved name, or a copy cut short
  return std::string();
}

}  // namespace

bool MoveToBadDir(Run& run) {
  const std::string& upload = run.upload.UploadPath;
  const std::string& badDir = run.settings.BADDIR;
  const std::string quoted = QuoteWord(upload);

  // Before the move touches it (attrib changes its change time): an upload
  // that is no longer the file checked gets no verdict of those checks.
  if (run.heldUpload) NoteUploadChange(run);
  // Only an ordinary file is moved: a link, directory or FIFO named as the
  // upload is neither followed nor touched.
  DirEntry entry;
  if (!run.host.FindFile(upload, &entry)) {
    const bool there = run.host.PathExists(upload);
    const char* why = there ? "upload left in place" : "upload vanished";
    run.notes.notMoved = there ? "left in place" : "vanished";
    run.host.Print(Format("cannot move %s to %s, %s\n", upload.c_str(), badDir.c_str(), why));
    WriteLogLine(run, "!", Format("Move to bad dir failed, %s : %s", why, upload.c_str()));
    return false;
  }

  // A run told to stop leaves the upload where it is, and its verdict line
  // says so; nothing that did not run is logged.
  if (!RunEchoed(run, "attrib " + quoted + " -r -s -h")) return false;
  // Into anything but a directory, copy would write the upload over a file
  // of BADDIR's name, or create one where BADDIR should be.
  std::string copied;
  if (run.host.IsDirectory(badDir) && !BadDirWouldLoseUpload(run)) copied = CopyToBadDir(run, quoted);
  if (copied.empty() && Stopped(run)) return false;
  if (copied.empty()) {
    run.notes.notMoved = "left in place";
    run.host.Print(Format("cannot move %s to %s, upload left in place\n", upload.c_str(), badDir.c_str()));
    WriteLogLine(run, "!", Format("Move to bad dir failed, upload left in place : %s", upload.c_str()));
    return false;
  }
  if (Stopped(run)) {
    // The copy is this run's own; without the del the upload is still in
    // place, and only there.
    run.host.RemoveFile(copied);
    return false;
  }
  run.notes.badDirCopy = copied;
  run.notes.notMoved.clear();
  RunEchoed(run, "del " + quoted);
  return true;
}

namespace {

constexpr char kRetryRecordHead[] = "VELMOR retry record 1\n";
// Enough for a record of two paths of any length a file system takes.
constexpr size_t kRetryRecordMost = 65536;

// A path of the record: its length, a colon, the bytes, a line feed. The
// length keeps every byte of a name, line feeds included, its own.
std::string RecordField(const std::string& text) { return std::to_string(text.size()) + ":" + text + "\n"; }

bool ReadField(const std::string& bytes, size_t* at, std::string* field) {
  const size_t colon = bytes.find(':', *at);
  if (colon == std::string::npos || colon == *at || colon - *at > 9) return false;
  size_t length = 0;
  for (size_t i = *at; i < colon; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(bytes[i] - '0');
  }
  if (colon + 1 + length >= bytes.size() || bytes[colon + 1 + length] != '\n') return false;
  *field = bytes.substr(colon + 1, length);
  *at = colon + 2 + length;
  return true;
}

// Which file a copy in BADDIR is: its change time moves when it is put back,
// so it is left out.
std::string IdentityText(const FileIdentity& id) {
  return Format("%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n", id.device, id.inode, id.size, id.modified);
}

struct RetryRecord {
  std::string upload;  // where the BBS left it
  std::string copy;    // its path in BADDIR
  std::string identity;
};

bool ParseRetryRecord(const std::string& bytes, RetryRecord* record) {
  const std::string head = kRetryRecordHead;
  if (bytes.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  if (!ReadField(bytes, &at, &record->upload) || !ReadField(bytes, &at, &record->copy)) return false;
  record->identity = bytes.substr(at);
  return !record->identity.empty();
}

// The upload's path as a record holds it: whole, from the start directory.
std::string WholeUploadPath(const Run& run) {
  const std::string& path = run.upload.UploadPath;
  if (run.startDir.empty() || IsAbsolutePath(path, run.style)) return path;
  return AbsolutePathIn(path, run.startDir, run.style);
}

}  // namespace

std::string RetryRecordPath(const Run& run, const std::string& path) {
  // FNV-1a: the same path always finds the same record; the record itself
  // holds the path, so another path with the same number is told apart.
  uint64_t hash = 14695981039346656037ull;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return run.settings.BADDIR + run.style.Sep() + Format(".velmor-retry.%016" PRIx64, hash);
}

bool KeepRetryRecord(Run& run) {
  const std::string& copy = run.notes.badDirCopy;
  FileIdentity id;
  if (copy.empty() || !run.host.IdentityAt(copy, &id)) return false;
  const std::string upload = WholeUploadPath(run);
  const std::string bytes = kRetryRecordHead + RecordField(upload) + RecordField(copy) + IdentityText(id);
  return run.host.ReplaceFile(RetryRecordPath(run, upload), bytes);
}

bool PutBackForRetry(Run& run) {
  const std::string upload = WholeUploadPath(run);
  const std::string recordPath = RetryRecordPath(run, upload);
  std::string bytes;
  RetryRecord record;
  if (!run.host.ReadFileStart(recordPath, kRetryRecordMost, &bytes) || !ParseRetryRecord(bytes, &record) ||
      record.upload != upload) {
    return false;
  }
  // Only the copy this record was written for, unchanged: a file the sysop
  // put there since, or the copy written to, is not taken back.
  FileIdentity id;
  if (!run.host.IdentityAt(record.copy, &id) || IdentityText(id) != record.identity) {
    const bool gone = !run.host.PathExists(record.copy);
    // A copy the sysop took away was handled: its record goes too.
    if (gone) run.host.RemoveFile(recordPath);
    WriteLogLine(
        run, "!",
        Format(gone ? "Not put back, gone from bad dir : %s" : "Not put back, not the file that went to bad dir : %s",
               record.copy.c_str()));
    return false;
  }
  switch (run.host.MoveFileNoReplace(record.copy, run.upload.UploadPath)) {
    case Host::Reserve::Created:
      break;
    case Host::Reserve::Taken:
      // Something came to the path meanwhile: that is what the BBS named now.
      return false;
    case Host::Reserve::Failed:
      WriteLogLine(run, "!", Format("Put back from bad dir failed : %s", record.copy.c_str()));
      return false;
  }
  run.host.RemoveFile(recordPath);
  run.notes.putBackFrom = record.copy;
  run.host.Print(Format("put back %s for another check\n", record.copy.c_str()));
  WriteLogLine(run, "+", Format("Put back from bad dir for another check : %s", record.copy.c_str()));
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
