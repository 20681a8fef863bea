#include "run/sweep.h"

#include <gtest/gtest.h>

#include "checks/checks.h"
#include "fake_host.h"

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
    "ARCHIVERPATH /pk/\n"
    "UNZIPPRG unzip\n"
    "VIRPRG /av/scan\n"
    "VIRPARA -q\n"
    "ZIPPRG zip\n"
    "ZIPCOMM -z\n"
    "BANNER <banner.txt\n"
    "EXTENSIONGROUP A\nZIP\nEND\n"
    "EXTENSIONGROUP V\nGIF\nEND\n"
    "EXTENSIONGROUP U\nEXE\nEND\n";

// A BBS on the fake host with a file area /up; the sweep starts in /cfg.
struct Area {
  Area() {
    host.config = kConfig;
    for (const char* d : {"/up", "/up/sub", "/bbs/test", "/bbs/bad", "/bbs/misc", "/cfg"}) host.AddDir(d);
    host.cwd = "/cfg";
    EXPECT_EQ(LoadSweepSettings(host, PathStyle::Posix(), &sweep), 0);
  }
  // The unpacker leaves MEMBERS in its working directory and exits with
  // UNPACKCODE; the scanner exits with SCANCODE.
  void Tools(std::vector<std::pair<std::string, uint16_t>> members, int unpackCode, int scanCode) {
    host.onProgram = [this, members, unpackCode, scanCode](const ProgramCall& call) {
      if (call.args[0].text == kMarkerFile) return scanCode;
      for (const auto& [name, date] : members) host.AddFile(call.cwd + "/" + name, date, 42);
      return unpackCode;
    };
  }
  FakeHost host;
  SweepSettings sweep;
};

// Every ordinary file with its date and size.
std::map<std::string, std::pair<uint16_t, uint32_t>> Snapshot(const FakeHost& host) {
  std::map<std::string, std::pair<uint16_t, uint32_t>> out;
  for (const auto& [path, f] : host.files) out[path] = {f.date, f.size};
  return out;
}

struct Case {
  const char* name;
  uint16_t uploadDate;
  std::vector<std::pair<std::string, uint16_t>> members;
  int unpackCode;
  int scanCode;
  std::string errorLine;  // the last stderr line of the unpacker and scanner
  SweepVerdict verdict;
  const char* reasonPart;
  const char* found;
  const char* newest;
  const char* oldest;
};

