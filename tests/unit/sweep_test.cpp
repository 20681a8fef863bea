#include "sweep/sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "checks/checks.h"
#include "fake_host.h"
#include "sweep/report.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;
using velmor::testing::ProgramCall;

// ZIPPRG, ZIPCOMM and BANNER are set on purpose: with them an attempt to add a banner to an
// archive could show up among the commands. OLDEST makes June 1993 the border for the dates used
// below.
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
  // Uses EXPECT because gtest's fatal assertions cannot be used in a constructor.
  Area() {
    host.config = kConfig;
    for (const char* d : {"/up", "/up/sub", "/bbs/test", "/bbs/bad", "/bbs/misc", "/cfg"}) host.AddDir(d);
    host.cwd = "/cfg";
    EXPECT_EQ(LoadSweepSettings(host, PathStyle::Posix(), &sweep), 0);
  }
  // The unpacker leaves MEMBERS in its working directory and exits with
  // UNPACKCODE; the scanner exits with SCANCODE.
  void Tools(std::vector<std::pair<std::string, uint16_t>> members, int unpackCode, int scanCode) {
    // The callback holds a pointer to this Area, so the object must stay where it is while
    // programs run.
    host.onProgram = [this, members, unpackCode, scanCode](const ProgramCall& call) {
      // Both programs arrive here. The scanner's call is recognised by the marker file as its
      // first argument, and any other call counts as the unpacker.
      if (call.args[0].text == kMarkerFile) return scanCode;
      // The members land in the directory the program was started in, so unpacking in a wrong
      // place would show up in the snapshot.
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

// found, newest and oldest must match exactly, while reasonPart only has to occur in the reason;
// an empty one matches every reason.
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
      {"CUT.ZIP", fine, {}, 1, 0, "not unpacked completely", SweepVerdict::UnpackFailed, "completely", "", "", ""},
      // The unpacker's failure, not the file's: it is not checked.
      {"NOTRUN.ZIP", fine, {}, -1, 0, "", SweepVerdict::UnpackerFailed, "could not be started", "", "", ""},
      {"MISUSED.ZIP", fine, {}, 2, 0, "usage: velmor-unzip", SweepVerdict::UnpackerFailed, "usage", "", "", ""},
      {"KILLED.ZIP", fine, {}, 137, 0, "", SweepVerdict::UnpackerFailed, "", "", "", ""},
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
    // With no private folder no program may start, and the result is NotChecked, not a verdict on
    // the file.
    a.host.scratchFails = true;
    a.host.AddFile("/up/F.ZIP", PackDate(1995, 5, 5), 100);
    const FileVerdict v = CheckFileReadOnly(a.host, a.sweep, "/up/F.ZIP");
    EXPECT_EQ(v.verdict, SweepVerdict::NotChecked);
    EXPECT_TRUE(a.host.programs.empty());
  }
  {
    // TESTDIR is the area itself: nothing is made, unpacked or emptied there.
    Area a;
    // Changed after loading, so only this block has the work directory on top of the files being
    // checked.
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
    // The stop comes after the folder may have been made, so cleaning up must still happen.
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
  // Relies on the verdicts being numbered from 0 without gaps up to kSweepVerdicts. A verdict
  // without its own word, or sharing one, fails here.
  for (int i = 0; i < kSweepVerdicts; ++i) {
    SweepVerdict back;
    ASSERT_TRUE(SweepVerdictFromWord(SweepVerdictWord(static_cast<SweepVerdict>(i)), &back));
    EXPECT_EQ(static_cast<int>(back), i);
  }
  SweepVerdict unused;
  EXPECT_FALSE(SweepVerdictFromWord("fine", &unused));
}

// --- choosing what a sweep leaves out and moves -----------------------------

TEST(SweepQuarantine, ReasonWords) {
  const QuarantineReasons byDefault = DefaultQuarantineReasons();
  struct Row {
    const char* list;
    bool ok;
    std::vector<SweepVerdict> taken;
  };
  const std::vector<Row> rows = {
      {"found", true, {SweepVerdict::Found}},
      {"too-old,unknown-type", true, {SweepVerdict::TooOld, SweepVerdict::UnknownType}},
      {"all",
       true,
       {SweepVerdict::TooOld, SweepVerdict::UnknownType, SweepVerdict::Unwanted, SweepVerdict::UnpackFailed,
        SweepVerdict::Found}},
      {"unpack-failed,unwanted", true, {SweepVerdict::UnpackFailed, SweepVerdict::Unwanted}},
      {"", false, {}},
      {"found,", false, {}},
      {"too old", false, {}},
      {"scanner could not run", false, {}},
      {"FOUND", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.list);
    QuarantineReasons reasons;
    ASSERT_EQ(ParseQuarantineReasons(row.list, &reasons), row.ok);
    if (!row.ok) continue;
    for (int i = 0; i < kSweepVerdicts; ++i) {
      const auto v = static_cast<SweepVerdict>(i);
      const bool wanted = std::find(row.taken.begin(), row.taken.end(), v) != row.taken.end();
      EXPECT_EQ(reasons.Takes(v), wanted) << SweepVerdictWord(v);
    }
  }
  // By default only the harmful and the broken: never a file of an unknown
  // type (a BBS's own list) or an old one, never one that was not checked.
  for (int i = 0; i < kSweepVerdicts; ++i) {
    const auto v = static_cast<SweepVerdict>(i);
    EXPECT_EQ(byDefault.Takes(v), v == SweepVerdict::Found || v == SweepVerdict::UnpackFailed) << SweepVerdictWord(v);
    // Every refusal has its word, and nothing else has one.
    EXPECT_EQ(QuarantineWord(v)[0] != '\0', SweepRejected(v)) << SweepVerdictWord(v);
  }
  EXPECT_FALSE(QuarantineReasons().Any());
  EXPECT_TRUE(byDefault.Any());
}

TEST(SweepQuarantine, Excludes) {
  const std::vector<std::string> defaults(std::begin(kDefaultExcludes), std::end(kDefaultExcludes));
  struct Row {
    const char* relative;
    std::vector<std::string> patterns;
    bool excluded;
  };
  const std::vector<Row> rows = {
      {"FILES.BBS", defaults, true},
      {"games/files.bbs", defaults, true},
      {"games/Descript.Ion", defaults, true},
      {"games/FILES.ZIP", defaults, false},
      {"games/MYFILES.BBS", defaults, false},
      {"games/HIDE.TXT", {"*.txt"}, true},
      {"games/HIDE.TXT", {"hide.?xt"}, true},
      {"games/HIDE.TXT", {"games/*"}, true},
      {"games/deep/HIDE.TXT", {"games/*"}, false},
      {"games/deep/HIDE.TXT", {"games/*/*.TXT"}, true},
      {"HIDE.TXT", {"games/*"}, false},
      {"X1.ZIP", {"X[0-9].ZIP"}, true},
      {"XA.ZIP", {"X[0-9].ZIP"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    EXPECT_EQ(ExcludedFromSweep(row.relative, row.patterns), row.excluded);
  }
}

TEST(SweepQuarantine, ScannerOutageStopsAfterSoManyInARow) {
  ScannerOutage outage;
  // A file that never reached the scanner neither counts nor breaks the row.
  for (int i = 0; i + 1 < kScannerFailuresInARow; ++i) {
    EXPECT_FALSE(outage.Count(SweepVerdict::ScannerFailed));
    EXPECT_FALSE(outage.Count(SweepVerdict::UnknownType));
  }
  // One the scanner ran for starts the row again.
  EXPECT_FALSE(outage.Count(SweepVerdict::Accepted));
  for (int i = 0; i + 1 < kScannerFailuresInARow; ++i) EXPECT_FALSE(outage.Count(SweepVerdict::ScannerFailed));
  EXPECT_FALSE(outage.Count(SweepVerdict::Found));
  for (int i = 0; i + 1 < kScannerFailuresInARow; ++i) EXPECT_FALSE(outage.Count(SweepVerdict::ScannerFailed));
  EXPECT_TRUE(outage.Count(SweepVerdict::ScannerFailed));
}

// --- on a terminal ----------------------------------------------------------

TEST(SweepProgress, TimeLeftFromFilesAndBytes) {
  {
    // 76 small files of 200 done, the big ones all among them: the time the
    // files take each still counts, so the time left is far from 0.
    SweepPace pace;
    for (int i = 0; i < 76; ++i) pace.Add(2.0, i < 4 ? 50'000'000 : 1'000);
    const double left = pace.SecondsLeft(124, 124 * 1'000, 152.0);
    EXPECT_GT(left, 124 * 1.5);
    EXPECT_LT(left, 124 * 2.5);
  }
  {
    // Time grows with size: 1 s + 1 s a megabyte; ten 10 MB files are left.
    SweepPace pace;
    for (int i = 0; i < 20; ++i) pace.Add(1.0 + i, i * 1'000'000LL);
    EXPECT_NEAR(pace.SecondsLeft(10, 100'000'000, 210.0), 110.0, 1.0);
    // Two jobs did the same work in half the time: half of it is left.
    EXPECT_NEAR(pace.SecondsLeft(10, 100'000'000, 105.0), 55.0, 1.0);
  }
  {
    SweepPace pace;
    EXPECT_EQ(DurationText(pace.SecondsLeft(5, 500, 3.0)), "?");
    pace.Add(0, 100);  // done too fast to measure: still not "0:00:00"
    EXPECT_NE(DurationText(pace.SecondsLeft(5, 500, 0.0)), "0:00:00");
    EXPECT_EQ(pace.SecondsLeft(0, 0, 3.0), 0);
  }
  EXPECT_EQ(DurationText(3725), "1:02:05");
}

size_t TestColumns(const std::string& line) {
  size_t n = 0;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    n += byte < 0x80 ? 1 : (byte & 0xC0) == 0x80 ? 0 : 2;
  }
  return n;
}

TEST(SweepProgress, LineFitsTheWidthAndShowsNamesEscaped) {
  const std::string text = "[####....] 3/8 files";
  struct Row {
    std::string name;
    size_t width;
    std::string line;
  };
  const std::vector<Row> rows = {
      {"/bbs/files/A.ZIP", 80, text + " /bbs/files/A.ZIP"},
      {"/bbs/files/games/LONGNAME.ZIP", 40, text + " ...es/LONGNAME.ZIP"},
      {"/bbs/x/\x1b[31mRED\a\nFAKE.ZIP", 80, text + " /bbs/x/?[31mRED??FAKE.ZIP"},
      {"/bbs/x/\xc3\xa9t\xc3\xa9.ZIP", 80, text + " /bbs/x/\xc3\xa9t\xc3\xa9.ZIP"},
      {"/bbs/x/\xc3\xa9t\xc3\xa9.ZIP", 32, text + " ...t\xc3\xa9.ZIP"},
      {"/bbs/A.ZIP", 22, text},
      {"/bbs/A.ZIP", 10, "[####...."},
      {"", 80, text},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string line = FitProgressLine(text, row.name, row.width);
    EXPECT_EQ(line, row.line);
    EXPECT_LT(TestColumns(line), row.width);
    for (const char c : line) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
  }
}

// --- the report --resume reads ------------------------------------------------

Record SampleRecord(const std::string& path, SweepVerdict verdict, const std::string& reason) {
  Record r;
  r.path = path;
  r.size = 1234;
  r.mtime = "1996-03-04T12:00:00Z";
  r.sha256 = std::string(64, 'a');
  r.verdict.verdict = verdict;
  r.verdict.reason = reason;
  r.seconds = 0.25;
  return r;
}

std::vector<std::string> PathsOf(const std::vector<Record>& records) {
  std::vector<std::string> paths;
  for (const Record& r : records) paths.push_back(r.path);
  return paths;
}

TEST(SweepReport, RoundTripOfHostileFields) {
  std::vector<Record> written = {
      SampleRecord("/up/A.ZIP", SweepVerdict::Accepted, ""),
      SampleRecord("/up/with,comma \"quoted\".ZIP", SweepVerdict::TooOld, "dated 05.05.90, OLDEST 01.01.92"),
      SampleRecord("/up/line\nbreak\r.ZIP", SweepVerdict::Found, "x"),
      SampleRecord("/up/\x1b[31m\a.ZIP", SweepVerdict::UnpackFailed, "member \"a\\b\" is encrypted"),
  };
  written[2].movedTo = "/bad/line\nbreak\r~1.ZIP";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "jsonl" : "csv");
    std::string text = json ? "" : ReportHeader();
    for (const Record& r : written) text += ReportLine(r, json);
    const std::vector<Record> read = ParseReport(text, json);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(ReportLine(read[i], json), ReportLine(written[i], json));
    }
  }
}

// A killed run leaves its last record torn; the next run starts a line of
// its own after it. Only the torn record is lost, whatever it was torn in.
TEST(SweepReport, TornLineLosesOnlyItself) {
  const Record before = SampleRecord("/up/B.ZIP", SweepVerdict::Accepted, "");
  const Record torn = SampleRecord("/up/T.ZIP", SweepVerdict::TooOld, "dated 05.05.90, OLDEST 01.01.92");
  const Record after1 = SampleRecord("/up/C.ZIP", SweepVerdict::Accepted, "");
  const Record after2 = SampleRecord("/up/D \"q\".ZIP", SweepVerdict::TooOld, "dated 05.05.90, OLDEST 01.01.92");
  for (const bool json : {false, true}) {
    const std::string whole = ReportLine(torn, json);
    // Torn inside the quoted reason, after the comma in it, in the number,
    // and just before its line feed.
    const std::vector<size_t> cuts = {whole.find("dated") + 3, whole.find(", OLDEST") + 3, whole.find("1234") + 2,
                                      whole.size() - 2, 1};
    for (const size_t cut : cuts) {
      SCOPED_TRACE(std::string(json ? "jsonl" : "csv") + " cut at " + std::to_string(cut));
      const std::string text = (json ? "" : ReportHeader()) + ReportLine(before, json) + whole.substr(0, cut) + "\n" +
                               ReportLine(after1, json) + ReportLine(after2, json);
      EXPECT_EQ(PathsOf(ParseReport(text, json)), (std::vector<std::string>{before.path, after1.path, after2.path}));
    }
  }
}

// A report from before moved_to was a field is still read, by its header.
TEST(SweepReport, OlderReportWithoutMovedTo) {
  const std::string text =
      "path,size,mtime,sha256,verdict,reason,found,newest,oldest,seconds\n"
      "/up/A.ZIP,5,1996-03-04T12:00:00Z," +
      std::string(64, 'b') + ",accepted,,,1995-01-02,1995-01-02,0.100\n";
  const std::vector<Record> read = ParseReport(text, false);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].path, "/up/A.ZIP");
  EXPECT_EQ(read[0].verdict.verdict, SweepVerdict::Accepted);
  EXPECT_EQ(read[0].movedTo, "");
}

}  // namespace
}  // namespace velmor
