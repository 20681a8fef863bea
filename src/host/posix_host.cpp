#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/bounded_wait.h"
#include "host/posix_spawn.h"
#include "host/sha256.h"
#include "host/sqlite_index.h"
#include "host/wildcard.h"
#include "host/words.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace velmor {

// Packs a local date into 16 bits: years since 1980 from bit 9 up, the month in bits 5 to 8, the
// day in the low five. 15 March 2024 gives 44 * 512 + 3 * 32 + 15 = 22639. A negative time that
// localtime_r cannot express stays at 1 January 1980.
uint16_t PackedDateFromTime(time_t mtime) {
  struct tm tm;
  int year = 1980, month = 1, day = 1;
  if (localtime_r(&mtime, &tm) != nullptr) {
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
  } else if (mtime > 0) {
    year = 2108;  // beyond what localtime can express: clamp to the top
  }
  // Seven bits hold the year, so 2107 (127) is the last that fits. Unclamped, 2108 would give 128
  // << 9 = 65536, which the cast to 16 bits would drop.
  if (year < 1980) {
    year = 1980, month = 1, day = 1;
  } else if (year > 2107) {
    year = 2107, month = 12, day = 31;
  }
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

namespace {

// Stops at the largest 32-bit value instead of wrapping: a 5 GiB file reads as 4294967295, not as
// 1 GiB.
uint32_t CappedSize(uint64_t size) { return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size); }

DirEntry ToDirEntry(const PosixFileInfo& info) {
  DirEntry e;
  e.name = info.name;
  e.date = PackedDateFromTime(info.mtime);
  e.size = CappedSize(info.size);
  return e;
}

// Owns the descriptor. Close sets it to -1, so the destructor does not close it a second time, and
// a later Write or Close returns false.
class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override { Close(); }
  bool Write(const std::string& bytes) override { return fd_ >= 0 && WriteAll(fd_, bytes); }
  bool Close() override {
    if (fd_ < 0) return false;
    const int rc = close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { Close(); }
  // With O_APPEND one write() puts the whole line at the end of the file.
  bool Append(const std::string& bytes) override {
    const bool written = fd_ >= 0 && WriteAll(fd_, bytes);
    // Once set it stays set: a later line that succeeds does not make up for the lost one.
    lost_ = lost_ || !written;
    return written;
  }
  // A log that lost a line (a full disk) did not close cleanly either.
  bool Close() override {
    if (fd_ < 0) return false;
    const int rc = close(fd_);
    fd_ = -1;
    return rc == 0 && !lost_;
  }

 private:
  int fd_;
  bool lost_ = false;
};

// Takes over a descriptor that LockDirectory has already locked, so the lock lasts as long as this
// object.
class PosixDirectoryLock : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override { close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

// The caller keeps ownership of the built-in commands, which must outlive the host. Null is
// allowed and sends each command line to the interpreter.
PosixHost::PosixHost(std::string executable, InProcessCommands* builtins)
    : executable_(std::move(executable)), builtins_(builtins) {}

// An empty COMSPEC counts as unset.
bool PosixHost::InterpreterFromEnvironment() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr && comspec[0] != '\0';
}

// COMSPEC comes first: a value with a slash is used as it stands, a bare name is looked for on the
// path. Without it, the velmor-cmd beside the running executable wins over one on the path. The
// bare name is the last resort, so the result is never empty.
std::string PosixHost::CommandInterpreter() const {
  if (InterpreterFromEnvironment()) {
    const char* comspec = std::getenv("COMSPEC");
    const std::string name = comspec;
    if (name.find('/') != std::string::npos) return name;
    const std::string found = FindOnPath(name);
    return found.empty() ? name : found;
  }
  char self[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  // readlink does not end its result with a NUL, so the length has to come from n.
  std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : executable_;
  const size_t slash = exe.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = exe.substr(0, slash + 1) + "velmor-cmd";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  const std::string found = FindOnPath("velmor-cmd");
  return found.empty() ? "velmor-cmd" : found;
}

int PosixHost::RunCommandLine(const std::string& text, const std::vector<std::string>& environment) {
  FlushOut();
  std::fflush(stderr);
  // After a stop signal no command line runs, as no child starts then.
  if (builtins_ != nullptr && !InterpreterFromEnvironment() && StopSignalReceived() == 0) {
    bool stopped = false;
    const InProcessCommands::Starter start = [&](const std::string& path, const std::vector<std::string>& argv,
                                                 bool retries, const ChildStreams& streams) {
      const BoundedOutcome r = RunBounded(path, argv, retries, timeLimit_, streams, nullptr, environment);
      stopped = stopped || r.cut == WaitCut::TimeLimit;
      return r.outcome;
    };
    int status = 0;
    if (builtins_->TryRun(text, start, &status)) {
      if (stopped && listener_ != nullptr) listener_->ChildStopped(text, true, timeLimit_);
      return status;
    }
  }
  // The interpreter passes its environment on to the programs it starts.
  const BoundedOutcome r =
      RunBounded(CommandInterpreter(), {"CMD", "/c", text}, false, timeLimit_, {}, nullptr, environment);
  if (r.cut == WaitCut::TimeLimit && listener_ != nullptr) listener_->ChildStopped(text, true, timeLimit_);
  return r.outcome.ToExitCode();
}

// The same limit also bounds the wait in LockDirectory. The listener is not owned; with null, runs
// are still cut but nobody is told.
void PosixHost::SetTimeLimit(int seconds, TimeLimitListener* listener) {
  timeLimit_ = seconds;
  listener_ = listener;
}

int PosixHost::StopSignal() { return StopSignalReceived(); }

std::vector<std::string> BuildArgv(const ProgramArgs& args) {
  std::vector<std::string> argv;
  for (size_t i = 0; i < args.size(); ++i) {
    // The first argument, the program's own name, is never split, whatever its kind. Later ones
    // that are not of kind Word are split, so argv can be longer than args.
    if (i == 0 || args[i].kind == ProgramArg::Kind::Word) {
      argv.push_back(args[i].text);
    } else {
      for (std::string& w : SplitWordTexts(args[i].text)) argv.push_back(std::move(w));
    }
  }
  return argv;
}

int PosixHost::RunProgram(const std::string& path, const ProgramArgs& args, std::string* lastErrorLine) {
  FlushOut();
  std::fflush(stderr);
  LastLineKeeper errors;
  const BoundedOutcome r =
      RunBounded(path, BuildArgv(args), true, timeLimit_, {}, lastErrorLine != nullptr ? &errors : nullptr);
  if (lastErrorLine != nullptr) *lastErrorLine = errors.Last();
  if (r.cut == WaitCut::TimeLimit && listener_ != nullptr) listener_->ChildStopped(path, false, timeLimit_);
  return r.outcome.ToExitCode();
}

// Takes the whole listing at once, so files made or removed during the walk do not change which
// names come back. A new search discards the one before it.
bool PosixHost::DirSearchFirst(const std::string& pattern, DirEntry* entry) {
  searchNext_ = 0;
  // Without a wildcard only the one path is looked up, which spares reading a large directory.
  const PatternParts parts = SplitPattern(pattern, '/');
  // Either leaves the list empty when nothing matches.
  if (!HasWildcard(parts.last)) {
    search_.ReadExact(pattern);
  } else {
    search_.Read(parts.dir, parts.last);
  }
  return DirSearchNext(entry);
}

bool PosixHost::DirSearchNext(DirEntry* entry) {
  if (searchNext_ >= search_.size()) {
    // Keeps the list's memory for the next search. Further calls after the end return false again
    // and leave entry alone.
    search_.Reset();
    searchNext_ = 0;
    return false;
  }
  const size_t i = searchNext_++;
  // The name is copied because the view points into search_'s blocks, which the next listing
  // overwrites.
  entry->name.assign(search_.Name(i));
  entry->date = PackedDateFromTime(search_.Mtime(i));
  entry->size = CappedSize(search_.Size(i));
  return true;
}

// A symbolic link is not found, even one to a regular file, and entry is left alone on false.
bool PosixHost::FindFile(const std::string& path, DirEntry* entry) {
  PosixFileInfo info;
  if (!LookupOrdinaryFile(path, &info)) return false;
  *entry = ToDirEntry(info);
  return true;
}

// Changes the directory of the whole process, and so the meaning of relative paths here, including
// where ReadConfigFile searches.
bool PosixHost::ChangeDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

// Follows links, unlike FindFile: a link to a directory counts as one.
bool PosixHost::IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void PosixHost::TouchFile(const std::string& path) {
  // Never blocks on a FIFO of the name, never follows a link.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  // Only the file's existence matters: without O_TRUNC, one already there keeps its content.
  // Failure goes unreported.
  if (fd >= 0) close(fd);
}

void PosixHost::RemoveFile(const std::string& path) { unlink(path.c_str()); }

LocalTime PosixHost::LocalTimeNow() {
  const time_t now = time(nullptr);
  struct tm tm;
  LocalTime t;
  if (localtime_r(&now, &tm) != nullptr) {
    t.day = tm.tm_mday;
    // Months count from 0 here, so January is 0; PackedDateFromTime counts them from 1.
    t.month = tm.tm_mon;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
  }
  return t;
}

namespace {

bool ReadWholeFile(const std::string& path, std::string* bytes) {
  // Without blocking: a FIFO of the name must not hold the run up.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ReadAll(fd.get(), bytes);
}

}  // namespace

bool PosixHost::ReadConfigFile(const std::string& name, std::string* bytes) {
  if (ReadWholeFile(name, bytes)) return true;
  // A file of exactly that name that cannot be read (a directory, no
  // permission) is the sysop's configuration all the same: no other file
  // may quietly take its place.
  if (PathExists(name)) return false;
  DIR* d = opendir(".");
  if (d == nullptr) return false;
  std::vector<std::string> candidates;
  while (struct dirent* e = readdir(d)) {
    // Only bare names in the working directory are compared, so a name with a slash in it finds
    // nothing here.
    if (strcasecmp(e->d_name, name.c_str()) == 0) candidates.emplace_back(e->d_name);
  }
  closedir(d);
  // readdir gives no fixed order. Sorting makes the choice repeatable: in byte order "A.CFG" is
  // tried before "a.cfg", and the first readable one wins.
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& c : candidates) {
    if (ReadWholeFile(c, bytes)) return true;
  }
  return false;
}

namespace {

// Opens PATH to write, creating it when missing, without following a link
// or waiting for a FIFO without a reader. An ordinary file with another name
// is refused as a link is: what is written there lands in the other file.
// With ORDINARY_ONLY anything but an ordinary file is refused too. The
// descriptor, or -1 with *WHY set.
int OpenOwnFile(const std::string& path, int flags, bool ordinaryOnly, NotOpened* why) {
  NotOpened reason = NotOpened::Failed;
  int fd = path.empty()
               ? -1
               : open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0644);
  if (fd < 0 && errno == ELOOP) reason = NotOpened::Link;
  struct stat st;
  if (fd >= 0) {
    const bool looked = fstat(fd, &st) == 0;
    const bool shared = looked && S_ISREG(st.st_mode) && st.st_nlink > 1;
    if (shared) reason = NotOpened::Link;
    // Writes block as before: O_NONBLOCK was for the open alone.
    const int status = fcntl(fd, F_GETFL);
    if (!looked || shared || (ordinaryOnly && !S_ISREG(st.st_mode)) || status < 0 ||
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0 && why != nullptr) *why = reason;
  return fd;
}

}  // namespace

std::unique_ptr<AppendFile> PosixHost::OpenAppend(const std::string& path, NotOpened* why) {
  // A device of that very name stays allowed, as before: only a name that
  // would carry the lines into another file is refused.
  const int fd = OpenOwnFile(path, O_APPEND, false, why);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixAppendFile>(fd);
}

std::unique_ptr<OutputFile> PosixHost::CreateFile(const std::string& path, NotOpened* why) {
  // Truncated only once it is known to be an ordinary file of one name.
  const int fd = OpenOwnFile(path, 0, true, why);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    if (why != nullptr) *why = NotOpened::Failed;
    return nullptr;
  }
  return std::make_unique<PosixOutputFile>(fd);
}

