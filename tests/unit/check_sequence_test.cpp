#include <gtest/gtest.h>

#include <functional>

#include "checks/checks.h"
#include "fake_host.h"
#include "run/frame.h"
#include "run/tester.h"

namespace velmor {
namespace {

using velmor::testing::FakeFile;
using velmor::testing::FakeHost;
using velmor::testing::ProgramCall;

// Tests change a setting by appending a line, since a later line replaces an earlier one. Dates
// read day, month, year, so OLDEST is 1 June 1993. RAR is listed as an archive type but has no
// unpacker here, which some rows below rely on.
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
    "BANNER <banner.txt\n"
    "EXTENSIONGROUP A\nZIP\nARJ\nRAR\nEND\n"
    "EXTENSIONGROUP V\nGIF\nEND\n"
    "EXTENSIONGROUP U\nEXE\nEND\n";

// A BBS on the fake host: an upload area, test, bad and misc directories.
struct Bbs {
  // Creates only the four directories that every check needs. The screen is cleared so that
  // comparisons of the output start with the run itself.
  Bbs() {
    host.config = kConfig;
    for (const char* d : {"/up", "/bbs/test", "/bbs/bad", "/bbs/misc"}) host.AddDir(d);
    host.out.clear();
  }
  // Puts a file of 100 bytes into the upload area and checks it. RunFrame takes the path in three
  // parts: the directory with its separator, the name, and the extension with its dot. The result
  // is 0 for rejected uploads as well as accepted ones, so tests must look elsewhere for the
  // verdict. The default date is later than OLDEST.
  int Check(const std::string& name, const std::string& ext, uint16_t date = PackDate(1995, 5, 5)) {
    host.AddFile("/up/" + name + ext, date, 100);
    return RunFrame(host, {"/up/", name, ext});
  }
  // The events from the first directory lock on, without log opening.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const std::string& e : host.events) {
      // rfind with position 0 can only match at the start, so this is a test for a prefix.
      if (e.rfind("open-log", 0) != 0) out.push_back(e);
    }
    return out;
  }
  // If the summary was never printed, find gives npos and substr throws, so the test fails instead
  // of comparing an empty text.
  std::string Summary() const { return host.out.substr(host.out.find("ARC Date")); }
  FakeHost host;
};

// An unpacker that leaves FILES in the test directory and exits with CODE.
std::function<int(const ProgramCall&)> Unpacker(FakeHost& host, std::vector<std::pair<std::string, uint16_t>> files,
                                                int code, int scanCode = 0) {
  // The host is held by reference and must outlive the returned function, while the list of files
  // is copied because the parameter is gone by the time of the call.
  return [&host, files, code, scanCode](const ProgramCall& call) {
    // One function answers for both programs. The scanner is told from the unpacker by its first
    // argument, the marker TEST.DAT, and leaves no files.
    if (call.args[0].text == "TEST.DAT") return scanCode;
    for (const auto& [name, date] : files) host.AddFile("/bbs/test/" + name, date, 42);
    return code;
  };
}

// Pins the complete screen output and order of events for the plain case. Both inner files are
// dated after OLDEST, so neither counts as old, and the two differ so that newest and oldest
// cannot be confused.
TEST(CheckSequence, CleanZipUpload) {
  Bbs b;
  b.host.onProgram = Unpacker(b.host, {{"README.TXT", PackDate(1995, 1, 2)}, {"OLDER.TXT", PackDate(1994, 3, 4)}}, 0);
  EXPECT_EQ(b.Check("file", ".zip"), 0);
  EXPECT_EQ(b.host.out,
            "/pk/\n"
            "Video/Grphx Files\n"
            "unwanted Files\n"
            "cfg file read successfully\n"
            "searching /up/file.zip\n"
            "cleaning up test dir\n"
            "ARC Date    = 0\n"
            "ARC  Result = 0\n"
            "Date Result = 0\n"
            "Scan Result = 0\n"
            "Type Result = 1\n"
            "newest file =      README.TXT date = 02.01.95  size = 42\n"
            "oldest file =       OLDER.TXT date = 04.03.94  size = 42\n"
            "adding comment...\n");
  // The lock is taken before TESTDIR is entered and given up only after it has been emptied, so no
  // other run can meet these files. The marker is created after unpacking and before the scan. The
  // comment and the verdict files need only the upload and MISCPATH, and follow after the unlock.
  EXPECT_EQ(b.Events(), (std::vector<std::string>{
                            "lock /bbs/test",
                            "chdir /bbs/test",
                            "chdir /bbs/test",
                            "program /pk/UNZIP.EXE [ ] [-x -o -j] [/up/file.zip]",
                            "chdir /bbs/test",
                            "touch TEST.DAT",
                            "program /av/scan [TEST.DAT] [-q] [/bbs/test/*.*]",
                            "command ATTRIB /bbs/test/*.* -r -s -h",
                            "command DEL /bbs/test/*.* /N",
                            "unlock /bbs/test",
                            "command /pk/zip \"/up/file.zip\" -z <banner.txt",
                            "create /bbs/misc/FILE_OK.BBS",
                            "remove /bbs/misc/FILE_BAD.BBS",
                        }));
}

TEST(CheckSequence, FilesLeftInTheTestDirAreNotTheUploads) {
  Bbs b;
  // Left by a run that was killed during its scan.
  b.host.AddFile("/bbs/test/VIRUS.COM", PackDate(1995, 1, 1), 7);
  // This scanner finds something only if the leftover is still there, so a scan result of 0 shows
  // that it was removed before the upload was unpacked.
  b.host.onProgram = [&b](const ProgramCall& call) {
    if (call.args[0].text == "TEST.DAT") return b.host.HasFile("/bbs/test/VIRUS.COM") ? 3 : 0;
    b.host.AddFile("/bbs/test/README.TXT", PackDate(1995, 1, 2), 42);
    return 0;
  };
  EXPECT_EQ(b.Check("file", ".zip"), 0);
  EXPECT_NE(b.Summary().find("Scan Result = 0\n"), std::string::npos) << b.Summary();
  const std::vector<std::string> events = b.Events();
  // Must stop the test here, because begin() + 5 below would run past the end of a shorter list.
  ASSERT_GE(events.size(), 5u);
  // The directory is entered again after cleaning, and only then does unpacking begin.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 5),
            (std::vector<std::string>{"lock /bbs/test", "chdir /bbs/test", "command ATTRIB /bbs/test/*.* -r -s -h",
                                      "command DEL /bbs/test/*.* /N", "chdir /bbs/test"}));
  EXPECT_TRUE(b.host.HasFile("/up/file.zip"));
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), 1u);
}

