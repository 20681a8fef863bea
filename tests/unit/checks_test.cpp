/*
 * Exercises the upload checks against an in-memory host, from the date of the upload itself
 * through classification, unpacking, member dates and the virus scan to moving or clearing files.
 * Each test builds a fresh Fixture, sets a few settings and fake files, calls one check with the
 * Run, and then compares what the host recorded: console text in out, log text in log, started
 * programs in programs and shell commands in commands. The expected log lines carry one fixed time
 * stamp, so they can be compared as whole strings. Log text appears only after a test has opened
 * the log through the fixture.
 */
#include "checks/checks.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

// A run over the fake host with the backslash path style of the
// configuration's home system.
struct Fixture {
  explicit Fixture(PathStyle style = PathStyle::Backslash()) : host(style.separator), run(host, style) {
    run.upload.UploadPath = "D:\\UP\\FILE.ZIP";
    run.upload.UploadExt = ".ZIP";
  }
  // The host must stay declared before the run: members are initialised in declaration order, and
  // the run's constructor is handed this host.
  FakeHost host;
  velmor::Run run;
  // Opens the log and then forgets the events recorded so far, so that a test can demand an empty
  // event list and see only what the check itself did. Set up files before calling it.
  void OpenLogQuietly() {
    run.logFile = host.OpenAppend("velmor.log");
    host.events.clear();
  }
};

// --- Upload date --------------------------------------------------------

TEST(UploadDate, CutoffTable) {
  // The year decides first and the month only on a tie; the day never counts. With 01.06.93, a
  // file of 15.03.93 ties on year 93 and is too old because 3 is below 6, while 05.01.94 passes
  // because 94 is above 93, whatever its month. The year 2000 counts as 100, so it passes a 99
  // cut-off although its text shows 00.
  struct Case {
    const char* oldest;
    int y, m, d;
    int tooOld;
    const char* dateText;
  } cases[] = {
      {"01.06.93", 1993, 3, 15, 1, "15.03.93"},   // same year, earlier month
      {"01.06.93", 1993, 6, 1, 0, "01.06.93"},    // same month
      {"01.06.93", 1993, 6, 30, 0, "30.06.93"},   // same month, day not compared
      {"01.06.93", 1992, 12, 20, 1, "20.12.92"},  // earlier year
      {"01.06.93", 1994, 1, 5, 0, "05.01.94"},    // later year, earlier month
      {"01.01.92", 1991, 12, 31, 1, "31.12.91"},
      {"01.01.92", 1992, 1, 1, 0, "01.01.92"},
      {"01.06.93", 2000, 1, 5, 0, "05.01.00"},  // two-digit year: 2000 is 00
      {"31.12.99", 2000, 1, 1, 0, "01.01.00"},
      {"01.01.05", 2026, 12, 16, 0, "16.12.26"},   // a two-digit year is 19YY
      {"01.06.2005", 2005, 5, 31, 1, "31.05.05"},  // four digits: the full year
      {"01.06.2005", 2005, 6, 1, 0, "01.06.05"},
      {"01.06.2005", 1999, 12, 31, 1, "31.12.99"},
      {"01.01.2000", 2000, 1, 1, 0, "01.01.00"},
      {"01.01.1992", 1991, 12, 31, 1, "31.12.91"},  // the same cut-off as 01.01.92
      {"1.1.92", 1980, 1, 1, 0, "01.01.80"},        // one-digit fields: month and year 0
      {"01.-1.99", 1999, 12, 31, 1, "31.12.99"},    // a negative month compares above every month
      {"01.06.-9", 2107, 12, 31, 1, "31.12.07"},    // a negative year compares above every year
      {"01.06", 1980, 1, 1, 0, "01.01.80"},         // short text: the year piece is empty
      {"01.06.9", 1980, 1, 1, 0, "01.01.80"},       // a one-character year piece reads as 9
  };
  for (const Case& c : cases) {
    Fixture f;
    f.run.settings.OLDEST = c.oldest;
    f.host.AddFile(f.run.upload.UploadPath, PackDate(c.y, c.m, c.d));
    f.OpenLogQuietly();
    EXPECT_EQ(SummaryNumber(CheckUploadDate(f.run)), c.tooOld) << c.oldest << " " << c.dateText;
    // A log line must appear exactly when the upload is too old; an upload in range leaves the log
    // untouched.
    EXPECT_EQ(f.host.log.empty(), c.tooOld == 0) << c.oldest;
    // The date text is filled in for uploads in range as well, with the year cut to two digits.
    EXPECT_EQ(f.run.uploadDateText, c.dateText) << c.oldest;
  }
}