// Null means the directory could not be opened or the lock was not obtained; only a wait that ran
// out of time reaches the listener.
std::unique_ptr<DirectoryLock> PosixHost::LockDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const LockWait waited = LockBounded(fd, timeLimit_);
  if (waited != LockWait::Locked) {
    close(fd);
    if (waited == LockWait::TimedOut && listener_ != nullptr) listener_->LockTimedOut(path, timeLimit_);
    return nullptr;
  }
  return std::make_unique<PosixDirectoryLock>(fd);
}

// Checking and creating are one step in the kernel, so of two processes asking for the same name
// only one gets Created. The empty file stays behind as the claim.
Host::Reserve PosixHost::ReserveFile(const std::string& path) {
  // O_EXCL fails on anything of the name, a dangling link included.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    close(fd);
    return Reserve::Created;
  }
  return errno == EEXIST ? Reserve::Taken : Reserve::Failed;
}

namespace {

// Copies the ordinary file FROM (its status ST) to TO, created new; false
// (and nothing left at TO) when that fails, *TAKEN when TO was there.
bool CopyToNewFile(const std::string& from, const struct stat& st, const std::string& to, bool* taken) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return false;
  struct stat opened;
  if (fstat(in, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    close(in);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777);
  if (out < 0) {
    *taken = errno == EEXIST;
    close(in);
    return false;
  }
  bool ok = true;
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(out, buffer.substr(0, static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ok = ok && futimens(out, times) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) unlink(to.c_str());  // created new above: this run's own
  return ok;
}

}  // namespace

Host::Reserve PosixHost::MoveFileNoReplace(const std::string& from, const std::string& to) {
  struct stat st;
  if (from.empty() || to.empty() || lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Reserve::Failed;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Reserve::Created;
  int error = errno;
  if (error == EEXIST) return Reserve::Taken;
  if (error == EINVAL || error == ENOSYS) {
    // A file system without the flag: a new link never replaces either.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return Reserve::Created;
    }
    error = errno;
    if (error == EEXIST) return Reserve::Taken;
    // Nor without links (EPERM): a copy made new, as across file systems.
    if (error != EXDEV && error != EPERM) return Reserve::Failed;
  } else if (error != EXDEV) {
    return Reserve::Failed;
  }
  bool taken = false;
  if (!CopyToNewFile(from, st, to, &taken)) return taken ? Reserve::Taken : Reserve::Failed;
  unlink(from.c_str());
  return Reserve::Created;
}

void PosixHost::WriteOut(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void PosixHost::FlushOut() { std::fflush(stdout); }

void PosixHost::PrintError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Inode numbers are unique only within one device, so both are needed. Two spellings of a path, or
// a link and its target, give the same pair.
bool PosixHost::DirectoryIdentity(const std::string& path, DirIdentity* id) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

std::string PosixHost::CurrentDirectory() {
  // getcwd with a null buffer sizes it to fit: no path is cut short.
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return "";
  std::string path = cwd;
  // getcwd allocated this buffer with malloc, so it is freed here once path holds a copy.
  std::free(cwd);
  return path;
}

// Looks at the name itself, so a dangling link exists here, while Examine, which follows links,
// reports it as missing.
bool PosixHost::PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

namespace {

int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modified = Nanoseconds(st.st_mtim);
  id.changed = Nanoseconds(st.st_ctim);
  return id;
}

// The descriptor keeps the inode in use, so that its number is not given
// to a file made after the upload was deleted.
struct PosixHeldFile : HeldFile {
  explicit PosixHeldFile(int descriptor) : fd(descriptor) {}
  ~PosixHeldFile() override { close(fd); }
  PosixHeldFile(const PosixHeldFile&) = delete;
  PosixHeldFile& operator=(const PosixHeldFile&) = delete;
  int fd;
};

}  // namespace

std::unique_ptr<HeldFile> PosixHost::HoldFile(const std::string& path) {
  if (path.empty()) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return nullptr;
  auto held = std::make_unique<PosixHeldFile>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  held->identity = IdentityOf(st);
  held->entry = ToDirEntry(PosixFileInfo{BaseName(path), st.st_mtime, static_cast<uint64_t>(st.st_size)});
  return held;
}

bool PosixHost::IdentityAt(const std::string& path, FileIdentity* id) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *id = IdentityOf(st);
  return true;
}