// Which row of the decision chain each outcome takes, by the commands run.
TEST(CheckSequence, DecisionRows) {
  struct Case {
    const char* what;
    const char* name;
    const char* ext;
    uint16_t date;
    std::vector<std::pair<std::string, uint16_t>> unpacked;
    int unpackCode;
    int scanCode;
    std::vector<std::string> commands;  // command lines, in order
    const char* summary5;               // the first five summary lines
    bool movedToBad;
    const char* verdictFile;  // created, or "" for none
  };
  const std::string mv = "attrib \"/up/F.X\" -r -s -h|copy \"/up/F.X\" /bbs/bad|del \"/up/F.X\"";
  const std::vector<Case> cases = {
      {"unwanted extension",
       "f",
       ".exe",
       PackDate(1995, 1, 1),
       {},
       0,
       0,
       {"attrib \"/up/f.exe\" -r -s -h", "copy \"/up/f.exe\" /bbs/bad", "del \"/up/f.exe\""},
       "0 0 0 0 -1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"unknown type, also too old",
       "f",
       ".xyz",
       PackDate(1990, 1, 1),
       {},
       0,
       0,
       {"attrib \"/up/f.xyz\" -r -s -h", "copy \"/up/f.xyz\" /bbs/bad", "del \"/up/f.xyz\""},
       "1 0 0 0 0",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"archive too old by its own date",
       "f",
       ".zip",
       PackDate(1993, 5, 31),
       {},
       0,
       0,
       {"attrib \"/up/f.zip\" -r -s -h", "copy \"/up/f.zip\" /bbs/bad", "del \"/up/f.zip\""},
       "1 0 0 0 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"unpacker fails and leaves nothing",
       "f",
       ".zip",
       PackDate(1995, 1, 1),
       {},
       2,
       0,
       {"attrib \"/up/f.zip\" -r -s -h", "copy \"/up/f.zip\" /bbs/bad", "del \"/up/f.zip\""},
       "0 1 0 0 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"unpacker fails and leaves files",
       "f",
       ".zip",
       PackDate(1995, 1, 1),
       {{"PART.TXT", PackDate(1995, 1, 1)}},
       2,
       0,
       {"attrib \"/up/f.zip\" -r -s -h", "copy \"/up/f.zip\" /bbs/bad", "del \"/up/f.zip\"",
        "ATTRIB /bbs/test/*.* -r -s -h", "DEL /bbs/test/*.* /N"},
       "0 1 0 0 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"archive without unpacker",
       "f",
       ".rar",
       PackDate(1995, 1, 1),
       {},
       0,
       0,
       {"attrib \"/up/f.rar\" -r -s -h", "copy \"/up/f.rar\" /bbs/bad", "del \"/up/f.rar\""},
       "0 1 0 0 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"one old file inside: cleaned before the move",
       "f",
       ".zip",
       PackDate(1995, 1, 1),
       {{"OLD.TXT", PackDate(1990, 1, 1)}, {"NEW.TXT", PackDate(1995, 1, 1)}},
       0,
       0,
       {"ATTRIB /bbs/test/*.* -r -s -h", "DEL /bbs/test/*.* /N", "attrib \"/up/f.zip\" -r -s -h",
        "copy \"/up/f.zip\" /bbs/bad", "del \"/up/f.zip\""},
       "0 0 1 0 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
      {"clean ARJ: no comment",
       "f",
       ".arj",
       PackDate(1995, 1, 1),
       {},
       0,
       0,
       {"ATTRIB /bbs/test/*.* -r -s -h", "DEL /bbs/test/*.* /N"},
       "0 0 0 0 1",
       false,
       "/bbs/misc/FILE_OK.BBS"},
      {"graphics: copied and scanned",
       "pic",
       ".gif",
       PackDate(1995, 1, 1),
       {},
       0,
       0,
       {"COPY \"/up/pic.gif\" /bbs/test", "ATTRIB /bbs/test/*.* -r -s -h", "DEL /bbs/test/*.* /N"},
       "0 0 0 0 1",
       false,
       "/bbs/misc/FILE_OK.BBS"},
      {"scanner cannot run: moved after cleaning",
       "f",
       ".zip",
       PackDate(1995, 1, 1),
       {},
       0,
       3,
       {"ATTRIB /bbs/test/*.* -r -s -h", "DEL /bbs/test/*.* /N", "attrib \"/up/f.zip\" -r -s -h",
        "copy \"/up/f.zip\" /bbs/bad", "del \"/up/f.zip\""},
       "0 0 0 3 1",
       true,
       "/bbs/misc/FILE_BAD.BBS"},
  };
  for (const Case& c : cases) {
    Bbs b;
    b.host.onProgram = Unpacker(b.host, c.unpacked, c.unpackCode, c.scanCode);
    b.host.AddFile("/bbs/misc/FILE_OK.BBS", 0);
    b.host.AddFile("/bbs/misc/FILE_BAD.BBS", 0);
    EXPECT_EQ(b.Check(c.name, c.ext, c.date), 0) << c.what;
    EXPECT_EQ(b.host.commands, c.commands) << c.what;
    int v[5];
    ASSERT_EQ(std::sscanf(b.Summary().c_str(),
                          "ARC Date    = %d\nARC  Result = %d\nDate Result = %d\nScan Result = %d\nType Result = %d",
                          &v[0], &v[1], &v[2], &v[3], &v[4]),
              5);
    EXPECT_EQ(std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " +
                  std::to_string(v[3]) + " " + std::to_string(v[4]),
              c.summary5)
        << c.what;
    const std::string upload = "/up/" + std::string(c.name) + c.ext;
    EXPECT_EQ(b.host.HasFile(upload), !c.movedToBad) << c.what;
    EXPECT_EQ(b.host.HasFile("/bbs/bad/" + std::string(c.name) + c.ext), c.movedToBad) << c.what;
    EXPECT_EQ(b.host.out.find("adding comment") != std::string::npos, false) << c.what;
    if (*c.verdictFile != '\0') {
      EXPECT_EQ(b.host.created.count(c.verdictFile), 1u) << c.what;
    } else {
      EXPECT_TRUE(b.host.created.empty()) << c.what;
      EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_OK.BBS")) << c.what;
      EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_BAD.BBS")) << c.what;
    }
  }
}

// A GIF is copied into TESTDIR and not unpacked, so no file is dated. The summary still prints
// both lines, with blanks for the name and zeros for date and size.
TEST(CheckSequence, NewestAndOldestStayEmptyWithoutUnpacking) {
  Bbs b;
  b.Check("pic", ".gif");
  EXPECT_NE(b.host.out.find("newest file =                 date = 00.00.00  size = 0\n"
                            "oldest file =                 date = 00.00.00  size = 0\n"),
            std::string::npos);
}

TEST(CheckSequence, FailedCopyIntoTestDirIsAFailedUnpacking) {
  for (int copyStatus : {1, 0}) {  // refused, or "done" but nothing arrived
    Bbs b;
    b.host.onCommand = [&](const std::string& text) {
      // The match is case sensitive on purpose: "COPY" in capitals brings the upload into TESTDIR,
      // while the move to BADDIR uses "copy" and still goes to the interpreter. With status 0
      // nothing is copied either, so the check must look for the file and not trust the status
      // alone.
      return text.rfind("COPY", 0) == 0 ? copyStatus : b.host.InterpretCommand(text);
    };
    b.Check("pic", ".gif");
    EXPECT_NE(b.Summary().find("ARC  Result = 1\n"), std::string::npos);
    // Scanning an empty directory would give a clean result for a file that was never looked at.
    EXPECT_TRUE(b.host.programs.empty()) << "nothing may be scanned";
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/pic.gif"));
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u);
  }
}

TEST(CheckSequence, MissingTestDirUnpacksNothingElsewhere) {
  Bbs b;
  // The setting still names the directory, but it cannot be entered. Starting the unpacker anyway
  // would spread the files over whatever directory is current.
  b.host.dirs.erase("/bbs/test");
  b.Check("f", ".zip");
  EXPECT_TRUE(b.host.programs.empty());
  EXPECT_NE(b.Summary().find("ARC  Result = 1\n"), std::string::npos);
  EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.zip"));
  // A directory not entered is never emptied.
  for (const std::string& c : b.host.commands) EXPECT_EQ(c.find("*.*"), std::string::npos) << c;
}

TEST(CheckSequence, UnopenableLogStillChecksAndReports) {
  Bbs b;
  b.host.logOpenFails = true;
  // The -1 comes from the log alone. The unwanted upload is moved and FILE_BAD.BBS written just as
  // with a working log.
  EXPECT_EQ(b.Check("f", ".exe"), -1);
  EXPECT_NE(b.host.out.find("\n\ncannot open LOG File velmor.log\n"), std::string::npos);
  EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.exe"));
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u);
  EXPECT_EQ(b.host.log, "");
}

