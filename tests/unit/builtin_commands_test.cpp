// The interpreter's built-ins carried out inside velmor: which command lines
// it takes, and that a taken one does what velmor-cmd would.
#include "run/builtin_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmor {
namespace {

TEST(BuiltinCommands, LeavesProgramsRedirectionsAndFaultsToTheInterpreter) {
  const char* const leftToInterpreter[] = {
      "/usr/bin/zip \"/up/a.zip\" -z <banner.txt",  // a program
      "\"DEL\" x",                                  // a quoted verb names a program
      "DEL x >out",                                 // a redirection: velmor-cmd says why
      "DEL <",                                      // cannot be parsed
      "",                                           // nothing to do
  };
  BuiltinCommands builtins;
  for (const char* text : leftToInterpreter) {
    int status = -7;
    EXPECT_FALSE(builtins.TryRun(text, &status)) << text;
    EXPECT_EQ(status, -7) << text;
  }
}

TEST(BuiltinCommands, CarriesOutBuiltinsWithTheirStatus) {
  char folder[] = "/tmp/velmor-builtins.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(system(("printf x >" + dir + "/A.TXT && chmod a-w " + dir + "/A.TXT").c_str()), 0);
  BuiltinCommands builtins;
  struct Case {
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"attrib " + dir + "/*.* -r -s -h", 0},
      {"DEL " + dir + "/*.* /N", 0},
      {"DEL " + dir + "/*.* /N", 1},  // nothing left to match
      {"ATTRIB " + dir + "/*.* -r", 1},
  };
  for (const Case& c : cases) {
    int status = -7;
    EXPECT_TRUE(builtins.TryRun(c.text, &status)) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
  EXPECT_NE(access((dir + "/A.TXT").c_str(), F_OK), 0);
  rmdir(folder);
}

}  // namespace
}  // namespace velmor
