/*
 * Wraps raw system calls so that callers see whole results instead of partial ones. The read and
 * write loops resume after EINTR and report failure through errno, while the path helpers grow
 * their buffer until the answer fits and fall back to a fixed string. The search for a sibling
 * program builds on the path of the running executable, so it depends on neither the working
 * directory nor PATH.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/ascii.h"
#include "posix/io.h"
#include "posix/programs.h"
#include "posix/unique_fd.h"

namespace velmor {

bool MakePipe(Pipe* pipe) {
  int ends[2];
  // The flag is set as the pipe is made, so a fork and exec in another thread cannot inherit the
  // ends.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pipe->read.reset(ends[0]);
  pipe->write.reset(ends[1]);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string* bytes) {
  bytes->clear();
  // Read straight into the string, sized by a regular file, so that a long
  // file is neither copied through a buffer nor moved as the string grows.
  // One byte beyond the size lets the first read find its end.
  struct stat st;
  const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  size_t used = 0;
  size_t room = sized ? static_cast<size_t>(st.st_size) + 1 : 65536;
  for (;;) {
    // For a 100-byte file the string gets 101 bytes: one read takes 100, and the next finds the
    // end in the spare byte without another resize.
    if (used == bytes->size()) bytes->resize(used + room);
    const ssize_t n = read(fd, bytes->data() + used, bytes->size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because the resize may change errno, and the caller is to see the error of the read.
      const int error = errno;
      bytes->resize(used);
      errno = error;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    room = std::max<size_t>(65536, used);
  }
  bytes->resize(used);
  return true;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string OwnProgramFile() {
  std::string self(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0) return "";
    // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
    // counts as cut: 256 of 256 bytes leads to a retry with 512.
    if (static_cast<std::size_t>(n) < self.size()) {
      self.resize(static_cast<std::size_t>(n));
      return self;
    }
    self.resize(self.size() * 2);
  }
}

std::string FindVelmorProgram(const std::string& name) {
  const std::string self = OwnProgramFile();
  const std::size_t slash = self.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string folder = self.substr(0, slash);
  for (const std::string& candidate : {folder + "/" + name, folder + "/../lib/velmor/" + name}) {
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace velmor
