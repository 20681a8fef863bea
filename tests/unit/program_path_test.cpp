#include "host/program_path.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

PathInfo Program() {
  PathInfo info;
  info.exists = info.regular = info.executable = info.readable = true;
  return info;
}

// The name as given first, then the endings in their order; a directory or
// a file that may not be run is passed over, but seen where it is no
// directory.
TEST(RunnableProgram, TriesTheEndingsInOrder) {
  PathInfo dir;
  dir.exists = dir.directory = true;
  PathInfo plain = Program();
  plain.executable = false;
  struct Case {
    std::map<std::string, PathInfo> paths;
    const char* runnable;
    bool seen;
  } cases[] = {
      {{{"/bin/unz", Program()}, {"/bin/unz.com", Program()}}, "/bin/unz", true},
      {{{"/bin/unz.exe", Program()}, {"/bin/unz.cmd", Program()}}, "/bin/unz.exe", true},
      {{{"/bin/unz", dir}, {"/bin/unz.cmd", Program()}}, "/bin/unz.cmd", true},
      {{{"/bin/unz", plain}}, "", true},
      {{{"/bin/unz", dir}}, "", false},
      {{}, "", false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.pathInfo = c.paths;
    bool seen = !c.seen;
    EXPECT_EQ(RunnableProgram(host, "/bin/unz", &seen), c.runnable);
    EXPECT_EQ(seen, c.seen) << c.runnable;
    EXPECT_EQ(RunnableProgram(host, "/bin/unz"), c.runnable);
  }
}

}  // namespace
}  // namespace velmor