PathInfo PosixHost::Examine(const std::string& path) {
  PathInfo info;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return info;
  info.exists = true;
  info.directory = S_ISDIR(st.st_mode);
  info.regular = S_ISREG(st.st_mode);
  // access() judges by the real user and group, not the effective ones.
  info.readable = access(path.c_str(), R_OK) == 0;
  info.writable = access(path.c_str(), W_OK) == 0;
  info.executable = access(path.c_str(), X_OK) == 0;
  return info;
}

bool PosixHost::ReadFile(const std::string& path, std::string* bytes) { return ReadWholeFile(path, bytes); }

bool PosixHost::FileSha256(const std::string& path, std::string* hex) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  *hex = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? Sha256OfFd(fd) : std::string();
  close(fd);
  return !hex->empty();
}

std::unique_ptr<DupeIndex> PosixHost::OpenDupeIndex(const std::string& path, IndexTrouble* trouble, std::string* why) {
  return SqliteDupeIndex::Open(path, false, trouble, why);
}

bool PosixHost::ReadFileStart(const std::string& path, size_t most, std::string* bytes) {
  // Not through a link, and without blocking on a FIFO of the name.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // Reads the smaller of the two: with most at 4096, a 10-byte file gives 10 bytes. On false, the
  // content of bytes is of no use.
  bytes->assign(std::min<uint64_t>(most, static_cast<uint64_t>(st.st_size)), '\0');
  size_t used = 0;
  while (used < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + used, bytes->size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    // The file shrank after fstat; the resize below cuts the unread zeros off.
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes->resize(used);
  close(fd);
  return true;
}

namespace {

// Puts the folder's entries on the disk, so that a rename into it outlives
// a crash. The file is already in place: a folder that cannot be synced
// (rarely, an I/O error) leaves nothing to undo.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool PosixHost::ReplaceFile(const std::string& path, const std::string& bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  // A name of this process's own: a leftover of a run that died with the
  // same process number is VELMOR's, and goes.
  const std::string temporary = JoinPath(dir, "." + name + ".velmor-" + std::to_string(getpid()));
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && errno == EEXIST && unlink(temporary.c_str()) == 0) {
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  }
  if (fd < 0) return false;
  // On the disk in full before it takes the name, so that a crash leaves
  // the old file or the whole new one, never an empty one.
  const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  SyncDirectory(dir);
  return true;
}

