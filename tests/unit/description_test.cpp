/*
 * Follows an archive's description from raw bytes to the file or output where it is handed on. The
 * first tests call the cleaning function directly; Bbs then runs whole uploads on a fake host,
 * whose event list shows what was removed and written and in what order. Further tests cover the
 * tester's printing, the configuration check's findings about DIZFILE, and the two file operations
 * on a real temporary directory. In a Bbs test Unpacks must come before Check, because it installs
 * the handler that plays both unpacker and scanner.
 */
#include "report/description.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "checks/checks.h"
#include "fake_host.h"
#include "host/posix_host.h"
#include "run/config_check.h"
#include "run/frame.h"
#include "run/tester.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;
using velmor::testing::ProgramCall;

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t n = 0; n < times; ++n) out += text;
  return out;
}

// One input with its cleaned text and line count. An input without any visible text gives an empty
// text and 0 lines, which means no description.
struct CleaningCase {
  const char* what;
  std::string bytes;
  std::string text;
  size_t lines;
};

TEST(DescriptionCleaning, Table) {
  const std::string long45 = Repeated("x", 45);
  // Several literals are split because a hex escape takes in all hex digits after it: "\x07b"
  // would be one character. The NUL case needs its explicit length, as the text would otherwise
  // end at the first NUL. It has two letters L but yields "NUL", because the ESC takes the letter
  // after it along.
  const CleaningCase cases[] = {
      {"plain CR LF text stays", "Cool Game v1.0\r\nby Someone\r\n", "Cool Game v1.0\r\nby Someone\r\n", 2},
      {"LF and lone CR line ends become CR LF", "one\ntwo\rthree", "one\r\ntwo\r\nthree\r\n", 3},
      {"code page 437 bytes kept", "\xc9\xcd\xbb \x82l\xe8ve \xfe\r\n", "\xc9\xcd\xbb \x82l\xe8ve \xfe\r\n", 1},
      {"ANSI colours removed", "\x1b[1;33;44mGAME\x1b[0m \x1b[2J\x1b[Kok\n", "GAME ok\r\n", 1},
      {"other escape sequences removed",
       "a\x1b]0;title\x07"
       "b\x1b(Bc\x1b"
       "7d\x1b[?25le\n",
       "abcde\r\n", 1},
      {"a broken escape string costs its line only", "x\x1b]title\r\nnext\r\n", "x\r\nnext\r\n", 2},
      {"a NUL and an ESC alone removed", std::string("N\0U\x1bL\x01L", 8) + "\r\n", "NUL\r\n", 1},
      {"other control characters and DEL removed",
       "\x07\x08\x0c\x7f"
       "bell\r\n",
       "bell\r\n", 1},
      {"AVATAR codes removed whole",
       "\x16\x01\x1f"
       "blue\x16\x08\x05\x07 \x16\x07!\r\n",
       "blue !\r\n", 1},
      {"AVATAR repeat shown as its characters", "[\x19-\x05]\r\n", "[-----]\r\n", 1},
      {"tabs become blanks to the next multiple of 8", "ab\tc\r\n", "ab      c\r\n", 1},
      {"long lines cut at 45 columns", long45 + "yz\r\nnext\r\n", long45 + "\r\nnext\r\n", 2},
      {"escape codes take no columns", "\x1b[31m" + long45 + "\x1b[0m\r\n", long45 + "\r\n", 1},
      {"at most 10 lines", Repeated("line\r\n", 12), Repeated("line\r\n", 10), 10},
      {"trailing blanks of a line dropped", "text   \r\n", "text\r\n", 1},
      {"trailing blank lines dropped, inner ones kept", "a\r\n\r\nb\r\n \r\n\r\n\t\r\n", "a\r\n\r\nb\r\n", 3},
      {"leading blank lines kept", "\r\ntext\r\n", "\r\ntext\r\n", 2},
      {"blank lines past the tenth count as cut", Repeated("l\r\n", 9) + "\r\n\r\nmore\r\n", Repeated("l\r\n", 9), 9},
      {"nothing after Ctrl-Z (a SAUCE record)", "desc\r\n\x1aSAUCE00 title", "desc\r\n", 1},
      {"only blanks and codes: no description", "\x1b[0m  \r\n\r\n", "", 0},
      {"empty: no description", "", "", 0},
  };
  // Some results depend on the order of steps. With nine text lines, two blank ones and "more",
  // the cut at ten lines comes first and leaves one blank line at the end; that is then dropped,
  // giving 9. A tab after "ab" adds six blanks to reach column 8.
  for (const CleaningCase& c : cases) {
    const CleanDescriptionResult r = CleanDescription(c.bytes);
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.lines, c.lines) << c.what;
  }
}

