#include <gtest/gtest.h>

#include "fake_host.h"
#include "host/host.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

// Standard output says nothing while it is quiet, and is as it was after:
// a quiet stretch inside another leaves the outer one quiet.
TEST(QuietOutput, MutesPrintForItsScopeOnly) {
  FakeHost host;
  host.Print("a");
  {
    const QuietOutput quiet(host);
    host.Print("b");
    host.Flush();
    {
      const QuietOutput inner(host);
      host.Print("c");
    }
    host.Print("d");
    EXPECT_TRUE(host.Quiet());
  }
  host.PrintError("e");
  host.Print("f");
  EXPECT_FALSE(host.Quiet());
  EXPECT_EQ(host.out, "af");
  EXPECT_EQ(host.err, "e");
}

}  // namespace
}  // namespace velmor