// Each old file inside gets its own "!" line, while the verdict names just A.TXT, which is here
// both the first and the oldest. No scanner line appears, since an old file already decides the
// verdict. The commands of the move are echoed into the log, those that clean TESTDIR are not.
TEST(CheckSequence, LogOfAnOldArchive) {
  Bbs b;
  b.host.onProgram = Unpacker(b.host, {{"A.TXT", PackDate(1990, 1, 2)}, {"B.TXT", PackDate(1991, 2, 3)}}, 0);
  b.Check("f", ".zip");
  EXPECT_EQ(b.host.log,
            "+ 05 Mar 14:07:09 VELMOR begin, 1.00\r\n"
            "+ scanning /up/f.zip\r\n"
            ": 05 Mar 14:07:09 VELMOR Spawning UNPACK /pk/UNZIP.EXE -x -o -j /up/f.zip\r\n"
            ": 05 Mar 14:07:09 VELMOR Return from UNPACK, ExitLevel (000)\r\n"
            "! 05 Mar 14:07:09 VELMOR Archive contains old file : A.TXT 02.01.90\r\n"
            "! 05 Mar 14:07:09 VELMOR Archive contains old file : B.TXT 03.02.91\r\n"
            "attrib \"/up/f.zip\" -r -s -h\r\n"
            "copy \"/up/f.zip\" /bbs/bad\r\n"
            "del \"/up/f.zip\"\r\n"
            "= 05 Mar 14:07:09 VELMOR Rejected, too old : /up/f.zip, moved to /bbs/bad/f.zip; "
            "A.TXT inside dated 02.01.90, OLDEST 01.06.93\r\n");
}

// --- Directories and uploads VELMOR refuses --------------------------------

// A file in every directory a setting names but TESTDIR, whose files are
// VELMOR's own, and one in the root.
const char* const kMarkers[] = {"/ROOT.SYS",         "/up/OTHER.ZIP", "/bbs/bad/OLD.EXE", "/bbs/misc/WELCOME.BBS",
                                "/start/VELMOR.CFG", "/pk/UNZIP.EXE"};

// Adds what the refusal tests need to notice damage: a marker file in each directory that must
// stay untouched, and a link that reaches the upload directory by another name.
struct GuardedBbs : Bbs {
  GuardedBbs() {
    host.AddDir("/");
    host.AddDir("/pk");
    // Comparing path texts would miss this one. It is caught only if the directories themselves
    // are compared.
    host.dirLinks["/bbs/uplink"] = "/up";
    for (const char* m : kMarkers) host.AddFile(m, PackDate(1995, 1, 1), 9);
  }
  // Returns the missing paths and not just a flag, so a failed comparison with the empty list
  // shows which file was lost.
  std::vector<std::string> MissingMarkers() const {
    std::vector<std::string> missing;
    for (const char* m : kMarkers) {
      if (!host.HasFile(m)) missing.push_back(m);
    }
    return missing;
  }
};

// An unsafe TESTDIR is never entered, unpacked into or emptied; the upload
// goes to BADDIR as one that failed to unpack, and the rule is named. The
// root cases run here only, never against the real root.
TEST(Refusals, UnsafeTestDirTable) {
  // One trailing separator is stripped before the rules apply, so "/" becomes empty while "//"
  // becomes "/", the root. "/bbs/.." also has to be recognised as the root, although its text does
  // not look like it.
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"TESTDIR ", "TESTDIR is empty"},
      {"TESTDIR /", "TESTDIR is empty"},  // the separator is stripped
      {"TESTDIR //", "TESTDIR is the root directory"},
      {"TESTDIR /bbs/..", "TESTDIR is the root directory"},
      {"TESTDIR bbs/test", "TESTDIR is not an absolute path"},
      {"TESTDIR /up", "TESTDIR is the upload directory"},
      {"TESTDIR /bbs/uplink", "TESTDIR is the upload directory"},
      {"TESTDIR /bbs/bad/", "TESTDIR is the same directory as BADDIR"},
      {"TESTDIR /bbs/misc", "TESTDIR is the same directory as MISCPATH"},
      {"TESTDIR /start", "TESTDIR is the start directory"},
      {"TESTDIR /pk", "TESTDIR is the same directory as ARCHIVERPATH"},
  };
  // An archive is unpacked into TESTDIR and a graphics file copied into it. These are separate
  // roads, and both must stop at the same rule.
  for (const char* ext : {".zip", ".gif"}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.line) + " " + ext;
      GuardedBbs b;
      // Appended after the settings in kConfig, so it replaces the TESTDIR given there.
      b.host.config += std::string(c.line) + "\n";
      b.host.AddFile("/bbs/misc/FILE_OK.BBS", 0);
      EXPECT_EQ(b.Check("f", ext), 0) << what;
      const std::string message = std::string(c.reason) + ": nothing unpacked or deleted there";
      EXPECT_NE(b.host.out.find(message + "\n"), std::string::npos) << what << "\n" << b.host.out;
      EXPECT_NE(b.host.log.find("VELMOR " + message + "\r\n"), std::string::npos) << what << "\n" << b.host.log;
      EXPECT_TRUE(b.host.programs.empty()) << what;
      // The three commands of the move and nothing else: neither a COPY into TESTDIR nor a
      // wildcard command that would empty it.
      EXPECT_EQ(b.host.commands, (std::vector<std::string>{"attrib \"/up/f" + std::string(ext) + "\" -r -s -h",
                                                           "copy \"/up/f" + std::string(ext) + "\" /bbs/bad",
                                                           "del \"/up/f" + std::string(ext) + "\""}))
          << what;
      // The refusal has to come before the first lock, as even a lock would touch a directory that
      // is not VELMOR's to use.
      for (const std::string& e : b.host.events) {
        EXPECT_NE(e.rfind("chdir", 0), 0u) << what << ": " << e;
        EXPECT_NE(e.rfind("lock", 0), 0u) << what << ": " << e;
      }
      EXPECT_EQ(b.MissingMarkers(), std::vector<std::string>{}) << what;
      EXPECT_TRUE(b.host.HasFile("/bbs/bad/f" + std::string(ext))) << what;
      EXPECT_NE(b.Summary().find("ARC  Result = 1\n"), std::string::npos) << what;
      EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u) << what;
      // A FILE_OK.BBS from an earlier run must not remain beside the new FILE_BAD.BBS, or the
      // caller could read the wrong verdict.
      EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_OK.BBS")) << what;
    }
  }
}

// An upload that is not an ordinary file (a link, directory, FIFO) is not
// found: nothing follows, opens, copies, moves or comments it.
TEST(Refusals, UploadThatIsNoOrdinaryFile) {
  for (const char* ext : {".zip", ".gif", ".exe"}) {
    GuardedBbs b;
    const std::string upload = "/up/f" + std::string(ext);
    // Entered as a special file and run through RunFrame directly, since Check would put an
    // ordinary file at the same path.
    b.host.specials.insert(upload);
    EXPECT_EQ(RunFrame(b.host, {"/up/", "f", ext}), 0) << ext;
    EXPECT_TRUE(b.host.programs.empty()) << ext;
    EXPECT_TRUE(b.host.commands.empty()) << ext;
    // The upload counts as bad and FILE_BAD.BBS is written, yet the entry itself stays where it
    // is, because moving it would mean copying whatever it leads to.
    EXPECT_NE(b.host.out.find("cannot move " + upload + " to /bbs/bad, upload left in place\n"), std::string::npos)
        << ext;
    EXPECT_EQ(b.host.out.find("adding comment"), std::string::npos) << ext;
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u) << ext;
    EXPECT_EQ(b.MissingMarkers(), std::vector<std::string>{}) << ext;
    EXPECT_EQ(b.host.specials.count(upload), 1u) << ext;
  }
}