TEST(DescriptionCleaning, OnlyTheFirstFourKibibytesAreRead) {
  // 4090 bytes of one line (cut to 45 columns), then a line end at byte
  // 4096 and a second line past the limit.
  const std::string bytes = Repeated("y", 4094) + "\r\n" + "beyond\r\n";
  // 4094 characters and CR LF make exactly 4096 bytes, so the whole line end is still read and
  // "beyond" is not.
  const CleanDescriptionResult r = CleanDescription(bytes);
  EXPECT_EQ(r.text, Repeated("y", 45) + "\r\n");
  EXPECT_EQ(r.lines, 1u);
  const CleanDescriptionResult cut = CleanDescription(Repeated("z", 4095) + "\r\nbeyond\r\n");
  EXPECT_EQ(cut.lines, 1u) << "the CR at byte 4095 ends the line, the LF after it is not read";
}

// OLDEST is 1 June 1993, so the default upload date of 1995 passes and the 1990 date in a later
// case is too old. ZIP is in group A and gets unpacked; GIF is in group V, which gives the case of
// an accepted upload that is no archive.
constexpr const char* kConfig =
    "VERSION 1.00\n"
    "OLDEST 01.06.93\n"
    "MISCPATH /bbs/misc\n"
    "TESTDIR /bbs/test\n"
    "BADDIR /bbs/bad\n"
    "ARCHIVERPATH /pk\n"
    "VIRPRG /av/scan\n"
    "ZIPPRG zip\n"
    "EXTENSIONGROUP A\nZIP\nARJ\nEND\n"
    "EXTENSIONGROUP V\nGIF\nEND\n";

// A BBS on the fake host whose unpacker leaves the files FILES (name and
// bytes) in the test directory.
struct Bbs {
  // The extra text is appended to the configuration. An empty string leaves DIZFILE unset, which
  // is how tests compare runs with and without it.
  explicit Bbs(const std::string& extra = "DIZFILE /bbs/misc/FILE_ID.DIZ\n") {
    host.config = std::string(kConfig) + extra;
    for (const char* d : {"/up", "/bbs/test", "/bbs/bad", "/bbs/misc"}) host.AddDir(d);
  }
  void Unpacks(std::vector<std::pair<std::string, std::string>> files, int scanCode = 0) {
    // The files and the scan code are captured by value, since the handler runs after Unpacks has
    // returned. It also keeps the address of this object, so a Bbs must not be copied or moved
    // afterwards.
    host.onProgram = [this, files, scanCode](const ProgramCall& call) {
      // Both programs come through this one handler. The scanner is told apart by its first
      // argument, TEST.DAT; another call counts as unpacking and delivers the files.
      if (call.args[0].text == "TEST.DAT") return scanCode;
      for (const auto& [name, bytes] : files) {
        // The fake host keeps the directory entry and the contents separately, so both are set,
        // with a size that matches the bytes.
        host.AddFile("/bbs/test/" + name, PackDate(1995, 1, 2), static_cast<uint32_t>(bytes.size()));
        host.fileBytes["/bbs/test/" + name] = bytes;
      }
      return 0;
    };
  }
  // Places a 100-byte upload in /up and runs it as folder, name and extension. The extension
  // includes its dot.
  RunOutcome Check(const std::string& name, const std::string& ext, uint16_t date = PackDate(1995, 5, 5)) {
    host.AddFile("/up/" + name + ext, date, 100);
    return RunUpload(host, {"/up/", name, ext}, PathStyle::Posix());
  }
  std::string Written(const std::string& path = "/bbs/misc/FILE_ID.DIZ") const {
    const auto it = host.created.find(path);
    return it == host.created.end() ? "<none>" : it->second;
  }
  FakeHost host;
};