// The fields are cut at fixed positions, not at the dots: the month is the two characters from
// index 3, the year starts at index 6. In 1.1.92 the month piece is therefore ".9", which reads as
// 0, and nothing is left for the year. Four digits count from 1900, so 2005 gives 105, and 1850
// gives 0. Three digits are read as two: 200 gives 20.
TEST(UploadDate, ParseCutoffPositions) {
  struct Case {
    const char* text;
    int month, year;
  } cases[] = {
      {"01.06.93", 6, 93},  {"1.1.92", 0, 0},     {"01.06", 6, 0},      {"01.0", 0, 0},         {"", 0, 0},
      {"xx. 7. 9", 7, 9},   {"01.+6.93", 6, 93},  {"01.-1.93", -1, 93}, {"01.06.2005", 6, 105}, {"01.06.1992", 6, 92},
      {"01.06.1850", 6, 0}, {"01.06.200", 6, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCutoff(c.text).month, c.month) << c.text;
    EXPECT_EQ(ParseCutoff(c.text).year, c.year) << c.text;
  }
}

TEST(UploadDate, TooOldWritesOneLogLine) {
  Fixture f;
  f.run.settings.OLDEST = "01.06.93";
  f.host.AddFile(f.run.upload.UploadPath, PackDate(1993, 3, 15));
  f.OpenLogQuietly();
  EXPECT_EQ(CheckUploadDate(f.run), UploadAge::TooOld);
  // The console shows the full path, while the log line below names the file without its
  // directory.
  EXPECT_EQ(f.host.out, "searching D:\\UP\\FILE.ZIP\n");
  EXPECT_EQ(f.host.log, "! 05 Mar 14:07:09 VELMOR Archive too old : FILE.ZIP 15.03.93, skipping rest\r\n");
}

TEST(UploadDate, NotFound) {
  Fixture f;
  f.OpenLogQuietly();
  // A missing upload is not treated as too old: the check answers InRange, leaves the date text
  // empty and logs nothing.
  EXPECT_EQ(CheckUploadDate(f.run), UploadAge::InRange);
  EXPECT_EQ(f.host.out, "searching D:\\UP\\FILE.ZIP\n");
  EXPECT_EQ(f.run.uploadDateText, "");
  EXPECT_EQ(f.host.log, "");
}

TEST(UploadDate, WildcardsInTheNameFindNoOtherFile) {
  Fixture f(PathStyle::Posix());
  // The name is taken literally. If the star were expanded, abc.zip from 1985 would match and its
  // date would be stored as that of the upload.
  f.run.upload.UploadPath = "/up/a*.zip";
  f.host.AddFile("/up/abc.zip", PackDate(1985, 1, 1));
  EXPECT_EQ(CheckUploadDate(f.run), UploadAge::InRange);
  EXPECT_EQ(f.run.uploadDateText, "");
}

// --- Classification -----------------------------------------------------