// An accepted upload that is gone before its verdict (the scanner deleted
// it) gets no comment and no FILE_OK.BBS; one the scanner rejected and then
// deleted is said to have vanished, not to have been left in place.
TEST(Refusals, UploadThatVanished) {
  for (int scanCode : {0, 3}) {
    // The code 0 leads down the accepting road and 3 down the rejecting one. Both must notice that
    // the file is gone before they write anything about it.
    Bbs b;
    b.host.AddFile("/bbs/misc/FILE_OK.BBS", 0);
    b.host.onProgram = [&b, scanCode](const ProgramCall& call) {
      // The file disappears during the scan, after unpacking has succeeded, so a test of its
      // presence at the start of the run would not be enough.
      if (call.args[0].text == "TEST.DAT") b.host.files.erase("/up/f.zip");
      return call.args[0].text == "TEST.DAT" ? scanCode : 0;
    };
    EXPECT_EQ(b.Check("f", ".zip"), 0);
    EXPECT_EQ(b.host.out.find("adding comment"), std::string::npos);
    // No verdict file is written on either road, and the FILE_OK.BBS placed above is removed, so
    // nothing is said about a file that no longer exists.
    EXPECT_TRUE(b.host.created.empty()) << scanCode;
    EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_OK.BBS")) << scanCode;
    EXPECT_EQ(b.host.log.find("left in place"), std::string::npos) << scanCode;
    const std::string line = scanCode == 0 ? "VELMOR Upload vanished, no verdict written : /up/f.zip\r\n"
                                           : "VELMOR Move to bad dir failed, upload vanished : /up/f.zip\r\n";
    EXPECT_NE(b.host.log.find(line), std::string::npos) << b.host.log;
  }
}

// --- The held upload ---------------------------------------------------------

// What a scanner (after its scan) or a comment program does to the upload.
using UploadChange = std::function<void(FakeHost&)>;
const UploadChange kUntouched = [](FakeHost&) {};
const UploadChange kSwapped = [](FakeHost& h) { h.files["/up/f.zip"] = FakeFile{PackDate(1995, 5, 5), 100, 9999, 0}; };
const UploadChange kWritten = [](FakeHost& h) { h.files["/up/f.zip"].size = 101; };
const UploadChange kModeChanged = [](FakeHost& h) { ++h.files["/up/f.zip"].changes; };
const UploadChange kLinked = [](FakeHost& h) {
  h.files.erase("/up/f.zip");
  h.specials.insert("/up/f.zip");
};

// An upload that is no longer the file of the first look when the checks
// end is not accepted, whatever they found: its own verdict line, BADDIR
// (a link stays where it is), no comment, no verdict file, velmor-test 2.
TEST(HeldUpload, ChangedWhileCheckedIsNotChecked) {
  struct Case {
    const char* what;
    int scanCode;
    UploadChange change;
    bool moved;
    const char* where;
  } cases[] = {
      {"another file", 0, kSwapped, true, "moved to /bbs/bad/f.zip; another file now"},
      {"written", 0, kWritten, true, "moved to /bbs/bad/f.zip; written to or changed"},
      {"mode changed", 0, kModeChanged, true, "moved to /bbs/bad/f.zip; written to or changed"},
      {"a link", 0, kLinked, false, "left in place; no ordinary file now"},
      {"found, then another file", 1, kSwapped, true, "moved to /bbs/bad/f.zip; another file now"},
  };
  for (const Case& c : cases) {
    Bbs b;
    b.host.AddFile("/up/f.zip", PackDate(1995, 5, 5), 100);
    b.host.AddFile("/bbs/misc/FILE_OK.BBS", 0);
    b.host.onProgram = [&b, &c](const ProgramCall& call) {
      if (call.args[0].text != "TEST.DAT") return 0;
      c.change(b.host);
      return c.scanCode;
    };
    EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/f.zip"}), kTesterNotChecked) << c.what;
    const std::string last =
        std::string("= 05 Mar 14:07:09 VELMOR Not checked, the upload changed while it was checked : /up/f.zip, ") +
        c.where + "\r\n";
    ASSERT_GE(b.host.log.size(), last.size()) << c.what;
    EXPECT_EQ(b.host.log.substr(b.host.log.size() - last.size()), last) << c.what << "\n" << b.host.log;
    EXPECT_EQ(b.host.out.find("adding comment"), std::string::npos) << c.what;
    EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_OK.BBS")) << c.what;
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 0u) << c.what;
    EXPECT_EQ(b.host.HasFile("/bbs/bad/f.zip"), c.moved) << c.what;
    EXPECT_EQ(b.host.specials.count("/up/f.zip"), c.moved ? 0u : 1u) << c.what;
  }
}

// The comment changes the upload, as it should: that is no change of the
// run. A comment program that failed left the upload as it was, unless the
// upload was swapped, which is why it failed.
TEST(HeldUpload, TheCommentsOwnChangeIsNoChange) {
  struct Case {
    const char* what;
    int commentCode;
    UploadChange change;
    int tester;
    const char* verdict;
  } cases[] = {
      {"commented", 0, kSwapped, kTesterAccepted, "Accepted : /up/f.zip; comment added"},
      {"comment failed", 1, kUntouched, kTesterAccepted, "Accepted : /up/f.zip; comment failed, ExitLevel (001)"},
      {"swapped before the comment", 1, kSwapped, kTesterNotChecked,
       "Not checked, the upload changed while it was checked : /up/f.zip, moved to /bbs/bad/f.zip; another file now"},
  };
  for (const Case& c : cases) {
    Bbs b;
    b.host.AddFile("/up/f.zip", PackDate(1995, 5, 5), 100);
    b.host.onCommand = [&b, &c](const std::string& text) {
      if (text.rfind("/pk/zip ", 0) != 0) return b.host.InterpretCommand(text);
      c.change(b.host);
      return c.commentCode;
    };
    EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/f.zip"}), c.tester) << c.what;
    const std::string last = std::string("= 05 Mar 14:07:09 VELMOR ") + c.verdict + "\r\n";
    ASSERT_GE(b.host.log.size(), last.size()) << c.what;
    EXPECT_EQ(b.host.log.substr(b.host.log.size() - last.size()), last) << c.what << "\n" << b.host.log;
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), c.tester == kTesterAccepted ? 1u : 0u) << c.what;
  }
}

// The comment program is told which file was checked, so that it can refuse
// another one renamed over the upload after the last look; no other command
// line gets anything besides its environment.
TEST(HeldUpload, TheCommentIsToldTheFileChecked) {
  Bbs b;
  b.host.AddFile("/up/f.zip", PackDate(1995, 5, 5), 100);
  b.host.files["/up/f.zip"].changes = 3;
  const FakeFile& f = b.host.files["/up/f.zip"];
  EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/f.zip"}), kTesterAccepted);
  ASSERT_EQ(b.host.commandEnvironments.size(), b.host.commands.size());
  std::size_t comments = 0;
  for (std::size_t i = 0; i < b.host.commands.size(); ++i) {
    if (b.host.commands[i].rfind("/pk/zip ", 0) != 0) {
      EXPECT_TRUE(b.host.commandEnvironments[i].empty()) << b.host.commands[i];
      continue;
    }
    ++comments;
    const std::vector<std::string> want{"VELMOR_UPLOAD_IDENTITY=1:" + std::to_string(f.inode) +
                                        ":100:" + std::to_string(f.date) + ":3"};
    EXPECT_EQ(b.host.commandEnvironments[i], want);
  }
  EXPECT_EQ(comments, 1u);
}

// The first look holds the upload: an upload that is no ordinary file then
// is never held, and one that becomes one later is not accepted.
TEST(HeldUpload, NothingHeldIsNothingAccepted) {
  Bbs b;
  // The first look sees a link; a file takes its place later.
  b.host.specials.insert("/up/f.zip");
  velmor::Run run(b.host);
  run.upload.UploadPath = "/up/f.zip";
  EXPECT_EQ(CheckUploadDate(run), UploadAge::InRange);
  EXPECT_EQ(run.heldUpload, nullptr);
  b.host.specials.erase("/up/f.zip");
  b.host.AddFile("/up/f.zip", PackDate(1995, 5, 5), 100);
  EXPECT_EQ(LookAtHeldUpload(run), UploadLook::NotHeld);
  EXPECT_TRUE(NoteUploadChange(run));
  EXPECT_TRUE(run.results.UploadChanged);
  EXPECT_FALSE(run.results.Accepted());
  // Held, the same file is the same; a vanished one is no change.
  velmor::Run held(b.host);
  held.upload.UploadPath = "/up/f.zip";
  CheckUploadDate(held);
  ASSERT_NE(held.heldUpload, nullptr);
  EXPECT_EQ(LookAtHeldUpload(held), UploadLook::Same);
  b.host.files.erase("/up/f.zip");
  EXPECT_EQ(LookAtHeldUpload(held), UploadLook::Vanished);
  EXPECT_FALSE(NoteUploadChange(held));
}