namespace {

// Runs PROGRAM with ARGV within SECONDS, standard input /dev/null, standard
// output and error collected in OUTPUT.
BoundedOutcome RunCollecting(const std::string& program, const std::vector<std::string>& argv, bool retries,
                             int seconds, std::string* output) {
  output->clear();
  BoundedOutcome r;
  // A file, not a pipe: a child that writes much never waits for a reader.
  std::FILE* collected = std::tmpfile();
  if (collected == nullptr) return r;
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ChildStreams streams;
  streams.in = nothing;
  streams.out = fileno(collected);
  // Both streams share one open file and thus one position, so output and errors land in the order
  // written and do not overwrite each other.
  streams.err = fileno(collected);
  r = RunBounded(program, argv, retries, seconds, streams);
  if (nothing >= 0) close(nothing);
  // The child moved the shared position to the end of its output; reading has to begin at the
  // start again.
  std::rewind(collected);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, collected)) > 0) output->append(buffer, n);
  std::fclose(collected);
  return r;
}

// Removes NAME in the directory PARENT with everything below it, following
// no link. False when anything stays.
bool RemoveTreeAt(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Anything that does not open as a directory, links included, is unlinked as a plain entry. One
  // already gone counts as removed.
  if (fd < 0) return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
  // From here the stream owns fd and closedir closes it; only when fdopendir fails is it closed by
  // hand.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  // Names first: removing while reading could skip entries.
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry != "." && entry != "..") names.push_back(entry);
  }
  bool ok = true;
  // The call stands left of the && so that one failure does not stop the removal of the remaining
  // entries.
  for (const std::string& entry : names) ok = RemoveTreeAt(dirfd(dir), entry) && ok;
  closedir(dir);
  // The directory goes last, as only an empty one can be removed.
  return (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

}  // namespace