TEST(DescriptionRun, TheRootDescriptionOfAnAcceptedArchiveIsHandedOn) {
  Bbs b;
  // Both known description names are present, so the result shows which comes first. The
  // lower-case name and the colour codes test the search and the cleaning in the same run.
  b.Unpacks({{"README.TXT", "readme"}, {"file_id.diz", "\x1b[1mGAME\x1b[0m\nfun\n"}, {"DESC.SDI", "other"}});
  EXPECT_TRUE(b.Check("GAME", ".ZIP").accepted);
  EXPECT_EQ(b.Written(), "GAME\r\nfun\r\n") << "FILE_ID.DIZ first, in any case";
  EXPECT_NE(b.host.log.find("+ 05 Mar 14:07:09 VELMOR Description handed on, 2 lines : /bbs/misc/FILE_ID.DIZ\r\n"),
            std::string::npos)
      << b.host.log;
  // Removed at the start, written after the test directory was emptied.
  const std::vector<std::string>& e = b.host.events;
  const auto removed = std::find(e.begin(), e.end(), "remove /bbs/misc/FILE_ID.DIZ");
  const auto replaced = std::find(e.begin(), e.end(), "replace /bbs/misc/FILE_ID.DIZ");
  // Both events must exist before their places are compared; otherwise a missing one would stand
  // for the end of the list and could satisfy the order.
  ASSERT_NE(removed, e.end());
  ASSERT_NE(replaced, e.end());
  EXPECT_LT(removed, replaced);
  EXPECT_FALSE(b.host.HasFile("/bbs/test/file_id.diz"));
}

TEST(DescriptionRun, DescSdiWhenThereIsNoFileIdDiz) {
  Bbs b;
  // "FILE_ID~1.DIZ" resembles the wanted name but does not count as it, so the search goes on to
  // DESC.SDI.
  b.Unpacks({{"README.TXT", "readme"}, {"FILE_ID~1.DIZ", "from a sub-folder"}, {"DESC.SDI", "Short one"}});
  EXPECT_TRUE(b.Check("GAME", ".ZIP").accepted);
  EXPECT_EQ(b.Written(), "Short one\r\n");
}

TEST(DescriptionRun, NoDescriptionWhenThereIsNoneOrTheUploadIsNotAccepted) {
  struct Case {
    const char* what;
    std::string name, ext;
    uint16_t date;
    int scanCode;
  };
  const Case cases[] = {
      {"no description in the archive", "PLAIN", ".ZIP", PackDate(1995, 5, 5), 0},
      {"the scan failed", "GAME", ".ZIP", PackDate(1995, 5, 5), 1},
      {"the upload is too old", "GAME", ".ZIP", PackDate(1990, 5, 5), 0},
      {"no archive", "PIC", ".GIF", PackDate(1995, 5, 5), 0},
  };
  for (const Case& c : cases) {
    Bbs b;
    // The name PLAIN selects an archive without a description. The other cases do have one, so
    // there its absence from the output comes from the verdict or the file type.
    if (c.name == "PLAIN") {
      b.Unpacks({{"README.TXT", "readme"}}, c.scanCode);
    } else {
      b.Unpacks({{"FILE_ID.DIZ", "a description"}}, c.scanCode);
    }
    b.Check(c.name, c.ext, c.date);
    EXPECT_EQ(b.Written(), "<none>") << c.what;
    // Removal does not depend on the outcome: otherwise a description from an earlier upload could
    // be taken for this one's.
    EXPECT_NE(std::find(b.host.removed.begin(), b.host.removed.end(), "/bbs/misc/FILE_ID.DIZ"), b.host.removed.end())
        << c.what << ": an earlier description stays";
    EXPECT_EQ(b.host.log.find("Description"), std::string::npos) << c.what;
  }
}