// A relative DIRECTORY names the same file from TESTDIR on: the unpacker and
// the comment get it whole from the start directory.
TEST(Refusals, RelativeUploadDirectoryFromTheStartDirectory) {
  Bbs b;
  b.host.AddDir("/start/up");
  // The file lies below /start, the start directory of the fake host. After the change into
  // TESTDIR, "up/f.zip" would mean /bbs/test/up/f.zip, which does not exist.
  b.host.AddFile("/start/up/f.zip", PackDate(1995, 5, 5), 100);
  EXPECT_EQ(RunFrame(b.host, {"up/", "f", ".zip"}), 0);
  // The screen shows the path as it was given; only programs and commands get the full one.
  EXPECT_NE(b.host.out.find("searching up/f.zip\n"), std::string::npos);
  // The unpacker and the scanner. The upload is the unpacker's third argument, after the blank and
  // the options.
  ASSERT_EQ(b.host.programs.size(), 2u);
  EXPECT_EQ(b.host.programs[0].args[2].text, "/start/up/f.zip");
  EXPECT_EQ(b.host.commands.back(), "/pk/zip \"/start/up/f.zip\" -z <banner.txt");
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), 1u);
}

// BADDIR the upload's own directory, or (relative) the entered TESTDIR that
// is emptied after the move: the upload stays where it is.
TEST(Refusals, BadDirWhereTheUploadWouldBeLost) {
  // The .exe row is refused by its type and never enters TESTDIR. The .zip rows fail to unpack
  // with code 2, so their move is tried while TESTDIR is the current directory and PART.TXT still
  // waits to be cleaned away.
  struct Case {
    const char* line;
    const char* ext;
    int unpackCode;
  } cases[] = {
      {"BADDIR /up", ".exe", 0},
      {"BADDIR /up/", ".zip", 2},
      {"BADDIR .", ".zip", 2},  // from TESTDIR on, "." is TESTDIR
  };
  for (const Case& c : cases) {
    GuardedBbs b;
    b.host.config += std::string(c.line) + "\n";
    b.host.onProgram = Unpacker(b.host, {{"PART.TXT", PackDate(1995, 1, 1)}}, c.unpackCode);
    b.Check("f", c.ext);
    const std::string upload = "/up/f" + std::string(c.ext);
    EXPECT_TRUE(b.host.HasFile(upload)) << c.line;
    // Only the small "del" of the move is forbidden, since it would delete the upload itself. The
    // "DEL" that empties TESTDIR may still run, and this comparison tells the two apart by case.
    for (const std::string& command : b.host.commands) EXPECT_NE(command.rfind("del", 0), 0u) << c.line;
    EXPECT_NE(b.host.out.find("cannot move " + upload), std::string::npos) << c.line;
    EXPECT_NE(b.host.log.find("Move to bad dir failed, upload left in place : " + upload), std::string::npos) << c.line;
    EXPECT_EQ(b.MissingMarkers(), std::vector<std::string>{}) << c.line;
  }
}

// Files that cleaning cannot remove are never dated or scanned as this
// upload's; a marker an unpacker left as a FIFO is never opened.
TEST(Refusals, TestDirThatCannotBeMadeReady) {
  {
    Bbs b;
    b.host.AddFile("/bbs/test/STUCK.COM", PackDate(1995, 1, 1), 7);
    b.host.onCommand = [&b](const std::string& text) {
      // Refuses the cleaning of TESTDIR and leaves the "del" of the move working, so the upload
      // can still reach BADDIR.
      return text.rfind("DEL", 0) == 0 ? 1 : b.host.InterpretCommand(text);
    };
    b.Check("f", ".zip");
    // If the unpacker ran now, STUCK.COM would be dated and scanned as part of this upload.
    EXPECT_TRUE(b.host.programs.empty());
    EXPECT_NE(b.host.out.find("TESTDIR still holds files after cleaning: nothing unpacked there\n"), std::string::npos);
    EXPECT_NE(b.Summary().find("ARC  Result = 1\n"), std::string::npos);
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.zip"));
  }
  {
    Bbs b;
    // Replaces the marker during unpacking, which is the only program call expected. Opening a
    // FIFO can block until another process opens its other end, so the check has to look at the
    // kind of file before it touches it.
    b.host.onProgram = [&b](const ProgramCall&) {
      b.host.specials.insert("/bbs/test/TEST.DAT");
      return 0;
    };
    b.Check("f", ".zip");
    ASSERT_EQ(b.host.programs.size(), 1u) << "the unpacker only";
    for (const std::string& e : b.host.events) EXPECT_NE(e, "touch TEST.DAT");
    EXPECT_NE(b.host.out.find("TEST.DAT in TESTDIR is no ordinary file: nothing scanned\n"), std::string::npos);
    // The unpacker itself returned 0. The result is 1 because without a marker there can be no
    // scan, and an upload that was not scanned must not pass.
    EXPECT_NE(b.Summary().find("ARC  Result = 1\n"), std::string::npos);
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/f.zip"));
  }
}

// TESTDIR and BADDIR with blanks: quoted in the command lines, the wildcard
// after the quotes; the whole road works.
TEST(Refusals, DirectoriesWithBlanks) {
  Bbs b;
  b.host.config += "TESTDIR /bbs/test dir\nBADDIR /bbs/bad dir\n";
  b.host.AddDir("/bbs/test dir");
  b.host.AddDir("/bbs/bad dir");
  // A leftover makes the run clean TESTDIR before the copy as well, so ATTRIB and DEL appear twice
  // below and both are checked with the blank in the path.
  b.host.AddFile("/bbs/test dir/LEFT.TXT", PackDate(1995, 1, 1));
  // A GIF needs no unpacker, so the scanner is the only program that gets this 3.
  b.host.onProgram = [](const ProgramCall&) { return 3; };  // the scanner finds something
  b.Check("pic", ".gif");
  EXPECT_EQ(b.host.commands, (std::vector<std::string>{
                                 "ATTRIB \"/bbs/test dir\"/*.* -r -s -h",
                                 "DEL \"/bbs/test dir\"/*.* /N",
                                 "COPY \"/up/pic.gif\" \"/bbs/test dir\"",
                                 "ATTRIB \"/bbs/test dir\"/*.* -r -s -h",
                                 "DEL \"/bbs/test dir\"/*.* /N",
                                 "attrib \"/up/pic.gif\" -r -s -h",
                                 "copy \"/up/pic.gif\" \"/bbs/bad dir\"",
                                 "del \"/up/pic.gif\"",
                             }));
  // Programs get their arguments as separate words, so the blank needs no quotes here; quotes
  // would become part of the path.
  EXPECT_EQ(b.host.programs[0].args[2].text, "/bbs/test dir/*.*");
  EXPECT_FALSE(b.host.HasFile("/bbs/test dir/LEFT.TXT"));
  EXPECT_FALSE(b.host.HasFile("/bbs/test dir/pic.gif"));
  EXPECT_TRUE(b.host.HasFile("/bbs/bad dir/pic.gif"));
  EXPECT_FALSE(b.host.HasFile("/up/pic.gif"));
}

// --- The verdict line ---------------------------------------------------------

