// The time limit and stop signals as the run sees them, on the fake host: what
// is logged, what the upload and the test directory become.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "checks/checks.h"
#include "fake_host.h"
#include "run/frame.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;
using velmor::testing::ProgramCall;

constexpr const char* kConfig =
    "VERSION 1.00\n"
    "OLDEST 01.06.93\n"
    "MISCPATH /bbs/misc\n"
    "TESTDIR /bbs/test\n"
    "BADDIR /bbs/bad\n"
    "ARCHIVERPATH /pk\n"
    "VIRPRG /av/scan\n"
    "VIRPARA -q\n"
    "ZIPPRG zip\n"
    "ZIPCOMM -z\n"
    "BANNER banner.txt\n"
    "EXTENSIONGROUP A\nZIP\nEND\n"
    "EXTENSIONGROUP V\nGIF\nEND\n";

struct Bbs {
  explicit Bbs(const std::string& extra = "") {
    host.config = std::string(kConfig) + extra;
    for (const char* d : {"/up", "/bbs/test", "/bbs/bad", "/bbs/misc"}) host.AddDir(d);
  }
  int Check(const std::string& name, const std::string& ext) {
    host.AddFile("/up/" + name + ext, PackDate(1995, 5, 5), 100);
    return RunFrame(host, {"/up/", name, ext});
  }
  bool Logged(const std::string& line) const { return host.log.find(line) != std::string::npos; }
  bool Ran(const std::string& event) const {
    return std::find(host.events.begin(), host.events.end(), event) != host.events.end();
  }
  FakeHost host;
};

constexpr const char* kStamp = " 05 Mar 14:07:09 VELMOR ";

TEST(TimeLimit, SecondsOfTheSetting) {
  const struct {
    const char* text;
    int seconds;
  } cases[] = {
      {"300", 300}, {"2", 2},  {" 60 ", 60}, {"86400", 86400}, {"86401", 0},          {"0", 0},
      {"", 0},      {"-5", 0}, {"1.5", 0},   {"5s", 0},        {"99999999999999", 0}, {"\t7", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeLimitSeconds(c.text), c.seconds) << "[" << c.text << "]";
}

// What a run, --check's trial and a sweep all work with.
TEST(TimeLimit, InForceIsTheSettingOrTheDefault) {
  Settings s = DefaultSettings();
  for (const auto& [text, seconds] : {std::pair<const char*, int>{"60", 60},
                                      {" 2", 2},
                                      {"", kDefaultTimeLimit},
                                      {"soon", kDefaultTimeLimit},
                                      {"86401", kDefaultTimeLimit}}) {
    s.TIMELIMIT = text;
    EXPECT_EQ(TimeLimitInForce(s), seconds) << "[" << text << "]";
  }
}

// Every child of the run gets the limit the settings give; one that is no
// usable number gives the default and says so.
TEST(TimeLimit, ReachesTheHostFromTheSettings) {
  const struct {
    const char* line;
    int seconds;
    const char* console;
  } cases[] = {
      {"", 300, ""},
      {"TIMELIMIT 2\n", 2, ""},
      {"TIMELIMIT never\n", 300, "TIMELIMIT never is no number of seconds from 1 to 86400, 300 used\n"},
      {"TIMELIMIT 0\n", 300, "TIMELIMIT 0 is no number of seconds from 1 to 86400, 300 used\n"},
  };
  for (const auto& c : cases) {
    Bbs b(c.line);
    std::vector<int> seen;
    b.host.onProgram = [&](const ProgramCall&) {
      seen.push_back(b.host.timeLimit);
      return 0;
    };
    b.Check("pic", ".gif");
    EXPECT_EQ(seen, std::vector<int>{c.seconds}) << c.line;
    const std::string wanted = c.console[0] != '\0' ? c.console : "TIMELIMIT";
    EXPECT_EQ(b.host.out.find(wanted) != std::string::npos, c.console[0] != '\0') << b.host.out;
    EXPECT_EQ(b.host.listener, nullptr) << "the run's log is gone when it ends";
  }
}

// A hung unpacker or scanner: the "!" line names it and its time between its
// two ":" lines, it counts as killed by SIGTERM, the upload goes to BADDIR
// and the test directory is emptied.
TEST(TimeLimit, StoppedChildrenAreLoggedAndNeverPass) {
  for (const bool hungScanner : {false, true}) {
    SCOPED_TRACE(hungScanner ? "scanner" : "unpacker");
    Bbs b("TIMELIMIT 2\n");
    b.host.onProgram = [&](const ProgramCall& call) {
      const bool scanner = call.args[0].text == "TEST.DAT";
      if (!scanner) b.host.AddFile("/bbs/test/PART.TXT", PackDate(1995, 1, 1), 1);
      return scanner == hungScanner ? b.host.TimedOut(call.path) : 0;
    };
    EXPECT_EQ(b.Check("f", ".zip"), 0);
    const std::string stopped = hungScanner ? "/av/scan" : "/pk/UNZIP.EXE";
    const std::string what = hungScanner ? "SCAN" : "UNPACK";
    const std::string lines = std::string("!") + kStamp + "Time limit: stopped " + stopped +
                              " after 2 s\r\n:" + kStamp + "Return from " + what + ", ExitLevel (143)\r\n";
    EXPECT_TRUE(b.Logged(lines)) << b.host.log;
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.zip"));
    EXPECT_FALSE(b.host.HasFile("/up/f.zip"));
    EXPECT_FALSE(b.host.HasFile("/bbs/test/PART.TXT"));
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), 0u);
  }
}