TEST(DescriptionRun, WithoutDizfileNothingChanges) {
  Bbs with, without("");
  for (Bbs* b : {&with, &without}) b->Unpacks({{"FILE_ID.DIZ", "a description"}});
  with.Check("GAME", ".ZIP");
  without.Check("GAME", ".ZIP");
  EXPECT_TRUE(without.host.created.count("/bbs/misc/FILE_ID.DIZ") == 0);
  std::vector<std::string> expected;
  for (const std::string& e : with.host.events) {
    // Drops the events that name DIZFILE's own file but keeps those for the unpacked copy in
    // /bbs/test, which happen with or without the setting. What remains must match in order as
    // well, so the setting may add steps but not move any.
    if (e.find("FILE_ID.DIZ") == std::string::npos || e.find("/bbs/test/") != std::string::npos) expected.push_back(e);
  }
  EXPECT_EQ(without.host.events, expected);
  EXPECT_EQ(without.host.log.find("Description"), std::string::npos);
}

TEST(DescriptionRun, UnsafeFoldersAreNeitherWrittenNorCleared) {
  const struct {
    const char* dizfile;
    const char* reason;
  } cases[] = {
      {"/up/FILE_ID.DIZ", "DIZFILE is in the upload directory"},
      {"/bbs/bad/FILE_ID.DIZ", "DIZFILE is in BADDIR"},
      {"/bbs/test/FILE_ID.DIZ", "DIZFILE is in TESTDIR"},
      {"/bbs/misc/", "DIZFILE names a directory, not a file"},
      {"/bbs/misc/FILE_OK.BBS", "DIZFILE is a verdict file"},
      {"/bbs/start/velmor.log", "DIZFILE is the log"},
  };
  for (const auto& c : cases) {
    Bbs b(std::string("DIZFILE ") + c.dizfile + "\n");
    b.host.AddDir("/bbs/start");
    // The log is in the start directory, so this is what makes /bbs/start/velmor.log the log in
    // the last case.
    b.host.cwd = "/bbs/start";
    b.Unpacks({{"FILE_ID.DIZ", "a description"}});
    // A DIZFILE that cannot be used costs the description alone; the upload is still accepted.
    EXPECT_TRUE(b.Check("GAME", ".ZIP").accepted) << c.dizfile;
    const std::vector<std::string>& e = b.host.events;
    EXPECT_EQ(std::find(e.begin(), e.end(), std::string("replace ") + c.dizfile), e.end()) << c.dizfile;
    // The removal at the start of a run must be held back too, or a wrong setting could delete an
    // upload, a verdict file or the log.
    EXPECT_EQ(std::find(b.host.removed.begin(), b.host.removed.end(), c.dizfile), b.host.removed.end()) << c.dizfile;
    const std::string message = std::string(c.reason) + ": no description written or removed there";
    EXPECT_NE(b.host.out.find(message + "\n"), std::string::npos) << b.host.out;
    EXPECT_NE(b.host.log.find("VELMOR " + message + "\r\n"), std::string::npos) << b.host.log;
  }
}

TEST(DescriptionRun, ARelativeDizfileIsTakenFromTheStartDirectory) {
  Bbs b("DIZFILE misc/DESC.TXT\n");
  b.host.AddDir("/bbs/start");
  b.host.AddDir("/bbs/start/misc");
  b.host.cwd = "/bbs/start";
  b.Unpacks({{"FILE_ID.DIZ", "a description"}});
  b.Check("GAME", ".ZIP");
  // "misc/DESC.TXT" joined to /bbs/start gives this path. The file's name is free and need not be
  // one of those searched for in the archive.
  EXPECT_EQ(b.Written("/bbs/start/misc/DESC.TXT"), "a description\r\n");
}