// The last line of every run's entry: the verdict, where the upload went and
// why, the reason being the child's last line on standard error.
TEST(VerdictLine, Table) {
  // A row gives the exit code and last error line of both programs and the verdict expected after
  // the stamp. Where a program says nothing, the reason falls back to its exit level, as in
  // "ExitLevel (003)". From the scanner only code 1 means a find; 2, -1 and 137, which is 128 + 9
  // for a program killed by signal 9, mean that the upload was not checked.
  const struct {
    const char* what;
    const char* name;
    const char* ext;
    uint16_t date;
    int unpackCode;
    const char* unpackLine;
    int scanCode;
    const char* scanLine;
    const char* verdict;
  } cases[] = {
      {"accepted ZIP", "f", ".zip", PackDate(1995, 5, 5), 0, "", 0, "", "Accepted : /up/f.zip; comment added"},
      {"accepted GIF", "p", ".gif", PackDate(1995, 5, 5), 0, "", 0, "", "Accepted : /up/p.gif"},
      {"too old", "f", ".zip", PackDate(2026, 3, 4), 0, "", 0, "", nullptr},  // replaced below
      {"unknown", "f", ".qqq", PackDate(1995, 5, 5), 0, "", 0, "",
       "Rejected, unknown type : /up/f.qqq, moved to /bbs/bad/f.qqq; .QQQ is in no extension group"},
      {"unwanted", "f", ".exe", PackDate(1995, 5, 5), 0, "", 0, "",
       "Rejected, unwanted : /up/f.exe, moved to /bbs/bad/f.exe; .EXE is in the unwanted group"},
      {"unpack failed", "f", ".zip", PackDate(1995, 5, 5), 1, "velmor-unzip: not a complete ZIP archive\x1b[1m", 0, "",
       "Rejected, unpack failed : /up/f.zip, moved to /bbs/bad/f.zip; velmor-unzip: not a complete ZIP archive?[1m"},
      {"unpack failed quietly", "f", ".zip", PackDate(1995, 5, 5), 3, "", 0, "",
       "Rejected, unpack failed : /up/f.zip, moved to /bbs/bad/f.zip; ExitLevel (003)"},
      {"no unpacker", "f", ".rar", PackDate(1995, 5, 5), 0, "", 0, "",
       "Rejected, unpack failed : /up/f.rar, moved to /bbs/bad/f.rar; no unpacker for .RAR"},
      {"found", "p", ".gif", PackDate(1995, 5, 5), 0, "", 1, "velmor-scan: p.gif: Eicar FOUND",
       "Rejected, found by the scanner : /up/p.gif, moved to /bbs/bad/p.gif; velmor-scan: p.gif: Eicar FOUND"},
      {"scanner down", "p", ".gif", PackDate(1995, 5, 5), 0, "", 2, "velmor-scan: clamd does not answer",
       "Not checked, scanner could not run : /up/p.gif, moved to /bbs/bad/p.gif; velmor-scan: clamd does not answer"},
      {"scanner missing", "p", ".gif", PackDate(1995, 5, 5), 0, "", -1, "",
       "Not checked, scanner could not run : /up/p.gif, moved to /bbs/bad/p.gif; the program could not be started"},
      {"scanner killed", "p", ".gif", PackDate(1995, 5, 5), 0, "", 128 + 9, "",
       "Not checked, scanner could not run : /up/p.gif, moved to /bbs/bad/p.gif; ExitLevel (137)"},
  };
  for (const auto& c : cases) {
    Bbs b;
    // The row without a verdict moves OLDEST to 2027, so its upload of 4 March 2026 is too old.
    // The verdict shows the file's date with two digits for the year, but OLDEST as it was written
    // in the settings.
    b.host.config += c.verdict == nullptr ? "OLDEST 01.06.2027\n" : "";
    // The escape character in the unpacker's line must arrive in the log as "?", so a program
    // cannot send control sequences to whoever reads the log.
    b.host.errorLines["/pk/UNZIP.EXE"] = c.unpackLine;
    b.host.errorLines["/av/scan"] = c.scanLine;
    b.host.onProgram = [&c](const ProgramCall& call) {
      return call.args[0].text == "TEST.DAT" ? c.scanCode : c.unpackCode;
    };
    b.Check(c.name, c.ext, c.date);
    const std::string verdict =
        c.verdict != nullptr
            ? c.verdict
            : "Rejected, too old : /up/f.zip, moved to /bbs/bad/f.zip; dated 04.03.26, OLDEST 01.06.2027";
    const std::string last = "= 05 Mar 14:07:09 VELMOR " + verdict + "\r\n";
    // Guards the subtraction below, which would wrap around for a log shorter than the expected
    // line.
    ASSERT_GE(b.host.log.size(), last.size()) << c.what;
    EXPECT_EQ(b.host.log.substr(b.host.log.size() - last.size()), last) << c.what << "\n" << b.host.log;
    size_t verdictLines = 0;
    // Searching from the line break on counts only lines that begin with "= ", so the same
    // characters inside a message do not count.
    for (size_t at = b.host.log.find("\n= "); at != std::string::npos; at = b.host.log.find("\n= ", at + 1)) {
      ++verdictLines;
    }
    EXPECT_EQ(verdictLines, 1u) << c.what;
  }
}

// The time limit and a move that failed are said in the verdict line.
TEST(VerdictLine, TimeLimitAndUploadLeftInPlace) {
  Bbs b;
  // Without the directory the move has to fail, so the verdict must say that the upload was left
  // in place.
  b.host.dirs.erase("/bbs/bad");
  b.host.onProgram = [&b](const ProgramCall& call) {
    // The fake records the stop for this program and its value is returned as the exit code. The
    // verdict then gives the time limit as the reason and not a bare exit level.
    return call.args[0].text == "TEST.DAT" ? b.host.TimedOut("/av/scan") : 0;
  };
  b.Check("p", ".gif");
  EXPECT_NE(b.host.log.find("= 05 Mar 14:07:09 VELMOR Not checked, scanner could not run : /up/p.gif, left in place; "
                            "stopped by the time limit after 300 s\r\n"),
            std::string::npos)
      << b.host.log;
}

// --- BADDIR -------------------------------------------------------------------

// A taken name is never replaced: the first free numbered name of the same
// extension is reserved before the copy, and the copy line names it.
TEST(BadDir, TakenNamesGetTheNextNumber) {
  Bbs b;
  // The sizes tell the files apart: 1 and 2 were there before, 100 is the upload. With f.exe and
  // f~1.exe both taken, the next free name is f~2.exe.
  b.host.AddFile("/bbs/bad/f.exe", 0, 1);
  b.host.AddFile("/bbs/bad/f~1.exe", 0, 2);
  b.Check("f", ".exe");
  EXPECT_EQ(b.host.files.at("/bbs/bad/f.exe").size, 1u);
  EXPECT_EQ(b.host.files.at("/bbs/bad/f~1.exe").size, 2u);
  EXPECT_EQ(b.host.files.at("/bbs/bad/f~2.exe").size, 100u);
  EXPECT_FALSE(b.host.HasFile("/up/f.exe"));
  // With a free name the copy line gives the directory alone. Here it must give the whole path,
  // otherwise the copy would land on the f.exe that is already there.
  EXPECT_EQ(b.host.commands, (std::vector<std::string>{
                                 "attrib \"/up/f.exe\" -r -s -h",
                                 "copy \"/up/f.exe\" \"/bbs/bad/f~2.exe\"",
                                 "del \"/up/f.exe\"",
                             }));
  EXPECT_NE(b.host.log.find("moved to /bbs/bad/f~2.exe; .EXE is in the unwanted group\r\n"), std::string::npos);
}

// No name could be reserved, or the copy did not arrive: the upload stays,
// and nothing of this run is left in BADDIR.
TEST(BadDir, NoNameOrNoCopyLeavesTheUploadInPlace) {
  // With false the name cannot be reserved although no file has it, and the run gives up instead
  // of trying a number. With true the reservation succeeds and the copy fails, so the reserved
  // entry has to be removed again.
  for (const bool copyFails : {false, true}) {
    Bbs b;
    if (copyFails) {
      b.host.onCommand = [&b](const std::string& text) {
        return text.rfind("copy", 0) == 0 ? 1 : b.host.InterpretCommand(text);
      };
    } else {
      b.host.unreservable.insert("/bbs/bad/f.exe");
    }
    b.Check("f", ".exe");
    // The upload may be deleted only once its copy has arrived. Without this rule the only copy
    // would be lost.
    EXPECT_TRUE(b.host.HasFile("/up/f.exe")) << copyFails;
    EXPECT_FALSE(b.host.HasFile("/bbs/bad/f.exe")) << copyFails;
    EXPECT_NE(b.host.log.find(", left in place; .EXE is in the unwanted group\r\n"), std::string::npos) << b.host.log;
  }
}

