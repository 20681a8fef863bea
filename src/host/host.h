// Everything VELMOR needs from the operating system. The checks reach the
// system only through this interface, so that each can run against a fake
// host with a fixed clock and an in-memory directory tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/dupe_index.h"

namespace velmor {

// One match of a directory search: an ordinary file.
struct DirEntry {
  std::string name;   // bare name, without directory
  uint16_t date = 0;  // PackedDate of the last write
  uint32_t size = 0;  // bytes, capped at 4294967295
};

struct LocalTime {
  int day = 1;    // 1-31
  int month = 0;  // 0-11
  int hour = 0;   // 0-23
  int minute = 0;
  int second = 0;
};

// One element of a child's argument vector.
struct ProgramArg {
  enum class Kind {
    Setting,  // an argument text from a setting: the child splits it into words
    Word,     // a path VELMOR passes: always exactly one argument
  };
  std::string text;
  Kind kind = Kind::Word;
};
// The first element is the child's program name.
using ProgramArgs = std::vector<ProgramArg>;

// A file that is written from the start (a verdict file).
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  virtual bool Write(const std::string& bytes) = 0;
  virtual bool Close() = 0;
};

// A file that grows at its end only (the activity log). Each Append reaches
// the file as one piece, so lines of runs working at once never tear.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual bool Append(const std::string& bytes) = 0;
  virtual bool Close() = 0;
};

// Why a file VELMOR writes was not opened.
enum class NotOpened {
  Failed,  // no such folder, no permission, a directory, a FIFO...
  Link,    // a symbolic link, or a file with another name (a hard link):
           // what is written there would land in a file elsewhere
};

// Which directory a path names, as the file system sees it: two paths name
// the same directory exactly when their identities are equal.
struct DirIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirIdentity&) const = default;
};

// Which ordinary file a path names and what it holds, as the file system
// tells: equal identities are the same file, not written or changed since
// (the change time moves with every write, rename, link or mode change).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified = 0;  // modification time, nanoseconds since the epoch
  int64_t changed = 0;   // change time, nanoseconds since the epoch
  bool operator==(const FileIdentity&) const = default;
};

// An ordinary file opened once and kept open until this is destroyed: while
// it is held, no other file can come to have its device and inode.
struct HeldFile {
  virtual ~HeldFile() = default;
  DirEntry entry;         // as FindFile gives it, from the same look
  FileIdentity identity;  // as it was opened
};

// Hears what the time limit cut short, so that the run can log it.
class TimeLimitListener {
 public:
  virtual ~TimeLimitListener() = default;
  // The child started for PROGRAM (a program's path, or a command line's
  // text when COMMAND), with everything it started, was stopped after SECONDS.
  virtual void ChildStopped(const std::string& program, bool command, int seconds) = 0;
  // The lock on the directory PATH did not come within SECONDS.
  virtual void LockTimedOut(const std::string& path, int seconds) = 0;
};

inline constexpr int kDefaultTimeLimit = 300;

// What the configuration check learns of a path; links are followed.
struct PathInfo {
  bool exists = false;
  bool directory = false;
  bool regular = false;
  bool readable = false;
  bool writable = false;
  bool executable = false;  // a directory: can be entered
};

// Held while a run works in a shared directory; released when destroyed.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

class Host {
 public:
  virtual ~Host() = default;

  // The command interpreter runs TEXT; its exit status, -1 when it cannot
  // be started. ENVIRONMENT ("NAME=value" entries) is added to what the
  // line's program gets, for this line alone.
  virtual int RunCommandLine(const std::string& text, const std::vector<std::string>& environment) = 0;
  int RunCommandLine(const std::string& text) { return RunCommandLine(text, {}); }
  // Runs the program file at PATH; the exit status, 128 + N for signal N,
  // -1 when nothing could be started. What it writes on standard error
  // reaches VELMOR's unchanged; with LASTERRORLINE, that gets its last line
  // (the reason an unpacker or scanner gives), "" when it wrote none.
  virtual int RunProgram(const std::string& path, const ProgramArgs& args, std::string* lastErrorLine) = 0;
  int RunProgram(const std::string& path, const ProgramArgs& args) { return RunProgram(path, args, nullptr); }
  // Bounds every later child -- the program or command interpreter with
  // everything it starts, in a process group of its own -- and every wait
  // for a directory lock to SECONDS (kDefaultTimeLimit until set). A child
  // past it is stopped (SIGTERM, then SIGKILL) and counts as killed by that
  // signal; LISTENER, when not null, hears of everything cut short.
  virtual void SetTimeLimit(int seconds, TimeLimitListener* listener) = 0;
  // The signal (SIGTERM, SIGHUP, SIGINT) that told VELMOR to stop, else 0.
  // A running child is then stopped as at the time limit, and no further
  // one starts: each gives 128 + that signal.
  virtual int StopSignal() = 0;

