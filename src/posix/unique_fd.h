// The one owner of a file descriptor: closed when it goes, so that no path
// out of a function leaves one open.
#pragma once

#include <unistd.h>

#include <utility>

namespace velmor {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and tells how: false with errno when close reports an error,
  // as a write that never reached the disk may.
  bool Close() { return close(release()) == 0; }
  // Closes the descriptor held (if any) and holds FD instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are closed on exec: what is written to WRITE is read
// from READ.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// False with errno when no pipe could be made.
bool MakePipe(Pipe* pipe);

}  // namespace velmor
