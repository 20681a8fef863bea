// The small POSIX library the programs share.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/ascii.h"
#include "posix/io.h"
#include "posix/unique_fd.h"

namespace velmor {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhateverWayItGoes) {
  Pipe p;
  ASSERT_TRUE(MakePipe(&p));
  const int r = p.read.get();
  const int w = p.write.get();
  EXPECT_TRUE(fcntl(r, F_GETFD) & FD_CLOEXEC);
  {
    // Moving hands over the number and leaves p.read invalid; if both still held it, both would
    // close it. The inner scope ends moved early, so the close shows.
    UniqueFd moved = std::move(p.read);
    EXPECT_FALSE(p.read.valid());
    EXPECT_TRUE(IsOpen(r));
  }
  EXPECT_FALSE(IsOpen(r));
  // After release the reset below has nothing to close, so w stays open until again, its new
  // owner, is reset.
  const int kept = p.write.release();
  EXPECT_EQ(kept, w);
  p.write.reset();
  EXPECT_TRUE(IsOpen(w));
  UniqueFd again(kept);
  again.reset(-1);
  EXPECT_FALSE(IsOpen(w));
}

// More than a pipe holds at once goes through whole, in order.
TEST(PosixIo, WholeWritesAndReads) {
  Pipe p;
  ASSERT_TRUE(MakePipe(&p));
  std::string big(1 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // A second process writes while this one reads; alone, WriteAll would block on the full pipe.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    p.read.reset();
    _exit(WriteAll(p.write.get(), big) ? 0 : 1);
  }
  // ReadAll ends at end of file, which comes only once every copy of the write end is closed, this
  // one included.
  p.write.reset();
  std::string got = "stale";
  EXPECT_TRUE(ReadAll(p.read.get(), &got));
  EXPECT_EQ(got, big);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
}

TEST(PosixIo, FailuresKeepErrno) {
  Pipe p;
  ASSERT_TRUE(MakePipe(&p));
  std::string got;
  errno = 0;
  EXPECT_FALSE(ReadAll(p.write.get(), &got));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(got, "");
  errno = 0;
  EXPECT_FALSE(WriteAll(p.read.get(), "x"));
  EXPECT_EQ(errno, EBADF);
  // With nothing to write even -1 succeeds.
  EXPECT_TRUE(WriteAll(-1, ""));
}

TEST(AsciiUpper, OnlyAsciiLetters) {
  EXPECT_EQ(AsciiUpper("file_id.diz"), "FILE_ID.DIZ");
  EXPECT_EQ(AsciiUpper("7z az@[`{"), "7Z AZ@[`{");
  EXPECT_EQ(AsciiUpper("\xe4\xb5x"), "\xe4\xb5X");
  EXPECT_EQ(AsciiUpper(""), "");
}

}  // namespace
}  // namespace velmor