  // Ordinary files matching PATTERN (wildcards in its last part only), by
  // name. One search at a time: a new first replaces the previous search.
  virtual bool DirSearchFirst(const std::string& pattern, DirEntry* entry) = 0;
  virtual bool DirSearchNext(DirEntry* entry) = 0;
  // Exactly the ordinary file at PATH; wildcard characters in it are
  // ordinary characters.
  virtual bool FindFile(const std::string& path, DirEntry* entry) = 0;

  virtual bool ChangeDirectory(const std::string& path) = 0;
  // PATH names a directory (or a link to one).
  virtual bool IsDirectory(const std::string& path) = 0;
  virtual void TouchFile(const std::string& path) = 0;
  virtual void RemoveFile(const std::string& path) = 0;
  virtual LocalTime LocalTimeNow() = 0;

  // The configuration file NAME in the working directory (or the one whose
  // name matches it without regard to case); false when none can be read.
  virtual bool ReadConfigFile(const std::string& name, std::string* bytes) = 0;
  // Opens PATH to append to, creating it when missing; null when it cannot
  // be opened. A link there is never written through (*WHY says so).
  virtual std::unique_ptr<AppendFile> OpenAppend(const std::string& path, NotOpened* why) = 0;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path) { return OpenAppend(path, nullptr); }
  // Creates or truncates the ordinary file PATH; null when it cannot be
  // created. A link there is never written through (*WHY says so).
  virtual std::unique_ptr<OutputFile> CreateFile(const std::string& path, NotOpened* why) = 0;
  std::unique_ptr<OutputFile> CreateFile(const std::string& path) { return CreateFile(path, nullptr); }
  // Waits for exclusive use of the directory at PATH, within the time limit;
  // null when it cannot be locked (a missing directory, the time limit, a
  // stop signal).
  virtual std::unique_ptr<DirectoryLock> LockDirectory(const std::string& path) = 0;
  // Creates PATH as a new empty file, never replacing anything there (a
  // file, a link, a directory): the name is then this run's, whatever other
  // runs do at the same moment.
  enum class Reserve { Created, Taken, Failed };
  virtual Reserve ReserveFile(const std::string& path) = 0;
  // Moves the ordinary file FROM (a link is not followed) to TO, never
  // replacing anything there: Created when moved, Taken when something is at
  // TO, Failed otherwise (FROM then stays). Across file systems the file is
  // copied to TO, which is created new, with FROM's modification time, and
  // FROM is removed once the copy is complete.
  virtual Reserve MoveFileNoReplace(const std::string& /*from*/, const std::string& /*to*/) { return Reserve::Failed; }

  // Standard output; nothing while the output is quiet.
  void Print(const std::string& text) {
    if (!quiet_) WriteOut(text);
  }
  void Flush() {
    if (!quiet_) FlushOut();
  }
  // Quiet output, for checks whose standard output is not a caller's: a
  // sweep keeps its own for the summary.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool Quiet() const { return quiet_; }
  // Standard error, for the few messages that must not change what a BBS
  // reads on standard output.
  virtual void PrintError(const std::string& text) = 0;

  // At most MOST bytes from the start of the ordinary file at PATH (a link
  // is not followed, a FIFO never waited for); false when it is none or
  // cannot be read.
  virtual bool ReadFileStart(const std::string& path, size_t most, std::string* bytes) = 0;
  // Writes BYTES to a new file of a temporary name in PATH's directory and
  // renames it to PATH, so that a reader sees the old file or the whole new
  // one; false (and nothing left behind) when that fails.
  virtual bool ReplaceFile(const std::string& path, const std::string& bytes) = 0;

  // The directory PATH names (links followed); false when it names none.
  virtual bool DirectoryIdentity(const std::string& path, DirIdentity* id) = 0;
  // The working directory as an absolute path; "" when it cannot be told.
  virtual std::string CurrentDirectory() = 0;
  // Something of any kind is at PATH (a link is not followed).
  virtual bool PathExists(const std::string& path) = 0;
  // Opens the ordinary file at PATH once, without following a link or
  // waiting for a FIFO, and holds it; null when PATH names no ordinary file.
  // A host that cannot hold files holds nothing (the default).
  virtual std::unique_ptr<HeldFile> HoldFile(const std::string& /*path*/) { return nullptr; }
  // The identity of the ordinary file at PATH now (a link is not followed);
  // false when PATH names none.
  virtual bool IdentityAt(const std::string& /*path*/, FileIdentity* /*id*/) { return false; }
  // The SHA-256 (hex) of the ordinary file at PATH, read without following
  // a link or waiting for a FIFO; false when it names none or cannot be read.
  virtual bool FileSha256(const std::string& /*path*/, std::string* /*hex*/) { return false; }
  // Opens the duplicate index at PATH (DUPEINDEX) as a run uses it, never
  // making one; null when it cannot be used, *TROUBLE and *WHY saying why.
  virtual std::unique_ptr<DupeIndex> OpenDupeIndex(const std::string& /*path*/, IndexTrouble* trouble,
                                                   std::string* why) {
    *trouble = IndexTrouble::Failed;
    *why = "no index on this host";
    return nullptr;
  }
  // What is at PATH (links followed): its kind and what VELMOR may do with it.
  virtual PathInfo Examine(const std::string& path) = 0;
  // A new, empty directory inside PARENT with PARENT's permissions, where
  // the check tries the programs as a run would in PARENT; its path, or ""
  // when none can be made.
  virtual std::string MakeScratchDirectory(const std::string& parent) = 0;
  // Removes PATH, a directory MakeScratchDirectory made, with everything in
  // it; links inside are removed, never followed. False when anything stays.
  virtual bool RemoveScratchDirectory(const std::string& path) = 0;
  // VELMOR runs with root's rights, and the environment does not say that
  // is meant (VELMOR_AS_ROOT=quiet, for a container that has no other user).
  virtual bool RunsAsRootUnasked() { return false; }

 protected:
  // What Print and Flush do while the output is not quiet.
  virtual void WriteOut(const std::string& text) = 0;
  virtual void FlushOut() = 0;

 private:
  bool quiet_ = false;
};