// A command line past the limit is named with its text, the upload path in
// it shown as every log line shows names.
TEST(TimeLimit, StoppedCommandLineIsNamedByItsText) {
  Bbs b;
  b.host.onCommand = [&](const std::string& text) {
    return text.rfind("COPY", 0) == 0 ? b.host.TimedOut(text, true) : b.host.InterpretCommand(text);
  };
  b.Check("a\nb", ".gif");
  EXPECT_TRUE(b.Logged(std::string("!") + kStamp +
                       "Time limit: stopped command COPY \"/up/a?b.gif\" /bbs/test after 300 s\r\n"))
      << b.host.log;
  EXPECT_TRUE(b.host.programs.empty()) << "nothing may be scanned";
  EXPECT_TRUE(b.host.HasFile("/bbs/bad/a\nb.gif"));
}

// No lock on the test directory in time: the directory is another run's, so
// nothing of this run goes in and nothing in it is touched; the upload is
// treated as not unpackable and moved to BADDIR.
TEST(TimeLimit, TestDirLockedTooLongIsNotEntered) {
  Bbs b;
  b.host.lockTimesOut = true;
  b.host.AddFile("/bbs/test/OTHER.TXT", PackDate(1995, 1, 1), 1);  // the other run's
  EXPECT_EQ(b.Check("f", ".zip"), 0);
  EXPECT_TRUE(b.Logged(std::string("!") + kStamp + "Time limit: test dir /bbs/test still locked after 300 s, " +
                       "not entered\r\n"))
      << b.host.log;
  EXPECT_TRUE(b.host.programs.empty());
  EXPECT_FALSE(b.Ran("chdir /bbs/test"));
  EXPECT_TRUE(b.host.HasFile("/bbs/test/OTHER.TXT"));
  EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.zip"));
  EXPECT_NE(b.host.out.find("ARC  Result = 1\n"), std::string::npos);
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u);
}