// The number goes before the last dot, so the extension, and with it the file's type, stays the
// same: A.TAR.GZ becomes A.TAR~2.GZ. A dot at the very start does not begin an extension, so
// .profile gets its number at the end.
TEST(NumberedName, Table) {
  EXPECT_EQ(NumberedName("EVIL.BAT", 1), "EVIL~1.BAT");
  EXPECT_EQ(NumberedName("EVIL.BAT", 12), "EVIL~12.BAT");
  EXPECT_EQ(NumberedName("A.TAR.GZ", 2), "A.TAR~2.GZ");
  EXPECT_EQ(NumberedName("README", 1), "README~1");
  EXPECT_EQ(NumberedName(".profile", 1), ".profile~1");
}

// A link planted at each name a run writes is never written through: the
// log and a verdict file are refused with a message, the other verdict and
// DIZFILE are removed themselves (the link goes, what it names stays), a
// BADDIR name that is a link is taken, and a TEST.DAT link means nothing is
// scanned. Everything else the run does as ever.
TEST(PlantedLinks, NoNameARunWritesIsWrittenThrough) {
  struct Case {
    const char* link;
    const char* ext;
    int status;               // what the run returns (-1: the log was lost)
    const char* out;          // a line on standard output, or ""
    bool linkStays;           // else the link itself was removed or replaced
    const char* verdictFile;  // created, or "" for none
    const char* badDirCopy;   // where the upload went, or "" for in place
  };
  const Case cases[] = {
      {"/start/velmor.log", ".zip", -1, "\n\ncannot open LOG File velmor.log: a link, not written through\n", true,
       "/bbs/misc/FILE_OK.BBS", ""},
      {"/bbs/misc/FILE_OK.BBS", ".zip", 0,
       "cannot create verdict file /bbs/misc/FILE_OK.BBS: a link, not written through\n", true, "", ""},
      {"/bbs/misc/FILE_BAD.BBS", ".exe", 0,
       "cannot create verdict file /bbs/misc/FILE_BAD.BBS: a link, not written through\n", true, "", "/bbs/bad/f.exe"},
      {"/bbs/misc/FILE_OK.BBS", ".exe", 0, "", false, "/bbs/misc/FILE_BAD.BBS", "/bbs/bad/f.exe"},
      {"/bbs/misc/FILE_ID.DIZ", ".zip", 0, "", false, "/bbs/misc/FILE_OK.BBS", ""},
      {"/bbs/bad/f.exe", ".exe", 0, "", true, "/bbs/misc/FILE_BAD.BBS", "/bbs/bad/f~1.exe"},
      {"/bbs/test/TEST.DAT", ".zip", 0, "TEST.DAT in TESTDIR is no ordinary file: nothing scanned\n", true,
       "/bbs/misc/FILE_BAD.BBS", "/bbs/bad/f.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " " + c.ext);
    Bbs b;
    b.host.config += "DIZFILE /bbs/misc/FILE_ID.DIZ\n";
    b.host.links.insert(c.link);
    b.host.onProgram = [&b](const ProgramCall& call) {
      if (call.args[0].text == "TEST.DAT") return 0;
      b.host.AddFile("/bbs/test/FILE_ID.DIZ", PackDate(1995, 1, 2), 5);
      b.host.fileBytes["/bbs/test/FILE_ID.DIZ"] = "desc\n";
      return 0;
    };
    EXPECT_EQ(b.Check("f", c.ext), c.status);
    if (*c.out != '\0') {
      EXPECT_NE(b.host.out.find(c.out), std::string::npos) << b.host.out;
    }
    EXPECT_EQ(b.host.links.count(c.link), c.linkStays ? 1u : 0u);
    for (const char* verdict : {"/bbs/misc/FILE_OK.BBS", "/bbs/misc/FILE_BAD.BBS"}) {
      EXPECT_EQ(b.host.created.count(verdict), std::string(verdict) == c.verdictFile ? 1u : 0u) << verdict;
    }
    if (*c.badDirCopy == '\0') {
      EXPECT_TRUE(b.host.HasFile("/up/f" + std::string(c.ext)));
    } else {
      EXPECT_FALSE(b.host.HasFile("/up/f" + std::string(c.ext)));
      EXPECT_EQ(b.host.files.at(c.badDirCopy).size, 100u);
    }
    // An accepted archive's description is written in place of a link there.
    const bool accepted = std::string(c.verdictFile) == "/bbs/misc/FILE_OK.BBS" ||
                          (std::string(c.link) == "/bbs/misc/FILE_OK.BBS" && std::string(c.ext) == ".zip");
    const auto diz = b.host.created.find("/bbs/misc/FILE_ID.DIZ");
    EXPECT_EQ(diz != b.host.created.end() ? diz->second : "<none>", accepted ? "desc\r\n" : "<none>");
  }
}

// velmor-test: a scanner that could not run is "not checked" (2), one that
// found something "rejected" (1).
TEST(Tester, ScannerThatCouldNotRunIsNotChecked) {
  // The code 1 is a find; 2 is the scanner's own failure, -1 one that did not start, and 143 is
  // 128 + 15, one ended by signal 15.
  for (const int code : {1, 2, -1, 143}) {
    Bbs b;
    b.host.AddFile("/up/p.gif", PackDate(1995, 5, 5), 100);
    b.host.onProgram = [code](const ProgramCall& call) { return call.args[0].text == "TEST.DAT" ? code : 0; };
    EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/p.gif"}), code == 1 ? 1 : 2) << code;
    // Not checked does not mean accepted: the upload goes to BADDIR in all four cases, and only
    // the exit status tells them apart.
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/p.gif")) << code;
  }
}

// A hook call whose arguments name nothing (the directory without its
// separator, the extension without its dot) checks nothing and moves nothing:
// the real upload stays as it is, no verdict of an earlier run is left, and
// the log and standard error say what the call looks like.
TEST(WrongCall, NoSuchUploadIsNotChecked) {
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{"/up/", "NODOT", "ZIP"},
       "Not checked, no such upload : /up/NODOTZIP; the call is DIRECTORY NAME .EXT: EXT starts with . (here ZIP)"},
      {{"/up", "GHOST", ".ZIP"},
       "Not checked, no such upload : /upGHOST.ZIP; the call is DIRECTORY NAME .EXT: DIRECTORY ends in / (here /up)"},
      {{"/up", "X", "zip"},
       "Not checked, no such upload : /upXzip; the call is DIRECTORY NAME .EXT: DIRECTORY ends in / (here /up), "
       "EXT starts with . (here zip)"},
      {{"/up/", "OTHER", ".ZIP"}, "Not checked, no such upload : /up/OTHER.ZIP"},
  };
  for (const auto& c : cases) {
    Bbs b;
    b.host.AddFile("/up/GHOST.ZIP", PackDate(1995, 5, 5), 100);
    b.host.AddFile("/up/NODOT.ZIP", PackDate(1995, 5, 5), 100);
    b.host.AddFile("/bbs/misc/FILE_OK.BBS", 0);
    b.host.AddFile("/bbs/misc/FILE_BAD.BBS", 0);
    const RunOutcome outcome = RunUpload(b.host, c.args);
    EXPECT_EQ(outcome.status, 0) << c.text;
    EXPECT_TRUE(outcome.notChecked) << c.text;
    EXPECT_FALSE(outcome.accepted) << c.text;
    EXPECT_EQ(b.host.err, std::string(c.text) + "\n");
    EXPECT_NE(b.host.log.find(std::string("= 05 Mar 14:07:09 VELMOR ") + c.text + "\r\n"), std::string::npos)
        << b.host.log;
    EXPECT_TRUE(b.host.programs.empty()) << c.text;
    EXPECT_TRUE(b.host.commands.empty()) << c.text;
    EXPECT_TRUE(b.host.HasFile("/up/GHOST.ZIP")) << c.text;
    EXPECT_TRUE(b.host.HasFile("/up/NODOT.ZIP")) << c.text;
    EXPECT_TRUE(b.host.created.empty()) << c.text;
    EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_OK.BBS")) << c.text;
    EXPECT_FALSE(b.host.HasFile("/bbs/misc/FILE_BAD.BBS")) << c.text;
  }
}