TEST(Sweep, EveryVerdictReadOnly) {
  const uint16_t fine = PackDate(1995, 5, 5);
  const std::vector<Case> cases = {
      {"CLEAN.ZIP",
       fine,
       {{"A.TXT", PackDate(1995, 1, 2)}, {"B.TXT", PackDate(1994, 3, 4)}},
       0,
       0,
       "",
       SweepVerdict::Accepted,
       "",
       "",
       "1995-01-02",
       "1994-03-04"},
      {"PIC.GIF", fine, {}, 0, 0, "", SweepVerdict::Accepted, "", "", "", ""},
      {"INOLD.ZIP",
       fine,
       {{"OLD.TXT", PackDate(1990, 1, 2)}},
       0,
       0,
       "",
       SweepVerdict::TooOld,
       "OLD.TXT inside dated 02.01.90",
       "",
       "1990-01-02",
       "1990-01-02"},
      {"OLD.ZIP", PackDate(1991, 1, 1), {}, 0, 0, "", SweepVerdict::TooOld, "dated", "", "", ""},
      {"DATA.XYZ", fine, {}, 0, 0, "", SweepVerdict::UnknownType, ".XYZ is in no extension group", "", "", ""},
      {"TOOL.EXE", fine, {}, 0, 0, "", SweepVerdict::Unwanted, ".EXE is in the unwanted group", "", "", ""},
      {"BROKEN.ZIP", fine, {}, 3, 0, "bad header", SweepVerdict::UnpackFailed, "bad header", "", "", ""},
      {"EVIL.ZIP",
       fine,
       {{"E.COM", fine}},
       0,
       1,
       "E.COM: Test-Sig FOUND",
       SweepVerdict::Found,
       "Test-Sig",
       "E.COM: Test-Sig FOUND",
       "1995-05-05",
       "1995-05-05"},
      {"NOSCAN.ZIP",
       fine,
       {{"E.COM", fine}},
       0,
       2,
       "cannot connect",
       SweepVerdict::ScannerFailed,
       "cannot connect",
       "",
       "1995-05-05",
       "1995-05-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Area a;
    a.Tools(c.members, c.unpackCode, c.scanCode);
    if (!c.errorLine.empty()) {
      a.host.errorLines["/pk/unzip"] = c.errorLine;
      a.host.errorLines["/av/scan"] = c.errorLine;
    }
    const std::string path = std::string("/up/sub/") + c.name;
    a.host.AddFile(path, c.uploadDate, 100);
    a.host.AddFile("/bbs/misc/FILE_OK.BBS", fine, 5);
    const auto before = Snapshot(a.host);

    const FileVerdict v = CheckFileReadOnly(a.host, a.sweep, path);
    EXPECT_EQ(v.verdict, c.verdict) << SweepVerdictWord(v.verdict) << ": " << v.reason;
    EXPECT_NE(v.reason.find(c.reasonPart), std::string::npos) << v.reason;
    EXPECT_EQ(v.found, c.found);
    EXPECT_EQ(v.newest, c.newest);
    EXPECT_EQ(v.oldest, c.oldest);

    // Nothing of the area, BADDIR or MISCPATH changed; no log, no output.
    EXPECT_EQ(Snapshot(a.host), before);
    EXPECT_TRUE(a.host.created.empty());
    EXPECT_TRUE(a.host.removed.empty());
    EXPECT_EQ(a.host.log, "");
    EXPECT_EQ(a.host.out, "");
    // Only the private folder was unpacked into, scanned and emptied, and it
    // is gone.
    EXPECT_EQ(a.host.scratchMade, a.host.scratchRemoved);
    EXPECT_LE(a.host.scratchMade.size(), 1u);
    for (const std::string& folder : a.host.scratchMade) {
      EXPECT_EQ(folder.rfind("/bbs/test/", 0), 0u) << folder;
      EXPECT_EQ(a.host.dirs.count(folder), 0u);
    }
    for (const ProgramCall& call : a.host.programs) EXPECT_EQ(call.cwd, a.host.scratchMade.at(0));
    for (const std::string& command : a.host.commands) {
      const bool copyIn = command.rfind("COPY \"" + path + "\" ", 0) == 0;
      EXPECT_TRUE(copyIn || command.find("/up") == std::string::npos) << command;
      EXPECT_EQ(command.find("zip "), std::string::npos) << command;
    }
    EXPECT_EQ(a.host.cwd, "/cfg");
  }
}

TEST(Sweep, NotCheckedWithoutASafePrivateFolder) {
  {
    Area a;
    a.host.scratchFails = true;
    a.host.AddFile("/up/F.ZIP", PackDate(1995, 5, 5), 100);
    const FileVerdict v = CheckFileReadOnly(a.host, a.sweep, "/up/F.ZIP");
    EXPECT_EQ(v.verdict, SweepVerdict::NotChecked);
    EXPECT_TRUE(a.host.programs.empty());
  }
  {
    // TESTDIR is the area itself: nothing is made, unpacked or emptied there.
    Area a;
    a.sweep.settings.TESTDIR = "/up";
    a.host.AddFile("/up/F.ZIP", PackDate(1995, 5, 5), 100);
    const FileVerdict v = CheckFileReadOnly(a.host, a.sweep, "/up/F.ZIP");
    EXPECT_EQ(v.verdict, SweepVerdict::NotChecked);
    EXPECT_TRUE(a.host.scratchMade.empty());
    EXPECT_TRUE(a.host.commands.empty());
    EXPECT_TRUE(a.host.HasFile("/up/F.ZIP"));
  }
  {
    // A stop signal: the child is refused, nothing is decided, the folder goes.
    Area a;
    a.host.stopSignal = 2;
    a.host.AddFile("/up/F.ZIP", PackDate(1995, 5, 5), 100);
    const FileVerdict v = CheckFileReadOnly(a.host, a.sweep, "/up/F.ZIP");
    EXPECT_EQ(v.verdict, SweepVerdict::NotChecked);
    EXPECT_EQ(a.host.scratchMade, a.host.scratchRemoved);
    EXPECT_TRUE(a.host.HasFile("/up/F.ZIP"));
  }
}

// The move itself acts on the real file system (held_file_test.cpp); the
// log says where each rejected file went, or that it stayed.
TEST(Sweep, QuarantineIsLoggedWithWhereTheFileWent) {
  Area a;
  FileVerdict v;
  v.verdict = SweepVerdict::Found;
  v.reason = "E.COM: Test-Sig FOUND";
  LogQuarantine(a.host, a.sweep, "/up/sub/EVIL.ZIP", "/bbs/bad/sub/EVIL~1.ZIP", "", v);
  v.verdict = SweepVerdict::Changed;
  v.reason = "replaced after it was checked; not moved";
  LogQuarantine(a.host, a.sweep, "/up/sub/BAD.ZIP", "", "left alone", v);
  EXPECT_NE(a.host.log.find("Quarantined by velmor-sweep, found : /up/sub/EVIL.ZIP, moved to /bbs/bad/sub/EVIL~1.ZIP; "
                            "E.COM: Test-Sig FOUND"),
            std::string::npos)
      << a.host.log;
  EXPECT_NE(a.host.log.find("Quarantined by velmor-sweep, changed : /up/sub/BAD.ZIP, left alone; replaced after it was "
                            "checked; not moved"),
            std::string::npos)
      << a.host.log;
  EXPECT_EQ(a.host.out, "");
}

TEST(Sweep, VerdictWordsRoundTrip) {
  for (int i = 0; i < kSweepVerdicts; ++i) {
    SweepVerdict back;
    ASSERT_TRUE(SweepVerdictFromWord(SweepVerdictWord(static_cast<SweepVerdict>(i)), &back));
    EXPECT_EQ(static_cast<int>(back), i);
  }
  SweepVerdict unused;
  EXPECT_FALSE(SweepVerdictFromWord("fine", &unused));
}

}  // namespace
}  // namespace velmor
