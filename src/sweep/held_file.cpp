#include "sweep/held_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "checks/checks.h"
#include "host/format.h"
#include "posix/io.h"

namespace velmor {

namespace {

// Enough for any BADDIR a sysop looks through; past it the file stays.
constexpr unsigned kMaxNumberedNames = 100000;

std::vector<std::string> PartsOf(const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

bool IsWalked(const struct stat& st, const WalkedIdentity& walked) {
  return S_ISREG(st.st_mode) && st.st_dev == walked.dev && st.st_ino == walked.ino;
}

Hold HoldOfErrno(int error) { return error == ENOENT ? Hold::Gone : Hold::Replaced; }

// BADSUB's folders below BADDIR, made as needed and opened one by one
// without following a link; -1 when one cannot be.
int OpenBadFolder(const std::string& badDir, const std::string& badSub) {
  int dir = open(badDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : PartsOf(badSub)) {
    if (dir < 0) break;
    if (mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) CloseFd(&dir);
    if (dir < 0) break;
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  return dir;
}

// Creates the first free name for NAME in DIR (its own, then the numbered
// ones), empty; sets *RESERVED and returns it open, or -1.
int ReserveName(int dir, const std::string& name, std::string* reserved) {
  for (unsigned n = 0; n <= kMaxNumberedNames; ++n) {
    const std::string candidate = n == 0 ? name : NumberedName(name, n);
    const int fd = openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *reserved = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Renames NAME in DIR to a hidden name of this process beside it.
bool SetAside(int dir, const std::string& name, std::string* hidden) {
  for (unsigned n = 0; n < 100; ++n) {
    *hidden = Format(".velmor-sweep.%ld.%u", static_cast<long>(getpid()), n);
    if (renameat2(dir, name.c_str(), dir, hidden->c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Copies the open file FROM (described by ST) into OUT in full, with its
// permissions and times, and syncs it.
bool CopyHeld(int from, int out, const struct stat& st) {
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    if (!WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(got)))) return false;
    at += got;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return at == st.st_size && fchmod(out, st.st_mode & 0777) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
}

std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

HeldWalkedFile::~HeldWalkedFile() {
  CloseFd(&file);
  CloseFd(&dir);
}

Hold HoldWalked(const WalkedIdentity& walked, HeldWalkedFile* held) {
  CloseFd(&held->file);
  CloseFd(&held->dir);
  std::vector<std::string> parts = PartsOf(walked.relative);
  if (parts.empty()) return Hold::Gone;
  held->name = parts.back();
  parts.pop_back();
  // The root is the folder the sweep was given, as it was named.
  int dir = open(walked.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return HoldOfErrno(errno);
  for (const std::string& part : parts) {
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    close(dir);
    if (next < 0) return HoldOfErrno(error);
    dir = next;
  }
  held->dir = dir;
  // Looked at before it is opened: opening a device or FIFO put in its
  // place could have effects of its own.
  struct stat st;
  if (fstatat(dir, held->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HoldOfErrno(errno);
  if (!IsWalked(st, walked)) return Hold::Replaced;
  held->file = openat(dir, held->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (held->file < 0) return HoldOfErrno(errno);
  if (fstat(held->file, &st) != 0 || !IsWalked(st, walked)) return Hold::Replaced;
  return Hold::Same;
}

Moved MoveHeld(const HeldWalkedFile& held, const WalkedIdentity& walked, const std::string& badDir,
               const std::string& badSub, std::string* to) {
  to->clear();
  struct stat st;
  if (held.dir < 0 || held.file < 0 || fstat(held.file, &st) != 0 || !IsWalked(st, walked)) return Moved::Replaced;
  const int bad = OpenBadFolder(badDir, badSub);
  if (bad < 0) return Moved::Failed;
  std::string reserved;
  int out = ReserveName(bad, held.name, &reserved);
  std::string hidden;
  Moved result = Moved::Failed;
  if (out >= 0 && !SetAside(held.dir, held.name, &hidden)) {
    if (errno == ENOENT) result = Moved::Replaced;
  } else if (out >= 0) {
    struct stat aside;
    if (fstatat(held.dir, hidden.c_str(), &aside, AT_SYMLINK_NOFOLLOW) != 0 || !IsWalked(aside, walked)) {
      result = Moved::Replaced;
    } else if (renameat(held.dir, hidden.c_str(), bad, reserved.c_str()) == 0) {
      result = Moved::Moved;
    } else if (errno == EXDEV && CopyHeld(held.file, out, st) &&
               fstatat(held.dir, hidden.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 && IsWalked(aside, walked) &&
               unlinkat(held.dir, hidden.c_str(), 0) == 0) {
      result = Moved::Moved;
    }
    // Anything not moved goes back under its own name; if that name was
    // taken meanwhile it stays under the hidden one, never lost.
    if (result != Moved::Moved &&
        renameat2(held.dir, hidden.c_str(), held.dir, held.name.c_str(), RENAME_NOREPLACE) != 0)
      *to = hidden;
  }
  CloseFd(&out);
  if (result == Moved::Moved) {
    *to = Joined(Joined(badDir, badSub), reserved);
    // The move is on disk before it is reported.
    fsync(bad);
    fsync(held.dir);
  } else if (!reserved.empty()) {
    unlinkat(bad, reserved.c_str(), 0);
  }
  close(bad);
  return result;
}

}  // namespace velmor