TEST(DescriptionRun, AFailedWriteIsSaid) {
  Bbs b;
  // Makes the write fail. The verdict stays accepted, and the failure is reported both on the
  // output and in the log, there marked "!" and not "+".
  b.host.uncreatable.insert("/bbs/misc/FILE_ID.DIZ");
  b.Unpacks({{"FILE_ID.DIZ", "a description"}});
  EXPECT_TRUE(b.Check("GAME", ".ZIP").accepted);
  EXPECT_NE(b.host.out.find("cannot write description /bbs/misc/FILE_ID.DIZ\n"), std::string::npos);
  EXPECT_NE(b.host.log.find("! 05 Mar 14:07:09 VELMOR Description not written : /bbs/misc/FILE_ID.DIZ\r\n"),
            std::string::npos);
}

TEST(DescriptionRun, TheTesterPrintsItAfterItsVerdictLine) {
  // The second round has no DIZFILE, yet printing must still work, so the option does not depend
  // on that setting.
  for (const std::string extra : {"DIZFILE /bbs/misc/FILE_ID.DIZ\n", ""}) {
    Bbs b(extra);
    b.Unpacks({{"FILE_ID.DIZ", "line one\nline two"}});
    b.host.AddFile("/up/GAME.ZIP", PackDate(1995, 5, 5), 100);
    EXPECT_EQ(RunTester(b.host, {"--print-description", "/up/GAME.ZIP"}), kTesterAccepted);
    const std::string verdict = "velmor-test: accepted\n";
    ASSERT_GE(b.host.out.size(), verdict.size());
    // Compares everything from the verdict line to the end of the output, so nothing may come
    // between the verdict and the description or after it.
    EXPECT_EQ(b.host.out.substr(b.host.out.find(verdict)), verdict + "line one\r\nline two\r\n") << extra;
    EXPECT_NE(b.host.log.find("Description handed on, 2 lines : "), std::string::npos);
  }
  // Rejected: the verdict line is the last.
  Bbs b;
  b.Unpacks({{"FILE_ID.DIZ", "line one"}}, 1);
  b.host.AddFile("/up/GAME.ZIP", PackDate(1995, 5, 5), 100);
  EXPECT_EQ(RunTester(b.host, {"--print-description", "/up/GAME.ZIP"}), kTesterRejected);
  // 22 is the length of the expected line with its line end, so this compares the very end of the
  // output.
  EXPECT_EQ(b.host.out.substr(b.host.out.size() - 22), "velmor-test: rejected\n");
}