// The output of HOST quiet while this lives, as it was before afterwards.
class QuietOutput {
 public:
  explicit QuietOutput(Host& host) : host_(host), was_(host.Quiet()) { host.SetQuiet(true); }
  ~QuietOutput() { host_.SetQuiet(was_); }
  QuietOutput(const QuietOutput&) = delete;
  QuietOutput& operator=(const QuietOutput&) = delete;

 private:
  Host& host_;
  bool was_;
};

// The host of velmor --check: a run's host and what trying the set-up
// needs besides, which no run and no sweep uses.
class CheckHost : public Host {
 public:
  // The bytes of the file at PATH; false when it cannot be read.
  virtual bool ReadFile(const std::string& path, std::string* bytes) = 0;
  // Runs the program at PATH (as RunProgram does) with ARGV, whose first
  // element is its name; its standard output and error are collected in
  // OUTPUT instead of shown. The exit status as RunProgram's.
  // Within the time limit, as RunProgram.
  virtual int RunProgramCollect(const std::string& path, const std::vector<std::string>& argv, std::string* output) = 0;
  // Runs the command line TEXT as RunCommandLine does, its standard output
  // and error collected in OUTPUT.
  virtual int RunCommandLineCollect(const std::string& text, std::string* output) = 0;
  // The directory of the running program, ending in its separator; "" when
  // it cannot be told.
  virtual std::string ProgramDirectory() = 0;
};

}  // namespace velmor