TEST(Classify, PrecedenceAndWholeStrings) {
  struct Case {
    const char* ext;
    int result;
    int typeCode;
    int archiveFlag;
  } cases[] = {
      {".ZIP", 1, 2, 1},  // archive and unwanted: archive
      {".GIF", 1, 1, 0},  // graphics and archive: graphics
      {".MOD", 1, 3, 0},  // sound and other: sound
      {".COM", 1, 4, 0},  {".TXT", 1, 5, 0}, {".EXE", -1, 0, 0}, {".ZI", 0, 0, 0},
      {".ZIPX", 0, 0, 0}, {"ZIP", 0, 0, 0},  {".zip", 0, 0, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Several extensions sit in two groups on purpose, so the expected type shows which group
    // wins: .GIF is in A and V and comes out as type 1, .ZIP is in A and U and is accepted as type
    // 2. The archive flag follows the winning type, not membership, so .GIF leaves it at 0.
    f.run.groups.ForLetter('A')->entries = {".ZIP", ".GIF"};
    f.run.groups.ForLetter('V')->entries = {".GIF"};
    f.run.groups.ForLetter('S')->entries = {".MOD"};
    f.run.groups.ForLetter('D')->entries = {".MOD", ".TXT"};
    f.run.groups.ForLetter('E')->entries = {".COM"};
    f.run.groups.ForLetter('U')->entries = {".EXE", ".ZIP"};
    f.run.upload.UploadExt = c.ext;
    EXPECT_EQ(SummaryNumber(ClassifyUpload(f.run)), c.result) << c.ext;
    EXPECT_EQ(f.run.results.TypeCode, c.typeCode) << c.ext;
    EXPECT_EQ(f.run.results.ArchiveFlag, c.archiveFlag) << c.ext;
  }
}

TEST(Classify, NoGroupsMeansUnknown) {
  Fixture f;
  EXPECT_EQ(ClassifyUpload(f.run), UploadType::Unknown);
}

// --- Content dates ------------------------------------------------------

struct ScanFile {
  const char* name;
  int y, m, d;
  uint32_t size;
};

// Copies of what a scan leaves behind, needed because the fixture that owns the run and the log is
// gone when Scan returns.
struct ScanOutcome {
  MemberAge result;
  FileStat newest, oldest;
  std::string log;
};

// Runs one date scan over a test directory holding just the given files. The default cut-off is
// June 1993, so a member from May 1993 is too old and one from July 1993 is not.
ScanOutcome Scan(const std::vector<ScanFile>& files, const char* oldest = "01.06.93") {
  Fixture f;
  f.run.settings.TESTDIR = "\\T";
  f.run.settings.OLDEST = oldest;
  f.host.AddDir("\\T");
  for (const ScanFile& s : files) f.host.AddFile(std::string("\\T\\") + s.name, PackDate(s.y, s.m, s.d), s.size);
  f.OpenLogQuietly();
  ScanOutcome o;
  o.result = ScanArchiveDates(f.run);
  o.newest = f.run.newestFile;
  o.oldest = f.run.oldestFile;
  o.log = f.host.log;
  return o;
}

TEST(ContentDates, ThreeFileTieKeepsTheFirst) {
  const ScanOutcome o = Scan({{"A", 1993, 2, 1, 10}, {"B", 1994, 7, 15, 20}, {"C", 1994, 7, 15, 30}});
  EXPECT_EQ(o.newest.name, "B");
  // The key is year, month and day as decimal digits, 94 * 10000 + 7 * 100 + 15, so comparing keys
  // compares dates. B and C share this key, and the later one must not replace the earlier.
  EXPECT_EQ(o.newest.dateKey, 940715u);
  EXPECT_EQ(o.oldest.name, "A");
  EXPECT_EQ(o.oldest.size, 10u);
  EXPECT_EQ(o.result, MemberAge::TooOld);  // A is older than June 1993
}

TEST(ContentDates, NewestThenOlder) {
  const ScanOutcome o = Scan({{"A", 1994, 7, 15, 1}, {"B", 1993, 7, 1, 2}});
  EXPECT_EQ(o.newest.name, "A");
  EXPECT_EQ(o.oldest.name, "B");
  EXPECT_EQ(o.result, MemberAge::InRange);
  EXPECT_EQ(o.log, "");
}

TEST(ContentDates, OneOldFile) {
  const ScanOutcome o = Scan({{"OLD.TXT", 1993, 5, 15, 7}});
  EXPECT_EQ(o.result, MemberAge::TooOld);
  // A single member fills both records, since it is the newest and the oldest at once.
  EXPECT_EQ(o.newest.name, "OLD.TXT");
  EXPECT_EQ(o.oldest.name, "OLD.TXT");
  EXPECT_EQ(o.newest.day, 15u);
  EXPECT_EQ(o.newest.month, 5u);
  EXPECT_EQ(o.newest.year, 93u);
  EXPECT_EQ(o.log, "! 05 Mar 14:07:09 VELMOR Archive contains old file : OLD.TXT 15.05.93\r\n");
}

TEST(ContentDates, TwoOldFilesInSearchOrderAndTheWalkGoesOn) {
  // B.TXT is added first but A.TXT is logged first: the order follows the host's search, not the
  // list. C.TXT comes after both old files and must still become the newest, which fails if the
  // walk stops at the first old one.
  const ScanOutcome o = Scan({{"B.TXT", 1990, 1, 2, 1}, {"A.TXT", 1991, 3, 4, 1}, {"C.TXT", 2000, 1, 5, 1}});
  EXPECT_EQ(o.result, MemberAge::TooOld);
  EXPECT_EQ(o.log,
            "! 05 Mar 14:07:09 VELMOR Archive contains old file : A.TXT 04.03.91\r\n"
            "! 05 Mar 14:07:09 VELMOR Archive contains old file : B.TXT 02.01.90\r\n");
  EXPECT_EQ(o.newest.name, "C.TXT");
  // Years in the records count from 1900, so 2000 is 100 and sorts above 99.
  EXPECT_EQ(o.newest.year, 100u);
}

TEST(ContentDates, TheHelpersLayerFilesAreNoMembers) {
  // The upload whole and what its layers held lie beside the members for
  // the scan; their dates (an old one here) say nothing of the members.
  const ScanOutcome o = Scan({{"~velmor-layer.1.P.TXT", 1980, 1, 1, 5},
                              {"~velmor-layer.upload.UP.ZIP", 2030, 1, 1, 9},
                              {"P.TXT.LZ", 1994, 7, 15, 3}});
  EXPECT_EQ(o.result, MemberAge::InRange);
  EXPECT_EQ(o.log, "");
  EXPECT_EQ(o.newest.name, "P.TXT.LZ");
  EXPECT_EQ(o.oldest.name, "P.TXT.LZ");
  // Only layer files: no member, the records stay empty.
  const ScanOutcome none = Scan({{"~velmor-layer.1.X", 1980, 1, 1, 5}});
  EXPECT_EQ(none.newest.name, "");
  EXPECT_EQ(none.result, MemberAge::InRange);
}

TEST(ContentDates, LongNamesAreKeptWhole) {
  const ScanOutcome o = Scan({{"a-very-long-unpacked-name.txt", 1995, 1, 1, 1}});
  EXPECT_EQ(o.newest.name, "a-very-long-unpacked-name.txt");
}

TEST(ContentDates, EmptyDirectoryAndOnlySubdirectory) {
  // A subdirectory is no member: with or without one, the records stay empty and the directory
  // counts as having no files.
  for (bool withSubdir : {false, true}) {
    Fixture f;
    f.run.settings.TESTDIR = "\\T";
    f.host.AddDir("\\T");
    if (withSubdir) f.host.AddDir("\\T\\SUB");
    EXPECT_EQ(ScanArchiveDates(f.run), MemberAge::InRange);
    EXPECT_EQ(f.run.newestFile.name, "");
    EXPECT_EQ(f.run.newestFile.dateKey, 0u);
    EXPECT_EQ(TestDirHasFiles(f.run), 0);
  }
}

TEST(ContentDates, TestDirHasFiles) {
  Fixture f;
  f.run.settings.TESTDIR = "\\T";
  f.host.AddFile("\\T\\X", 0);
  EXPECT_EQ(TestDirHasFiles(f.run), 1);
}

// --- Unpacking ----------------------------------------------------------

TEST(Unpack, DefaultSettingsVectorAndLogLines) {
  Fixture f;
  f.host.AddDir(f.run.settings.TESTDIR);
  f.OpenLogQuietly();
  EXPECT_EQ(UnpackArchive(f.run, f.run.upload.UploadPath), UnpackOutcome::Unpacked);
  ASSERT_EQ(f.host.programs.size(), 1u);
  const auto& call = f.host.programs[0];
  EXPECT_EQ(call.path, "F:\\PACKER\\UNZIP.EXE");
  ASSERT_EQ(call.args.size(), 3u);
  // The options travel as one argument of kind Setting, blanks included, and the upload path as a
  // separate Word. The log line shows those two but leaves out the blank first argument.
  EXPECT_EQ(call.args[0].text, " ");
  EXPECT_EQ(call.args[1].text, "-x -o -j");
  EXPECT_EQ(call.args[1].kind, ProgramArg::Kind::Setting);
  EXPECT_EQ(call.args[2].text, "D:\\UP\\FILE.ZIP");
  EXPECT_EQ(call.args[2].kind, ProgramArg::Kind::Word);
  EXPECT_EQ(call.cwd, "\\watcom\\src\\velmor\\test");
  EXPECT_EQ(f.host.log,
            ": 05 Mar 14:07:09 VELMOR Spawning UNPACK F:\\PACKER\\UNZIP.EXE -x -o -j D:\\UP\\FILE.ZIP\r\n"
            ": 05 Mar 14:07:09 VELMOR Return from UNPACK, ExitLevel (000)\r\n");
  EXPECT_EQ(f.run.results.DateResult, MemberAge::InRange);
}

TEST(Unpack, TableOfExtensions) {
  struct Case {
    const char* ext;
    const char* program;
    const char* args;
  } cases[] = {
      {".ARJ", "/pk/unarj", "x"}, {".ZIP", "/pk/unzip", "-o"}, {".LZH", "/pk/lha", "e /o "},
      {".ZOO", "/pk/zoo", "xO"},  {".ARC", "/pk/arc", "eo"},
  };
  for (const Case& c : cases) {
    Fixture f(PathStyle::Posix());
    // The program path is ARCHIVERPATH followed directly by the program name, so the setting needs
    // its trailing separator. For .LZH and .ARC only the program is set here; their expected
    // options, including the trailing blank of "e /o ", are the defaults of Settings.
    Settings& s = f.run.settings;
    s.ARCHIVERPATH = "/pk/";
    s.UNARJPRG = "unarj", s.UNARJPARA = "x";
    s.UNZIPPRG = "unzip", s.UNZIPPARA = "-o";
    s.UNLZHPRG = "lha";
    s.UNZOOPRG = "zoo", s.UNZOOPARA = "xO";
    s.UNARCPRG = "arc";
    f.run.upload.UploadExt = c.ext;
    f.run.upload.UploadPath = "/up/f";
    UnpackArchive(f.run, f.run.upload.UploadPath);
    ASSERT_EQ(f.host.programs.size(), 1u) << c.ext;
    EXPECT_EQ(f.host.programs[0].path, c.program);
    EXPECT_EQ(f.host.programs[0].args[1].text, c.args);
    EXPECT_EQ(f.run.unpackerPath, c.program);
  }
}

TEST(Unpack, ArchiveWithoutUnpacker) {
  Fixture f;
  f.run.upload.UploadExt = ".RAR";
  f.OpenLogQuietly();
  // An extension with no matching unpacker fails before anything is started, so even with the log
  // open there is no Spawning line.
  EXPECT_EQ(UnpackArchive(f.run, f.run.upload.UploadPath), UnpackOutcome::Failed);
  EXPECT_TRUE(f.host.programs.empty());
  EXPECT_TRUE(f.host.events.empty());
  EXPECT_EQ(f.host.log, "");
}

TEST(Unpack, ExitCodes) {
  struct Case {
    int exitCode;
    bool oldFile;
    // These are the summary numbers: 0 for unpacked, 1 for a failed unpacker and 999 for an
    // unpacked archive with an old member. In the last row the program exits with 0, but OLD.TXT
    // from January 1990 sets the date result to 1 and turns the outcome into 999.
    int result;
    int dateResult;
    const char* returnLine;
  } cases[] = {
      {3, false, 1, 0, "Return from UNPACK, ExitLevel (003)"},
      {-1, false, 1, 0, "Return from UNPACK, ExitLevel (-01)"},
      {0, false, 0, 0, "Return from UNPACK, ExitLevel (000)"},
      {0, true, 999, 1, "Return from UNPACK, ExitLevel (000)"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.run.settings.TESTDIR = "\\T";
    f.run.settings.OLDEST = "01.06.93";
    f.host.AddDir("\\T");
    // The fake program unpacks nothing, so the old member is put in the test directory beforehand.
    if (c.oldFile) f.host.AddFile("\\T\\OLD.TXT", PackDate(1990, 1, 1), 5);
    f.host.onProgram = [&](const testing::ProgramCall&) { return c.exitCode; };
    f.OpenLogQuietly();
    EXPECT_EQ(SummaryNumber(UnpackArchive(f.run, f.run.upload.UploadPath)), c.result) << c.exitCode;
    EXPECT_EQ(SummaryNumber(f.run.results.DateResult), c.dateResult);
    EXPECT_NE(f.host.log.find(c.returnLine), std::string::npos) << f.host.log;
    EXPECT_EQ(f.host.log.find("old file") != std::string::npos, c.oldFile);
  }
}

TEST(Unpack, LeadingDashUploadIsPassedAsAPath) {
  Fixture f(PathStyle::Posix());
  f.run.upload.UploadPath = "-d.zip";
  UnpackArchive(f.run, f.run.upload.UploadPath);
  ASSERT_EQ(f.host.programs.size(), 1u);
  // The prefix keeps the unpacker from reading a name that begins with a dash as an option.
  EXPECT_EQ(f.host.programs[0].args[2].text, "./-d.zip");
}

// --- Virus scan ---------------------------------------------------------

TEST(VirusScan, VectorLogLinesAndMarkerFile) {
  Fixture f;
  f.host.AddDir(f.run.settings.TESTDIR);
  f.OpenLogQuietly();
  f.host.onProgram = [](const testing::ProgramCall&) { return 1; };
  // The scanner's exit code is handed back unchanged.
  EXPECT_EQ(RunVirusScan(f.run), 1);
  ASSERT_EQ(f.host.programs.size(), 1u);
  const auto& call = f.host.programs[0];
  EXPECT_EQ(call.path, "F:\\MAX\\OS2SCAN.EXE");
  EXPECT_EQ(call.args[0].text, "TEST.DAT");
  EXPECT_EQ(call.args[1].text, "/NOEXPIRE /NOPAUSE /a /d");
  EXPECT_EQ(call.args[1].kind, ProgramArg::Kind::Setting);
  // With the backslash style the target has a drive in front of TESTDIR, while the marker file is
  // created under TESTDIR as it stands. The Posix target in the next test has no drive.
  EXPECT_EQ(call.args[2].text, "E:\\watcom\\src\\velmor\\test\\*.*");
  EXPECT_EQ(call.args[2].kind, ProgramArg::Kind::Word);
  EXPECT_TRUE(f.host.HasFile("\\watcom\\src\\velmor\\test\\TEST.DAT"));
  EXPECT_EQ(f.host.log,
            ": 05 Mar 14:07:09 VELMOR Spawning SCAN /NOEXPIRE /NOPAUSE /a /d E:\\watcom\\src\\velmor\\test\\*.*\r\n"
            ": 05 Mar 14:07:09 VELMOR Return from SCAN, ExitLevel (001)\r\n");
}

TEST(VirusScan, PosixTargetAndExistingMarkerKept) {
  Fixture f(PathStyle::Posix());
  f.run.settings.TESTDIR = "/bbs/test";
  f.run.settings.VIRPRG = "/bin/scan";
  f.host.AddDir("/bbs/test");
  // The odd size serves as a fingerprint: had the marker been created anew, it would no longer be
  // 1234 bytes.
  f.host.AddFile("/bbs/test/TEST.DAT", 77, 1234);
  RunVirusScan(f.run);
  EXPECT_EQ(f.host.programs[0].args[2].text, "/bbs/test/*.*");
  DirEntry e;
  ASSERT_TRUE(f.host.FindFile("/bbs/test/TEST.DAT", &e));
  EXPECT_EQ(e.size, 1234u);
}

// --- Housekeeping -------------------------------------------------------

TEST(Housekeeping, MoveToBadDirEchoesAndRunsThreeCommands) {
  for (bool logOpen : {true, false}) {
    Fixture f(PathStyle::Posix());
    // The blank and the quotes in the name test the quoting: the whole path is wrapped in quotes
    // and each inner quote is doubled.
    f.run.upload.UploadPath = "/up/my \"best\".zip";
    f.run.settings.BADDIR = "/bbs/bad";
    f.host.AddDir("/up");
    f.host.AddDir("/bbs/bad");
    f.host.AddFile("/up/my \"best\".zip", 1, 10);
    if (logOpen) f.OpenLogQuietly();
    EXPECT_TRUE(MoveToBadDir(f.run));
    // The order matters: the attributes are cleared first so that a read-only, system or hidden
    // upload can be copied and deleted, and the delete comes last so that the upload exists until
    // its copy does.
    const std::vector<std::string> expected = {
        "attrib \"/up/my \"\"best\"\".zip\" -r -s -h",
        "copy \"/up/my \"\"best\"\".zip\" /bbs/bad",
        "del \"/up/my \"\"best\"\".zip\"",
    };
    EXPECT_EQ(f.host.commands, expected);
    // With the log open, each command is echoed there without a time stamp; with it closed, the
    // same commands run and nothing is echoed, not even to the console.
    EXPECT_EQ(f.host.log, logOpen ? expected[0] + "\r\n" + expected[1] + "\r\n" + expected[2] + "\r\n" : "");
    EXPECT_TRUE(f.host.HasFile("/bbs/bad/my \"best\".zip"));
    EXPECT_FALSE(f.host.HasFile("/up/my \"best\".zip"));
    EXPECT_EQ(f.host.out, "");
  }
}

// The delete may run only once the copy is known to have arrived. A status of 0 is not enough, as
// the second row shows: the file must also be found in the bad directory.
TEST(Housekeeping, FailedCopyKeepsTheUpload) {
  struct Case {
    const char* what;
    bool badDirExists;
    int copyStatus;  // -2: carried out on the in-memory tree
  } cases[] = {
      {"interpreter says no", true, 1},
      {"status 0 but nothing arrived", true, 0},
      {"no bad directory", false, -2},
  };
  for (const Case& c : cases) {
    Fixture f(PathStyle::Posix());
    f.run.upload.UploadPath = "/up/a.zip";
    f.run.settings.BADDIR = "/bbs/bad";
    f.host.AddFile("/up/a.zip", 1, 10);
    if (c.badDirExists) f.host.AddDir("/bbs/bad");
    if (c.copyStatus != -2) {
      // Only the copy is overridden, and it then moves no data whatever status it returns; other
      // commands still act on the in-memory tree.
      f.host.onCommand = [&](const std::string& text) {
        return text.rfind("copy", 0) == 0 ? c.copyStatus : f.host.InterpretCommand(text);
      };
    }
    f.OpenLogQuietly();
    EXPECT_FALSE(MoveToBadDir(f.run)) << c.what;
    EXPECT_TRUE(f.host.HasFile("/up/a.zip")) << c.what;
    // Without a bad directory the copy is not even tried: it would create a
    // file of that name instead.
    const std::string copy = c.badDirExists ? "copy \"/up/a.zip\" /bbs/bad\r\n" : "";
    // The count proves that no delete was issued: attrib and copy when the directory exists,
    // attrib alone when it does not.
    ASSERT_EQ(f.host.commands.size(), c.badDirExists ? 2u : 1u) << c.what;
    EXPECT_EQ(f.host.out, "cannot move /up/a.zip to /bbs/bad, upload left in place\n");
    EXPECT_EQ(f.host.log, "attrib \"/up/a.zip\" -r -s -h\r\n" + copy +
                              "! 05 Mar 14:07:09 VELMOR Move to bad dir failed, upload left in place : /up/a.zip\r\n");
  }
}

TEST(Housekeeping, BadDirThatIsAFileIsNeverWrittenOver) {
  Fixture f(PathStyle::Posix());
  f.run.upload.UploadPath = "/up/a.zip";
  f.run.settings.BADDIR = "/bbs/bad";
  f.host.AddDir("/up");
  f.host.AddDir("/bbs");
  f.host.AddFile("/up/a.zip", 1, 10);
  f.host.AddFile("/bbs/bad", 2, 3);
  EXPECT_FALSE(MoveToBadDir(f.run));
  EXPECT_EQ(f.host.commands, (std::vector<std::string>{"attrib \"/up/a.zip\" -r -s -h"}));
  DirEntry e;
  ASSERT_TRUE(f.host.FindFile("/bbs/bad", &e));
  // The size of 3 shows the existing file was kept; a copy of the upload would have made it 10.
  EXPECT_EQ(e.size, 3u);
  EXPECT_TRUE(f.host.HasFile("/up/a.zip"));
  EXPECT_EQ(f.host.out, "cannot move /up/a.zip to /bbs/bad, upload left in place\n");
}

TEST(Housekeeping, CleanTestDir) {
  for (bool logOpen : {true, false}) {
    Fixture f;
    f.run.settings.TESTDIR = "T";
    if (logOpen) f.OpenLogQuietly();
    CleanTestDir(f.run);
    EXPECT_EQ(f.host.out, "cleaning up test dir\n");
    EXPECT_EQ(f.host.commands, (std::vector<std::string>{"ATTRIB T\\*.* -r -s -h", "DEL T\\*.* /N"}));
    // Unlike the move to the bad directory, the cleaning commands are not echoed to the log, even
    // when it is open.
    EXPECT_EQ(f.host.log, "");
  }
}

}  // namespace
}  // namespace velmor