int PosixHost::RunProgramCollect(const std::string& path, const std::vector<std::string>& argv, std::string* output) {
  FlushOut();
  const BoundedOutcome r = RunCollecting(path, argv, true, timeLimit_, output);
  if (r.cut == WaitCut::TimeLimit && listener_ != nullptr) listener_->ChildStopped(path, false, timeLimit_);
  return r.outcome.ToExitCode();
}

int PosixHost::RunCommandLineCollect(const std::string& text, std::string* output) {
  FlushOut();
  const BoundedOutcome r = RunCollecting(CommandInterpreter(), {"CMD", "/c", text}, false, timeLimit_, output);
  if (r.cut == WaitCut::TimeLimit && listener_ != nullptr) listener_->ChildStopped(text, true, timeLimit_);
  return r.outcome.ToExitCode();
}

std::string PosixHost::MakeScratchDirectory(const std::string& parent) {
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  std::string path = parent + "/velmor-check.XXXXXX";
  // mkdtemp replaces the X's in path itself and creates the directory for its owner alone, hence
  // the chmod that follows.
  if (mkdtemp(path.data()) == nullptr) return "";
  // As open to others as PARENT: a daemon scanner reads what it may read
  // in a run, no more and no less.
  if (chmod(path.c_str(), st.st_mode & 0777) != 0) {
    rmdir(path.c_str());
    return "";
  }
  return path;
}

bool PosixHost::RemoveScratchDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without a slash, or ending in one, names no entry below a parent and is refused before
  // anything is removed.
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  // For "/a" the parent is "/", as cutting at the slash would leave an empty string.
  const std::string parentPath = slash == 0 ? "/" : path.substr(0, slash);
  const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return false;
  const bool ok = RemoveTreeAt(parent, path.substr(slash + 1));
  close(parent);
  return ok;
}

bool PosixHost::RunsAsRootUnasked() {
  if (geteuid() != 0) return false;
  const char* asRoot = std::getenv("VELMOR_AS_ROOT");
  return asRoot == nullptr || std::string(asRoot) != "quiet";
}

// The result keeps its trailing slash, so a file name can be appended directly. It is empty when
// the executable's path has no slash.
std::string PosixHost::ProgramDirectory() {
  std::string exe;
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    // readlink cuts a long path without saying so. A result that fills the buffer may be cut, so
    // it is read again with twice the room: 256, 512 and so on.
    if (static_cast<size_t>(n) < buffer.size()) {
      exe.assign(buffer.data(), static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  if (exe.empty()) exe = executable_;
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

}  // namespace velmor
