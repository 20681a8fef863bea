#include "cmd/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cmd/messages.h"
#include "host/posix_files.h"
#include "host/wildcard.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace velmor::cmd {

namespace {

// The temporary file: removed again unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Copies every byte of IN, whose size was SIZE when it was opened, to OUT. On
// failure *ERROR names the side that failed.
bool CopyBytes(int in, int out, off_t size, const std::string& source, const std::string& target, std::string* error) {
  // Up to SIZE the kernel copies without the bytes passing through here.
  // Where it cannot (an old kernel, another file system, any error), and for
  // whatever lies beyond SIZE (a file that grew, or one that reports no size),
  // reading and writing go on from where it stopped and name the side of a
  // failure.
  off_t copied = 0;
  while (copied < size) {
    const size_t chunk = static_cast<size_t>(std::min<off_t>(size - copied, off_t{1} << 30));
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, chunk, 0);
    if (n <= 0) break;
    copied += n;
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + ShowName(source) + ": " + ErrorText(errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      *error = "cannot write " + ShowName(target) + ": " + ErrorText(errno);
      return false;
    }
  }
}

// Puts the folder's entries on the disk, so that the renamed copy outlives
// a crash before the upload it copies is deleted. The copy is in place by
// then: a folder that cannot be synced leaves nothing to undo.
void SyncDirectory(const std::string& dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) fsync(fd.get());
}

}  // namespace

bool CopyOrdinaryFile(const std::string& source, const std::string& target, std::string* error) {
  UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) {
    *error = errno == ELOOP ? ShowName(source) + " is a symbolic link"
                            : "cannot open " + ShowName(source) + ": " + ErrorText(errno);
    return false;
  }
  struct stat src;
  if (fstat(in.get(), &src) != 0) {
    *error = "cannot examine " + ShowName(source) + ": " + ErrorText(errno);
    return false;
  }
  if (!S_ISREG(src.st_mode)) {
    *error = ShowName(source) + " is not an ordinary file";
    return false;
  }

  const std::string name = BaseName(target);
  if (name.empty() || name == "." || name == "..") {
    // Only a path that is no existing directory comes here (see COPY).
    *error = "the destination directory " + ShowName(target) + " does not exist";
    return false;
  }
  struct stat dst;
  if (stat(target.c_str(), &dst) == 0) {
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
      *error = "cannot copy " + ShowName(source) + " onto itself";
      return false;
    }
    if (S_ISDIR(dst.st_mode)) {
      *error = "the destination " + ShowName(target) + " is a directory";
      return false;
    }
  }
  if (lstat(target.c_str(), &dst) == 0 && !S_ISREG(dst.st_mode) && !S_ISLNK(dst.st_mode)) {
    *error = "the destination " + ShowName(target) + " is not an ordinary file";
    return false;
  }

  const std::string dir = SplitPattern(target, '/').dir;
  std::string pattern = JoinPath(dir, ".velmor-cmd.XXXXXX");
  // A new name (O_EXCL), never a link planted at it.
  const int fd = mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot create a file in " + ShowName(dir.empty() ? "." : dir) + ": " + ErrorText(errno);
    return false;
  }
  UniqueFd out(fd);
  TemporaryFile temporary(pattern);

  if (!CopyBytes(in.get(), out.get(), src.st_size, source, target, error)) return false;
  static const mode_t mask = CurrentUmask();
  if (fchmod(out.get(), src.st_mode & 0777 & ~mask) != 0) {
    *error = "cannot set the permissions of the copy " + ShowName(temporary.path()) + ": " + ErrorText(errno);
    return false;
  }
  const struct timespec times[2] = {src.st_atim, src.st_mtim};
  if (futimens(out.get(), times) != 0) {
    *error = "cannot set the time of the copy " + ShowName(temporary.path()) + ": " + ErrorText(errno);
    return false;
  }
  // On the disk in full before it takes the name: a crash after the rename
  // must not leave an empty copy where the upload's only copy should be.
  if (fsync(out.get()) != 0 || !out.Close()) {
    *error = "cannot write " + ShowName(target) + ": " + ErrorText(errno);
    return false;
  }
  // rename replaces a link at TARGET itself, never what it names.
  if (rename(temporary.path().c_str(), target.c_str()) != 0) {
    *error = "cannot replace " + ShowName(target) + ": " + ErrorText(errno);
    return false;
  }
  temporary.Keep();
  SyncDirectory(dir.empty() ? "." : dir);
  return true;
}

}  // namespace velmor::cmd
