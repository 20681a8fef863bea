// The interpreter's built-ins carried out inside velmor: which command lines
// it takes, and that a taken one does what velmor-cmd would.
#include "run/builtin_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace velmor {
namespace {

// Records what it is asked to start and answers with a fixed outcome; a
// name without '/' is never started, as if it were not in the working
// directory.
struct FakeStarter {
  struct Call {
    std::string path;
    std::vector<std::string> argv;
    bool retries;
    bool input;
  };
  std::vector<Call> calls;
  SpawnOutcome answer{SpawnOutcome::Kind::Exited, 3};

  InProcessCommands::Starter Get() {
    return [this](const std::string& path, const std::vector<std::string>& argv, bool retries,
                  const ChildStreams& streams) {
      calls.push_back({path, argv, retries, streams.in >= 0});
      if (path.find('/') == std::string::npos) return SpawnOutcome{};
      return answer;
    };
  }
};

TEST(BuiltinCommands, LeavesWhatTheInterpreterRefusesToIt) {
  const char* const leftToInterpreter[] = {
      "DEL x >out",  // a redirection on a built-in: velmor-cmd says why
      "DEL <",       // cannot be parsed
      "",            // nothing to do
  };
  BuiltinCommands builtins;
  FakeStarter starter;
  for (const char* text : leftToInterpreter) {
    int status = -7;
    EXPECT_FALSE(builtins.TryRun(text, starter.Get(), &status)) << text;
    EXPECT_EQ(status, -7) << text;
  }
  EXPECT_TRUE(starter.calls.empty());
}

TEST(BuiltinCommands, StartsAProgramWithItsWordsAndRedirections) {
  BuiltinCommands builtins;
  FakeStarter starter;
  int status = -7;
  ASSERT_TRUE(builtins.TryRun("/bin/zip-it \"/up/my \"\"best\"\".zip\" -z </dev/null", starter.Get(), &status));
  EXPECT_EQ(status, 3);
  ASSERT_EQ(starter.calls.size(), 1u);
  EXPECT_EQ(starter.calls[0].path, "/bin/zip-it");
  EXPECT_EQ(starter.calls[0].argv, (std::vector<std::string>{"/bin/zip-it", "/up/my \"best\".zip", "-z"}));
  EXPECT_TRUE(starter.calls[0].retries);
  EXPECT_TRUE(starter.calls[0].input);

  // A bare name not in the working directory is looked up along PATH.
  starter.calls.clear();
  ASSERT_TRUE(builtins.TryRun("sh -c x", starter.Get(), &status));
  ASSERT_EQ(starter.calls.size(), 2u);
  EXPECT_EQ(starter.calls[1].path.back(), 'h');
  EXPECT_NE(starter.calls[1].path.find('/'), std::string::npos);
  EXPECT_FALSE(starter.calls[1].retries);
  EXPECT_EQ(status, 3);

  // An unknown program, a quoted built-in name and a redirection that
  // cannot be opened: one line on standard error and status 1.
  const char* const failing[] = {"no-such-program-anywhere x", "\"DEL\" x", "/bin/zip-it <\"/no/such/banner\""};
  for (const char* text : failing) {
    starter.calls.clear();
    starter.answer = SpawnOutcome{};
    status = -7;
    EXPECT_TRUE(builtins.TryRun(text, starter.Get(), &status)) << text;
    EXPECT_EQ(status, 1) << text;
  }
}

TEST(BuiltinCommands, CarriesOutBuiltinsWithTheirStatus) {
  char folder[] = "/tmp/velmor-builtins.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  ASSERT_EQ(system(("printf x >" + dir + "/A.TXT && chmod a-w " + dir + "/A.TXT").c_str()), 0);
  BuiltinCommands builtins;
  FakeStarter starter;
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
    EXPECT_TRUE(builtins.TryRun(c.text, starter.Get(), &status)) << c.text;
    EXPECT_EQ(status, c.status) << c.text;
  }
  EXPECT_NE(access((dir + "/A.TXT").c_str(), F_OK), 0);
  EXPECT_TRUE(starter.calls.empty());
  rmdir(folder);
}

}  // namespace
}  // namespace velmor