// A stop signal during the scan: no child starts after it, the upload stays
// where it is, no verdict (and none of an earlier run), status 128 + N.
TEST(TimeLimit, StopSignalEndsTheRunWithoutAVerdict) {
  for (const int signal : {15, 1, 2}) {
    Bbs b;
    b.host.created["/bbs/misc/FILE_OK.BBS"] = "earlier";
    b.host.onProgram = [&](const ProgramCall& call) {
      if (call.args[0].text != "TEST.DAT") return 0;
      b.host.stopSignal = signal;
      return 128 + 15;
    };
    EXPECT_EQ(b.Check("f", ".zip"), 128 + signal);
    EXPECT_TRUE(b.host.HasFile("/up/f.zip"));
    EXPECT_FALSE(b.host.HasFile("/bbs/bad/f.zip"));
    EXPECT_TRUE(b.host.created.empty());
    EXPECT_TRUE(b.Ran("remove /bbs/misc/FILE_OK.BBS"));
    EXPECT_TRUE(b.Ran("remove /bbs/misc/FILE_BAD.BBS"));
    EXPECT_EQ(b.host.commands.size(), 0u) << "no command after the stop";
    const char* name = signal == 15 ? "SIGTERM" : signal == 1 ? "SIGHUP" : "SIGINT";
    const std::string last = std::string("=") + kStamp + "Stopped by signal " + std::to_string(signal) + " (" + name +
                             "), no verdict given : /up/f.zip, left in place\r\n";
    ASSERT_GE(b.host.log.size(), last.size());
    EXPECT_EQ(b.host.log.substr(b.host.log.size() - last.size()), last) << b.host.log;
  }
}

// A stop during the unpacking, or during the copy into BADDIR: the log holds
// the command lines that ran and nothing of those that did not, no failed
// move, and the upload stays where it is, with no copy of it in BADDIR.
TEST(TimeLimit, StoppedRunLogsOnlyCommandsThatRan) {
  const struct {
    const char* what;
    bool duringCopy;
    const char* commandsLogged;
  } cases[] = {
      {"during the unpacking", false, ""},
      {"during the copy", true, "attrib \"/up/f.zip\" -r -s -h\r\ncopy \"/up/f.zip\" /bbs/bad\r\n"},
  };
  for (const auto& c : cases) {
    Bbs b;
    b.host.onProgram = [&](const ProgramCall&) {
      if (c.duringCopy) return 1;  // the unpacker fails: the upload is to be moved
      b.host.stopSignal = 15;
      return 128 + 15;
    };
    b.host.onCommand = [&](const std::string& text) {
      const int status = b.host.InterpretCommand(text);
      if (text.rfind("copy ", 0) == 0) b.host.stopSignal = 15;
      return status;
    };
    EXPECT_EQ(b.Check("f", ".zip"), 143) << c.what;
    const std::string& log = b.host.log;
    const size_t commandsFrom = log.find("ExitLevel");
    ASSERT_NE(commandsFrom, std::string::npos) << c.what;
    const size_t commandsAt = log.find('\n', commandsFrom) + 1;
    const std::string tail = log.substr(commandsAt);
    EXPECT_EQ(tail, std::string(c.commandsLogged) + "=" + kStamp +
                        "Stopped by signal 15 (SIGTERM), no verdict given : /up/f.zip, left in place\r\n")
        << c.what;
    EXPECT_TRUE(b.host.HasFile("/up/f.zip")) << c.what;
    EXPECT_FALSE(b.host.HasFile("/bbs/bad/f.zip")) << c.what;
  }
}

// A stop while an accepted ZIP would get its comment: no comment, no verdict.
TEST(TimeLimit, StopSignalBeforeTheCommentStep) {
  Bbs b;
  b.host.onCommand = [&](const std::string& text) {
    if (text.rfind("DEL", 0) == 0) b.host.stopSignal = 15;
    return b.host.InterpretCommand(text);
  };
  EXPECT_EQ(b.Check("f", ".zip"), 143);
  EXPECT_EQ(b.host.out.find("adding comment"), std::string::npos);
  EXPECT_TRUE(b.host.created.empty());
  EXPECT_TRUE(b.host.HasFile("/up/f.zip"));
}

}  // namespace
}  // namespace velmor