TEST(DescriptionCheck, DizfilesDirectoryMustBeUsable) {
  struct Case {
    const char* dizfile;
    const char* uploadDir;
    bool error;
    // Being in the upload directory is reported but is no error, unlike BADDIR and TESTDIR.
    const char* finding;  // "": none
  };
  const Case cases[] = {
      {"", "", false, ""},
      {"/m/FILE_ID.DIZ", "", false, ""},
      {"m/FILE_ID.DIZ", "", false, ""},
      {"/m/FILE_ID.DIZ", "/m", false,
       "DIZFILE is in the upload directory: a run writes and removes no description there"},
      {"/b/FILE_ID.DIZ", "", true, "DIZFILE is in BADDIR: a run writes and removes no description there"},
      {"/t/FILE_ID.DIZ", "", true, "DIZFILE is in TESTDIR: a run writes and removes no description there"},
      {"/nowhere/FILE_ID.DIZ", "", true,
       "DIZFILE /nowhere/FILE_ID.DIZ: its directory /nowhere does not exist, so no description can be written"},
      {"/ro/FILE_ID.DIZ", "", true,
       "DIZFILE /ro/FILE_ID.DIZ: its directory /ro is not writable, so no description can be written"},
      {"/m/sub", "", true, "DIZFILE /m/sub is a directory, not a file"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    for (const char* d : {"/t", "/b", "/m", "/m/sub", "/ro"}) host.AddDir(d);
    // With the root as start directory the relative "m/FILE_ID.DIZ" becomes /m/FILE_ID.DIZ, which
    // is usable and must give no finding.
    host.cwd = "/";
    PathInfo readOnly;
    // Write permission is the one thing left out, so /ro exists as a directory but cannot take the
    // file.
    readOnly.exists = readOnly.directory = readOnly.readable = readOnly.executable = true;
    host.pathInfo["/ro"] = readOnly;
    Settings s = DefaultSettings();
    s.TESTDIR = "/t";
    s.BADDIR = "/b";
    s.DIZFILE = c.dizfile;
    const std::vector<DescriptionFinding> found = CheckDescriptionFile(host, s, c.uploadDir, "/");
    if (std::string(c.finding).empty()) {
      EXPECT_TRUE(found.empty()) << c.dizfile << ": " << (found.empty() ? "" : found[0].text);
      continue;
    }
    // Ends the test before the element access below if there is no finding, and also if one fault
    // is reported twice.
    ASSERT_EQ(found.size(), 1u) << c.dizfile;
    EXPECT_EQ(found[0].text, c.finding);
    EXPECT_EQ(found[0].error, c.error) << c.dizfile;
  }
}

TEST(DescriptionCheck, VelmorCheckReportsItOnDizfilesLine) {
  FakeHost host;
  for (const char* d : {"/t", "/b", "/m"}) host.AddDir(d);
  host.config = "VERSION 1.00\nTESTDIR /t\nBADDIR /b\nMISCPATH /m\nDIZFILE /b/FILE_ID.DIZ\n";
  // The finding function is tested by itself above; here the whole check must add the line number,
  // 5 for DIZFILE, and turn the error into status 1.
  EXPECT_EQ(
      CheckConfiguration(host, PathStyle::Posix(), CheckOptions{.file = "", .tryPrograms = false, .uploadDir = ""}), 1);
  EXPECT_NE(host.out.find("VELMOR.CFG:5: error: DIZFILE is in BADDIR: a run writes and removes no description there\n"),
            std::string::npos)
      << host.out;
}

// The two host operations on the real file system.
TEST(DescriptionFiles, ReadAtMostTheStartOfAnOrdinaryFileAndReplaceWhole) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/velmor-diz.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  PosixHost host("velmor");
  // The unnamed stream is closed at the end of the statement, so all 5000 bytes are in the file
  // before the host reads it.
  std::ofstream(dir + "/FILE_ID.DIZ") << Repeated("d", 5000);
  std::string bytes;
  ASSERT_TRUE(host.ReadFileStart(dir + "/FILE_ID.DIZ", 4096, &bytes));
  EXPECT_EQ(bytes, Repeated("d", 4096));
  // A limit above the file's size is no failure; the read returns what there is.
  ASSERT_TRUE(host.ReadFileStart(dir + "/FILE_ID.DIZ", 10000, &bytes));
  EXPECT_EQ(bytes.size(), 5000u);
  ASSERT_EQ(symlink((dir + "/FILE_ID.DIZ").c_str(), (dir + "/link.diz").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo.diz").c_str(), 0644), 0);
  // The link is refused although it names an ordinary file. The pipe must be refused without
  // waiting, since an ordinary open for reading blocks until a writer comes. The empty entry
  // stands for the directory itself.
  for (const char* other : {"/link.diz", "/fifo.diz", "", "/missing"}) {
    EXPECT_FALSE(host.ReadFileStart(dir + other, 4096, &bytes)) << other;
  }

  // Replaced whole, a link replaced itself and not what it names, nothing
  // left of the temporary name.
  ASSERT_TRUE(host.ReplaceFile(dir + "/link.diz", "new\r\n"));
  EXPECT_FALSE(fs::is_symlink(dir + "/link.diz"));
  ASSERT_TRUE(host.ReadFileStart(dir + "/link.diz", 100, &bytes));
  EXPECT_EQ(bytes, "new\r\n");
  // The file that the link named still starts with its old byte, so the new text did not go
  // through the link.
  ASSERT_TRUE(host.ReadFileStart(dir + "/FILE_ID.DIZ", 1, &bytes));
  EXPECT_EQ(bytes, "d");
  // The folder must already exist, and the path must end in a file name; neither failure may leave
  // anything behind, which the listing below also shows.
  EXPECT_FALSE(host.ReplaceFile(dir + "/missing/FILE_ID.DIZ", "x"));
  EXPECT_FALSE(host.ReplaceFile(dir + "/", "x"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"FILE_ID.DIZ", "fifo.diz", "link.diz"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmor
