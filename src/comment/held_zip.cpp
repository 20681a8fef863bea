#include "comment/held_zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "posix/io.h"

namespace velmor::comment {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A crash after the rename must not bring the old name back: the folder's
// entry goes to disk too. A folder that cannot be synced loses nothing (the
// old file would come back, uncommented), so that is no failure.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  static_cast<void>(fsync(fd));
  close(fd);
}

}  // namespace

Hold HoldZip(const std::string& path, HeldZip* held, int* error) {
  held->path = path;
  held->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (held->fd < 0) {
    *error = errno;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Hold::Missing;
    return S_ISLNK(st.st_mode) ? Hold::Link : Hold::Failed;
  }
  if (fstat(held->fd, &held->st) != 0) {
    *error = errno;
    ReleaseZip(held);
    return Hold::Failed;
  }
  if (!S_ISREG(held->st.st_mode)) {
    ReleaseZip(held);
    return Hold::NoRegularFile;
  }
  return Hold::Held;
}

void ReleaseZip(HeldZip* held) {
  if (held->fd >= 0) close(held->fd);
  held->fd = -1;
}

std::string MakePrivateFolder(const HeldZip& held) {
  std::string folder = FolderOf(held.path) + "/.zip-comment.XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return std::string();
  return folder;
}

void RemovePrivateFolder(const std::string& folder) {
  // Only files of this program and of the zip it started are in it.
  if (DIR* d = opendir(folder.c_str())) {
    const int fd = dirfd(d);
    while (const struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
  }
  rmdir(folder.c_str());
}

bool ReadAt(int fd, char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool CopyStart(int in, int out, std::uint64_t size) {
  off_t from = 0;
  while (static_cast<std::uint64_t>(from) < size) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, size - static_cast<std::uint64_t>(from), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    if (n == 0) return false;  // the file shrank
    // Not on this file system: read and write.
    std::vector<char> buffer(1 << 16);
    while (static_cast<std::uint64_t>(from) < size) {
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(from)));
      if (!ReadAt(in, buffer.data(), chunk, from) || !WriteAll(out, std::string_view(buffer.data(), chunk)))
        return false;
      from += static_cast<off_t>(chunk);
    }
  }
  return true;
}

bool StillHeld(const HeldZip& held) {
  struct stat now;
  const struct stat& then = held.st;
  return lstat(held.path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == then.st_dev &&
         now.st_ino == then.st_ino && now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim);
}

bool ParseCheckedIdentity(std::string_view text, CheckedIdentity* id) {
  CheckedIdentity parsed;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  // Each number whole: digits (a time may start with '-'), then ':', or
  // the end after the last.
  auto next = [&](auto* value, bool last) {
    const char* digits = at != end && *at == '-' ? at + 1 : at;
    if (digits == end || !IsDigit(*digits)) return false;
    const auto [stop, ec] = std::from_chars(at, end, *value);
    if (ec != std::errc()) return false;
    if (last) return stop == end;
    if (stop == end || *stop != ':') return false;
    at = stop + 1;
    return true;
  };
  if (!next(&parsed.device, false) || !next(&parsed.inode, false) || !next(&parsed.size, false) ||
      !next(&parsed.modified, false) || !next(&parsed.changed, true)) {
    return false;
  }
  *id = parsed;
  return true;
}

bool IsCheckedFile(const struct stat& st, const CheckedIdentity& id) {
  return static_cast<std::uint64_t>(st.st_dev) == id.device && static_cast<std::uint64_t>(st.st_ino) == id.inode &&
         static_cast<std::uint64_t>(st.st_size) == id.size && Nanoseconds(st.st_mtim) == id.modified &&
         Nanoseconds(st.st_ctim) == id.changed;
}

Replace ReplaceHeld(const HeldZip& held, int fd, const std::string& newPath, int* error) {
  // Root keeps the upload's owner; anyone else makes it their own, as zip
  // does, so a failure here is no fault.
  const bool owned = fchown(fd, held.st.st_uid, held.st.st_gid) == 0;
  static_cast<void>(owned);
  // The upload keeps its date: BBS file lists show it, and transfers that
  // keep the sender's date pass it on.
  const struct timespec times[2] = {{0, UTIME_OMIT}, held.st.st_mtim};
  if (fchmod(fd, held.st.st_mode & 07777) != 0 || futimens(fd, times) != 0 || fsync(fd) != 0) {
    *error = errno;
    return Replace::Failed;
  }
  if (!StillHeld(held)) return Replace::Changed;
  if (rename(newPath.c_str(), held.path.c_str()) != 0) {
    *error = errno;
    return Replace::Failed;
  }
  SyncFolder(FolderOf(held.path));
  return Replace::Done;
}

}  // namespace velmor::comment