// --- Another call for an upload that could not be checked -----------------

// The record of /up/p.gif in BADDIR, as the run keeps it.
std::string RetryRecordOf(FakeHost& host, const std::string& path) {
  Run run(host);
  run.settings.BADDIR = "/bbs/bad";
  return RetryRecordPath(run, path);
}

// The BBS calls again later: from the start directory, with a fresh log.
void CallAgain(Bbs& b) {
  b.host.cwd = "/start";
  b.host.programs.clear();
  b.host.log.clear();
}

// Scanner down: the upload goes to BADDIR with a record (velmor-test 2).
// The same call later finds it by that record, puts it back where the BBS
// left it and checks it again: accepted in place, the record gone.
TEST(Retry, NotCheckedUploadIsPutBackAndCheckedAgain) {
  Bbs b;
  b.host.AddFile("/up/p.gif", PackDate(1995, 5, 5), 100);
  int scanCode = 2;
  b.host.onProgram = [&](const ProgramCall& call) { return call.args[0].text == "TEST.DAT" ? scanCode : 0; };
  EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/p.gif"}), 2);
  EXPECT_FALSE(b.host.HasFile("/up/p.gif"));
  EXPECT_TRUE(b.host.HasFile("/bbs/bad/p.gif"));
  const std::string record = RetryRecordOf(b.host, "/up/p.gif");
  ASSERT_EQ(b.host.created.count(record), 1u);
  EXPECT_NE(b.host.created[record].find("9:/up/p.gif\n14:/bbs/bad/p.gif\n"), std::string::npos);
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), 1u);

  scanCode = 0;
  b.host.log.clear();
  EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/p.gif"}), 0);
  EXPECT_TRUE(b.host.HasFile("/up/p.gif"));
  EXPECT_FALSE(b.host.HasFile("/bbs/bad/p.gif"));
  EXPECT_EQ(b.host.created.count(record), 0u) << "the record goes with the put back";
  EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), 1u);
  EXPECT_NE(b.host.log.find("+ 05 Mar 14:07:09 VELMOR Put back from bad dir for another check : /bbs/bad/p.gif\r\n"),
            std::string::npos)
      << b.host.log;
  EXPECT_NE(b.host.log.find("= 05 Mar 14:07:09 VELMOR Accepted : /up/p.gif\r\n"), std::string::npos) << b.host.log;
}

// A scanner still down, or a stop during the new check: the upload goes back
// to BADDIR with a new record, never left where the BBS would take it.
TEST(Retry, UploadNotCheckedAgainGoesBackToBadDir) {
  for (const bool stop : {false, true}) {
    Bbs b;
    b.host.AddFile("/up/p.gif", PackDate(1995, 5, 5), 100);
    b.host.onProgram = [](const ProgramCall&) { return 2; };
    b.Check("p", ".gif");
    const std::string record = RetryRecordOf(b.host, "/up/p.gif");
    ASSERT_EQ(b.host.created.count(record), 1u);
    CallAgain(b);
    b.host.onProgram = [&](const ProgramCall&) {
      if (stop) b.host.stopSignal = 15;
      return stop ? 143 : 2;
    };
    EXPECT_EQ(RunFrame(b.host, {"/up/", "p", ".gif"}), stop ? 143 : 0) << stop;
    EXPECT_FALSE(b.host.HasFile("/up/p.gif")) << stop;
    EXPECT_TRUE(b.host.HasFile("/bbs/bad/p.gif")) << stop;
    EXPECT_EQ(b.host.created.count(record), 1u) << stop;
    const std::string last =
        stop ? "Stopped by signal 15 (SIGTERM), no verdict given : /up/p.gif, moved to /bbs/bad/p.gif"
             : "Not checked, scanner could not run : /up/p.gif, moved to /bbs/bad/p.gif";
    EXPECT_NE(b.host.log.find(last), std::string::npos) << b.host.log;
  }
}

// Only the copy the record was written for is put back: not one the sysop
// changed or replaced, not one another path's record names, and never over
// a file that is at the upload's path by then.
TEST(Retry, OnlyTheRecordedCopyIsPutBack) {
  const struct {
    const char* what;
    std::function<void(FakeHost&, const std::string& record)> change;
    const char* logged;
  } cases[] = {
      {"copy written to", [](FakeHost& h, const std::string&) { h.files["/bbs/bad/p.gif"].size = 5; },
       "! 05 Mar 14:07:09 VELMOR Not put back, not the file that went to bad dir : /bbs/bad/p.gif\r\n"},
      {"copy replaced", [](FakeHost& h, const std::string&) { h.AddFile("/bbs/bad/p.gif", PackDate(1995, 5, 5), 100); },
       "! 05 Mar 14:07:09 VELMOR Not put back, not the file that went to bad dir : /bbs/bad/p.gif\r\n"},
      {"copy taken away", [](FakeHost& h, const std::string&) { h.files.erase("/bbs/bad/p.gif"); },
       "! 05 Mar 14:07:09 VELMOR Not put back, gone from bad dir : /bbs/bad/p.gif\r\n"},
      {"record of another path",
       [](FakeHost& h, const std::string& record) {
         std::string& bytes = h.created[record];
         bytes.replace(bytes.find("9:/up/p.gif"), 11, "9:/up/q.gif");
       },
       "= 05 Mar 14:07:09 VELMOR Not checked, no such upload : /up/p.gif\r\n"},
  };
  for (const auto& c : cases) {
    Bbs b;
    b.host.AddFile("/up/p.gif", PackDate(1995, 5, 5), 100);
    b.host.onProgram = [](const ProgramCall&) { return 2; };
    b.Check("p", ".gif");
    const std::string record = RetryRecordOf(b.host, "/up/p.gif");
    c.change(b.host, record);
    b.host.onProgram = nullptr;
    CallAgain(b);
    RunFrame(b.host, {"/up/", "p", ".gif"});
    EXPECT_FALSE(b.host.HasFile("/up/p.gif")) << c.what;
    EXPECT_EQ(b.host.created.count(record), std::string(c.what) == "copy taken away" ? 0u : 1u) << c.what;
    EXPECT_NE(b.host.log.find(c.logged), std::string::npos) << c.what << "\n" << b.host.log;
    EXPECT_TRUE(b.host.programs.empty()) << c.what;
  }
  // A file at the upload's path again is what the call names: it is checked,
  // and the copy in BADDIR stays.
  Bbs b;
  b.host.AddFile("/up/p.gif", PackDate(1995, 5, 5), 100);
  b.host.onProgram = [](const ProgramCall&) { return 2; };
  b.Check("p", ".gif");
  b.host.onProgram = nullptr;
  CallAgain(b);
  b.host.AddFile("/up/p.gif", PackDate(1995, 5, 6), 7);
  RunFrame(b.host, {"/up/", "p", ".gif"});
  EXPECT_EQ(b.host.files["/up/p.gif"].size, 7u);
  EXPECT_EQ(b.host.files["/bbs/bad/p.gif"].size, 100u);
}

TEST(Tester, NoSuchUploadIsNotChecked) {
  Bbs b;
  EXPECT_EQ(RunTester(b.host, {"--config-dir", "/start", "/up/GONE.ZIP"}), 2);
  EXPECT_EQ(b.host.err, "Not checked, no such upload : /up/GONE.ZIP\n");
  EXPECT_NE(b.host.out.find("velmor-test: not checked\n"), std::string::npos);
}

}  // namespace
}  // namespace velmor
