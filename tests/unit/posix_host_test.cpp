// The POSIX host against the real system, in a temporary directory.
#include "host/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "report/activity_log.h"

namespace velmor {
namespace {

// Gives each test its own temporary directory and a PosixHost called "velmor", a name that returns
// in velmor-cmd and velmor.log. ARGV_RECORDER is a helper program that writes the arguments it was
// started with, argv[0] included, to the file named by ARGV_RECORDER_OUT.
class PosixHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmor-host.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    argvFile_ = dir_ + "/argv.txt";
    // Children inherit the environment, which is how the recorder learns where to write.
    setenv("ARGV_RECORDER_OUT", argvFile_.c_str(), 1);
    unsetenv("ARGV_RECORDER_EXIT");
  }
  void TearDown() override {
    unsetenv("ARGV_RECORDER_OUT");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Gives "" when no recorder has run, because the file is then missing.
  std::string Recorded() const {
    std::ifstream in(argvFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const std::string& name, const std::string& text, mode_t mode = 0644) const {
    // The unnamed stream is closed at the end of this statement. That matters for scripts: Linux
    // refuses to execute a file that is still open for writing. The mode is set afterwards because
    // a stream cannot create an executable file.
    std::ofstream(dir_ + "/" + name) << text;
    chmod((dir_ + "/" + name).c_str(), mode);
  }
  void SetTime(const std::string& name, time_t t) const {
    // The first entry is the access time, the second the modification time.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir_ + "/" + name).c_str(), times, 0), 0);
  }

  std::string dir_;
  std::string argvFile_;
  PosixHost host_{"velmor"};
};

TEST_F(PosixHostTest, ChildArgvSplitsSettingsAndKeepsPathsWhole) {
  // A Word becomes exactly one argument whatever it holds, even a single blank; a Setting is split
  // at blanks. The first entry is argv[0], which is why other tests pass a dummy {{"x"}}.
  const ProgramArgs args = {
      {" ", ProgramArg::Kind::Word},
      {"e /o ", ProgramArg::Kind::Setting},
      {"/up/my \"best\" file.lzh", ProgramArg::Kind::Word},
  };
  EXPECT_EQ(host_.RunProgram(ARGV_RECORDER, args), 0);
  EXPECT_EQ(Recorded(), "[ ]\n[e]\n[/o]\n[/up/my \"best\" file.lzh]\n");

  const ProgramArgs scan = {
      {"TEST.DAT", ProgramArg::Kind::Word},
      {"-x  -o\t\"two words\" -j", ProgramArg::Kind::Setting},
      {"/t/*.*", ProgramArg::Kind::Word},
  };
  EXPECT_EQ(host_.RunProgram(ARGV_RECORDER, scan), 0);
  EXPECT_EQ(Recorded(), "[TEST.DAT]\n[-x]\n[-o]\n[two words]\n[-j]\n[/t/*.*]\n");
}

TEST_F(PosixHostTest, ExitCodesSignalsAndMissingPrograms) {
  WriteFile("three", "#!/bin/sh\nexit 3\n", 0755);
  WriteFile("killed", "#!/bin/sh\nkill -KILL $$\n", 0755);
  WriteFile("noexec", "#!/bin/sh\nexit 0\n", 0644);
  EXPECT_EQ(host_.RunProgram(dir_ + "/three", {{"x"}}), 3);
  // Death by a signal is reported the way shells do it: 128 plus the signal number, here 128 + 9 =
  // 137.
  EXPECT_EQ(host_.RunProgram(dir_ + "/killed", {{"x"}}), 128 + SIGKILL);
  EXPECT_EQ(host_.RunProgram(dir_ + "/missing", {{"x"}}), -1);
  // A file without execute permission gives the same -1 as a missing one, which keeps it apart
  // from a child's own exit code.
  EXPECT_EQ(host_.RunProgram(dir_ + "/noexec", {{"x"}}), -1);
}

TEST_F(PosixHostTest, ExtensionRetries) {
  WriteFile("unpk.exe", "#!/bin/sh\nexit 4\n", 0755);
  WriteFile("scan.cmd", "#!/bin/sh\nexit 5\n", 0755);
  WriteFile("both.com", "#!/bin/sh\nexit 6\n", 0755);
  WriteFile("both.exe", "#!/bin/sh\nexit 7\n", 0755);
  EXPECT_EQ(host_.RunProgram(dir_ + "/unpk", {{"x"}}), 4);
  EXPECT_EQ(host_.RunProgram(dir_ + "/scan", {{"x"}}), 5);
  // With both.com and both.exe present, 6 and not 7 shows that .com is tried before .exe.
  EXPECT_EQ(host_.RunProgram(dir_ + "/both", {{"x"}}), 6);
}

// The child's standard error passes on unchanged; the last line is kept.
TEST_F(PosixHostTest, LastLineOnStandardError) {
  // "out" goes to standard output and must not show up in the captured text. The empty line at the
  // end must not displace "no end record" as the last line.
  WriteFile("talk", "#!/bin/sh\necho out\necho first >&2\nprintf 'no end record\\n\\n' >&2\nexit 1\n", 0755);
  WriteFile("quiet", "#!/bin/sh\nexit 0\n", 0755);
  ::testing::internal::CaptureStderr();
  // A value left from before must not survive: the line is also cleared when the child writes
  // nothing or cannot be started.
  std::string line = "stale";
  EXPECT_EQ(host_.RunProgram(dir_ + "/talk", {{"x"}}, &line), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first\nno end record\n\n");
  EXPECT_EQ(line, "no end record");
  EXPECT_EQ(host_.RunProgram(dir_ + "/quiet", {{"x"}}, &line), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(host_.RunProgram(dir_ + "/missing", {{"x"}}, &line), -1);
  EXPECT_EQ(line, "");
}

// Only this run's name: anything at the path, a dangling link too, is taken.
TEST_F(PosixHostTest, ReserveFileNeverReplaces) {
  const std::string path = dir_ + "/EVIL.BAT";
  EXPECT_EQ(host_.ReserveFile(path), Host::Reserve::Created);
  EXPECT_EQ(host_.ReserveFile(path), Host::Reserve::Taken);
  ASSERT_EQ(symlink("/nonexistent", (dir_ + "/LINK").c_str()), 0);
  EXPECT_EQ(host_.ReserveFile(dir_ + "/LINK"), Host::Reserve::Taken);
  // A missing directory is Failed and not Taken, so a caller can tell a name in use from a place
  // where no name would work.
  EXPECT_EQ(host_.ReserveFile(dir_ + "/no/such/dir/X"), Host::Reserve::Failed);
}

// An upload put back from BADDIR never replaces anything at its path, a
// dangling link included, and never moves a link; across file systems it
// arrives whole with its modification time, and the source goes.
TEST_F(PosixHostTest, MoveFileNoReplaceNeverReplaces) {
  WriteFile("BAD.ZIP", "upload");
  WriteFile("OTHER", "other");
  ASSERT_EQ(symlink("/nonexistent", (dir_ + "/DANGLING").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/OTHER").c_str(), (dir_ + "/LINK").c_str()), 0);
  const std::string from = dir_ + "/BAD.ZIP";
  EXPECT_EQ(host_.MoveFileNoReplace(from, dir_ + "/OTHER"), Host::Reserve::Taken);
  EXPECT_EQ(host_.MoveFileNoReplace(from, dir_ + "/DANGLING"), Host::Reserve::Taken);
  EXPECT_EQ(host_.MoveFileNoReplace(dir_ + "/LINK", dir_ + "/NEW"), Host::Reserve::Failed);
  EXPECT_EQ(host_.MoveFileNoReplace(from, dir_ + "/no/such/dir/X"), Host::Reserve::Failed);
  std::string bytes;
  ASSERT_TRUE(host_.ReadFile(dir_ + "/OTHER", &bytes));
  EXPECT_EQ(bytes, "other");
  EXPECT_EQ(host_.MoveFileNoReplace(from, dir_ + "/UP.ZIP"), Host::Reserve::Created);
  EXPECT_FALSE(host_.PathExists(from));
  ASSERT_TRUE(host_.ReadFile(dir_ + "/UP.ZIP", &bytes));
  EXPECT_EQ(bytes, "upload");
}

// Across file systems (/dev/shm is a tmpfs where the test folder is not).
TEST_F(PosixHostTest, MoveFileNoReplaceAcrossFileSystems) {
  struct stat here, shm;
  if (stat(dir_.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  char tmpl[] = "/dev/shm/velmor-move.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string other = tmpl;
  std::string bytes;
  WriteFile("UP.ZIP", "upload");
  SetTime("UP.ZIP", 801921600);
  struct stat before;
  ASSERT_EQ(stat((dir_ + "/UP.ZIP").c_str(), &before), 0);
  EXPECT_EQ(host_.MoveFileNoReplace(dir_ + "/UP.ZIP", other + "/UP.ZIP"), Host::Reserve::Created);
  EXPECT_FALSE(host_.PathExists(dir_ + "/UP.ZIP"));
  struct stat after;
  ASSERT_EQ(stat((other + "/UP.ZIP").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_TRUE(host_.ReadFile(other + "/UP.ZIP", &bytes));
  EXPECT_EQ(bytes, "upload");
  WriteFile("TAKEN", "x");
  EXPECT_EQ(host_.MoveFileNoReplace(other + "/UP.ZIP", dir_ + "/TAKEN"), Host::Reserve::Taken);
  EXPECT_TRUE(host_.PathExists(other + "/UP.ZIP"));
  std::system(("rm -rf '" + other + "'").c_str());
}

// A bare name is not searched for, even though true is normally found along PATH.
TEST_F(PosixHostTest, ProgramsAreNotLookedUpAlongPath) { EXPECT_EQ(host_.RunProgram("true", {{"true"}}), -1); }

TEST_F(PosixHostTest, CommandLineGoesToTheInterpreterAsOneArgument) {
  // With the recorder posing as the interpreter, its output shows the exact argv: CMD, /c, then
  // the whole command line with its quotes untouched, left for the interpreter to split.
  setenv("COMSPEC", ARGV_RECORDER, 1);
  EXPECT_EQ(host_.RunCommandLine("copy \"/up/a b.zip\" /bad"), 0);
  unsetenv("COMSPEC");
  EXPECT_EQ(Recorded(), "[CMD]\n[/c]\n[copy \"/up/a b.zip\" /bad]\n");
}

TEST_F(PosixHostTest, InterpreterBesideTheExecutableOrOnPath) {
  unsetenv("COMSPEC");
  const std::string interpreter = host_.CommandInterpreter();
  // The directory depends on where the program was built or installed, so the file name alone is
  // compared.
  EXPECT_EQ(interpreter.substr(interpreter.rfind('/') + 1), "velmor-cmd");
}

TEST_F(PosixHostTest, DirectorySearchFindsOrdinaryFilesSortedByName) {
  WriteFile("b.zip", "bb");
  WriteFile("A.TXT", "a");
  WriteFile(".hidden", "");
  WriteFile("noext", "");
  // The directory, the link and the FIFO all match *.*, and the last two *.zip as well, yet none
  // may be listed.
  ASSERT_EQ(mkdir((dir_ + "/sub.dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir_ + "/b.zip").c_str(), (dir_ + "/link.zip").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo.zip").c_str(), 0644), 0);
  std::vector<std::string> names;
  DirEntry e;
  for (bool ok = host_.DirSearchFirst(dir_ + "/*.*", &e); ok; ok = host_.DirSearchNext(&e)) names.push_back(e.name);
  // The order is by byte value: the dot comes before capitals, capitals before small letters. As
  // in DOS, *.* also matches a name without a dot.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "A.TXT", "b.zip", "noext"}));

  ASSERT_TRUE(host_.DirSearchFirst(dir_ + "/*.zip", &e));
  EXPECT_EQ(e.name, "b.zip");
  EXPECT_EQ(e.size, 2u);
  // link.zip and fifo.zip match the pattern too, so the search has to pass over them and end here.
  EXPECT_FALSE(host_.DirSearchNext(&e));

  // Without wildcards a pattern names one file; a link or directory is none.
  EXPECT_TRUE(host_.DirSearchFirst(dir_ + "/A.TXT", &e));
  EXPECT_FALSE(host_.DirSearchFirst(dir_ + "/link.zip", &e));
  EXPECT_FALSE(host_.DirSearchFirst(dir_ + "/sub.dir", &e));
  EXPECT_FALSE(host_.DirSearchFirst(dir_ + "/missing/*.*", &e));
  // FindFile takes its argument as a plain name: b.zip would match the pattern, but no file is
  // called *.zip.
  EXPECT_FALSE(host_.FindFile(dir_ + "/*.zip", &e));
}

TEST_F(PosixHostTest, DatesAreLocalAndClamped) {
  // Dates are converted in local time, so the zone is fixed to make the table hold on any machine.
  setenv("TZ", "UTC", 1);
  tzset();
  WriteFile("f", "");
  struct Case {
    time_t t;
    int y, m, d;
  } cases[] = {
      {0, 1980, 1, 1},                 // 1970
      {315532800, 1980, 1, 1},         // 1980-01-01
      {946684800, 2000, 1, 1},         // 2000-01-01
      {733363200, 1993, 3, 29},        // 1993-03-29
      {4354819199, 2107, 12, 31},      // 2107-12-31 23:59:59
      {4354819200, 2107, 12, 31},      // 2108-01-01
      {253402300800LL, 2107, 12, 31},  // year 10000
  };
  for (const Case& c : cases) {
    SetTime("f", c.t);
    DirEntry e;
    ASSERT_TRUE(host_.FindFile(dir_ + "/f", &e));
    // The date is packed as in DOS: years since 1980 from bit 9 up, month from bit 5, day below.
    // 1993-03-29 gives 13 * 512 + 3 * 32 + 29 = 6781. Seven bits of year end at 1980 + 127 = 2107,
    // hence the clamping at both ends.
    EXPECT_EQ(e.date, ((c.y - 1980) << 9) | (c.m << 5) | c.d) << c.t;
  }
}

TEST_F(PosixHostTest, TouchFileNeverTruncates) {
  WriteFile("TEST.DAT", "keep");
  host_.TouchFile(dir_ + "/TEST.DAT");
  host_.TouchFile(dir_ + "/NEW.DAT");
  DirEntry e;
  ASSERT_TRUE(host_.FindFile(dir_ + "/TEST.DAT", &e));
  // Four bytes are the length of "keep"; truncation would have left 0.
  EXPECT_EQ(e.size, 4u);
  EXPECT_TRUE(host_.FindFile(dir_ + "/NEW.DAT", &e));
}

TEST_F(PosixHostTest, LogIsCreatedAppendedNeverTruncatedAndEndsLinesInCrLf) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The log is opened by its bare name in the working directory, so the test moves there and goes
  // back before the directory is removed.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  for (const char* upload : {"/up/A.ZIP", "/up/B.ZIP"}) {
    velmor::Run run(host_);
    run.upload.UploadPath = upload;
    OpenLog(run);
    WriteLogLine(run, ":", "Return from SCAN, ExitLevel (000)");
    LogCommandEcho(run, "del \"/up/x\"");
    EXPECT_EQ(CloseLog(run), 0);
  }
  ASSERT_EQ(chdir(cwd), 0);
  std::ifstream in(dir_ + "/velmor.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Two runs of four lines each, so the second run's scanning line is at 4 + 1 = 5. Had the second
  // opening truncated the file, four lines would remain.
  ASSERT_EQ(lines.size(), 8u);
  // getline removes the LF, which leaves the CR as the last character.
  for (const std::string& line : lines) EXPECT_EQ(line.back(), '\r') << line;
  EXPECT_EQ(lines[1], "+ scanning /up/A.ZIP\r");
  EXPECT_EQ(lines[5], "+ scanning /up/B.ZIP\r");
}

TEST_F(PosixHostTest, LogThatLostALineDoesNotCloseCleanly) {
  // /dev/full can be opened, but each write to it fails as if the disk were full. Close has to
  // report that earlier loss, since a caller may look at its result alone.
  auto f = host_.OpenAppend("/dev/full");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->Append("line\r\n"));
  EXPECT_FALSE(f->Close());
}

TEST_F(PosixHostTest, ConfigFileNameWithoutRegardToCase) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::string bytes;
  EXPECT_FALSE(host_.ReadConfigFile("VELMOR.CFG", &bytes));
  WriteFile("velmor.cfg", "lower");
  EXPECT_TRUE(host_.ReadConfigFile("VELMOR.CFG", &bytes));
  EXPECT_EQ(bytes, "lower");
  WriteFile("VELMOR.CFG", "exact");
  // Both spellings exist now, and the exact one wins. This needs a file system that tells case
  // apart.
  EXPECT_TRUE(host_.ReadConfigFile("VELMOR.CFG", &bytes));
  EXPECT_EQ(bytes, "exact");
  ASSERT_EQ(chdir(cwd), 0);
}

// A VELMOR.CFG that is there but cannot be read is never replaced by
// velmor.cfg, and a FIFO of that name does not block.
TEST_F(PosixHostTest, UnreadableConfigFileIsNotReplaced) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  WriteFile("velmor.cfg", "lower");
  std::string bytes;
  // A directory cannot be read as a file even by root, whom permission bits would not stop.
  ASSERT_EQ(mkdir("VELMOR.CFG", 0755), 0);
  EXPECT_FALSE(host_.ReadConfigFile("VELMOR.CFG", &bytes));
  ASSERT_EQ(rmdir("VELMOR.CFG"), 0);
  // A plain open of a FIFO for reading waits for a writer, and none ever comes here.
  ASSERT_EQ(mkfifo("VELMOR.CFG", 0644), 0);
  EXPECT_FALSE(host_.ReadConfigFile("VELMOR.CFG", &bytes));
  ASSERT_EQ(chdir(cwd), 0);
}

// The marker is never waited for (a FIFO) nor followed (a link).
TEST_F(PosixHostTest, TouchFileNeitherBlocksNorFollows) {
  ASSERT_EQ(mkfifo((dir_ + "/TEST.DAT").c_str(), 0644), 0);
  // With no reader on the FIFO, a blocking open for writing would hang the test at this call.
  host_.TouchFile(dir_ + "/TEST.DAT");
  WriteFile("target", "keep");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/LINK.DAT").c_str()), 0);
  host_.TouchFile(dir_ + "/LINK.DAT");
  DirEntry e;
  ASSERT_TRUE(host_.FindFile(dir_ + "/target", &e));
  EXPECT_EQ(e.size, 4u);
  // The FIFO is still in place and is no ordinary file, so it is not found.
  EXPECT_FALSE(host_.FindFile(dir_ + "/TEST.DAT", &e));
}

// What is planted at the name of a file VELMOR writes (the log, a verdict
// file, TEST.DAT): a link is never written through, whether it names a file
// or nothing yet, nor is a second name of another file; a FIFO is never
// waited for. Nothing outside changes, nothing is created there.
TEST_F(PosixHostTest, FilesVelmorWritesAreNeverWrittenThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> plant;
    NotOpened why;
  };
  const std::string outside = dir_ + "/outside";
  const std::string nowhere = dir_ + "/nowhere";
  const Case cases[] = {
      {"link to a file", [&](const std::string& n) { ASSERT_EQ(symlink(outside.c_str(), n.c_str()), 0); },
       NotOpened::Link},
      {"dangling link", [&](const std::string& n) { ASSERT_EQ(symlink(nowhere.c_str(), n.c_str()), 0); },
       NotOpened::Link},
      {"hard link", [&](const std::string& n) { ASSERT_EQ(link(outside.c_str(), n.c_str()), 0); }, NotOpened::Link},
      {"FIFO", [&](const std::string& n) { ASSERT_EQ(mkfifo(n.c_str(), 0644), 0); }, NotOpened::Failed},
      {"directory", [&](const std::string& n) { ASSERT_EQ(mkdir(n.c_str(), 0755), 0); }, NotOpened::Failed},
  };
  const std::string name = dir_ + "/FILE_OK.BBS";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("outside", "keep");
    c.plant(name);
    // Starts as the other reason, so that each call must say its own.
    NotOpened why = c.why == NotOpened::Link ? NotOpened::Failed : NotOpened::Link;
    EXPECT_EQ(host_.CreateFile(name, &why), nullptr);
    EXPECT_EQ(why, c.why);
    why = c.why == NotOpened::Link ? NotOpened::Failed : NotOpened::Link;
    EXPECT_EQ(host_.OpenAppend(name, &why), nullptr);
    EXPECT_EQ(why, c.why);
    host_.TouchFile(name);
    std::ifstream in(outside);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "keep");
    EXPECT_FALSE(host_.PathExists(nowhere));
    ASSERT_EQ(std::system(("rm -rf '" + name + "' '" + outside + "'").c_str()), 0);
  }
  // A device opened by its own name stays a log (not a verdict file).
  EXPECT_NE(host_.OpenAppend("/dev/null"), nullptr);
  EXPECT_EQ(host_.CreateFile("/dev/null"), nullptr);
}

// A verdict file of one name is truncated and written in place: the same
// file, its mode kept, only the new bytes in it.
TEST_F(PosixHostTest, CreateFileTruncatesTheSameFile) {
  WriteFile("FILE_OK.BBS", "an older and longer verdict", 0600);
  struct stat before, after;
  ASSERT_EQ(stat((dir_ + "/FILE_OK.BBS").c_str(), &before), 0);
  auto f = host_.CreateFile(dir_ + "/FILE_OK.BBS");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->Write("new"));
  EXPECT_TRUE(f->Close());
  ASSERT_EQ(stat((dir_ + "/FILE_OK.BBS").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  std::string bytes;
  ASSERT_TRUE(host_.ReadFile(dir_ + "/FILE_OK.BBS", &bytes));
  EXPECT_EQ(bytes, "new");
}

// Directories are told apart as the file system sees them: a link to a
// directory is that directory; a file, a missing path or "" is none.
TEST_F(PosixHostTest, DirectoryIdentityAndCurrentDirectory) {
  ASSERT_EQ(mkdir((dir_ + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/e").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir_ + "/d").c_str(), (dir_ + "/link").c_str()), 0);
  WriteFile("f", "x");
  DirIdentity d, e, link, again;
  ASSERT_TRUE(host_.DirectoryIdentity(dir_ + "/d", &d));
  ASSERT_TRUE(host_.DirectoryIdentity(dir_ + "/e", &e));
  ASSERT_TRUE(host_.DirectoryIdentity(dir_ + "/link/", &link));
  // The file system resolves this path, so e must exist for e/.. to work.
  ASSERT_TRUE(host_.DirectoryIdentity(dir_ + "//e/../d/.", &again));
  EXPECT_FALSE(d == e);
  EXPECT_TRUE(d == link);
  EXPECT_TRUE(d == again);
  // The failing calls below reuse e, so the comparisons must stay above them.
  EXPECT_FALSE(host_.DirectoryIdentity(dir_ + "/f", &e));
  EXPECT_FALSE(host_.DirectoryIdentity(dir_ + "/missing", &e));
  EXPECT_FALSE(host_.DirectoryIdentity("", &e));

  EXPECT_TRUE(host_.PathExists(dir_ + "/f"));
  EXPECT_TRUE(host_.PathExists(dir_ + "/link"));
  ASSERT_EQ(symlink("nowhere", (dir_ + "/dangling").c_str()), 0);
  // The link itself counts as existing, although its target does not.
  EXPECT_TRUE(host_.PathExists(dir_ + "/dangling"));
  EXPECT_FALSE(host_.PathExists(dir_ + "/missing"));

  const std::string before = host_.CurrentDirectory();
  ASSERT_TRUE(host_.ChangeDirectory(dir_ + "/link"));
  // The directory is reported by its real path, not by the link used to enter it.
  EXPECT_EQ(host_.CurrentDirectory(), dir_ + "/d");
  ASSERT_TRUE(host_.ChangeDirectory(before));
}

// What the time limit reported.
struct StopRecord : TimeLimitListener {
  // Each event becomes one line of text, so comparing the vector checks kind, name, seconds and
  // number of reports at once. The command flag tells RunCommandLine from RunProgram.
  void ChildStopped(const std::string& program, bool command, int seconds) override {
    lines.push_back((command ? "command " : "program ") + program + " " + std::to_string(seconds));
  }
  void LockTimedOut(const std::string& path, int seconds) override {
    lines.push_back("lock " + path + " " + std::to_string(seconds));
  }
  std::vector<std::string> lines;
};

// True once the process PID has ended (a zombie counts as ended), waiting up
// to 20 s for it.
bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may itself hold blanks or a parenthesis, so the
    // last one is sought. In "12 (sleep) Z 1" the state letter lies two characters after it.
    const size_t paren = text.rfind(')');
    // Signal 0 sends nothing and merely asks whether the process exists. An unreadable stat file
    // also counts as ended.
    if (kill(pid, 0) != 0 || paren == std::string::npos || text.substr(paren + 2, 1) == "Z") return true;
    usleep(100 * 1000);
  }
  return false;
}

// A child past the limit is stopped with the process it started in the
// background: by SIGTERM, or by SIGKILL when it ignores SIGTERM. A child that
// ends on its own takes its background process with it, and is not reported.
TEST_F(PosixHostTest, TimeLimitStopsTheChildWithEverythingItStarted) {
  const struct {
    const char* name;
    const char* body;
    // SIGTERM gives 128 + 15 = 143 and SIGKILL 128 + 9 = 137; the child that leaves by itself
    // keeps its own 0.
    int code;
    bool reported;
  } cases[] = {
      {"hangs", "sleep 600 &\necho $! >\"$0.bg\"\nsleep 600\n", 128 + SIGTERM, true},
      {"stubborn", "trap '' TERM\nsleep 600 &\necho $! >\"$0.bg\"\nsleep 600\n", 128 + SIGKILL, true},
      {"leaves", "sleep 600 &\necho $! >\"$0.bg\"\nexit 0\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, std::string("#!/bin/sh\n") + c.body, 0755);
    StopRecord record;
    // The record belongs to this pass of the loop, so the host must be given the new one before
    // each run.
    host_.SetTimeLimit(1, &record);
    const std::string path = dir_ + "/" + c.name;
    EXPECT_EQ(host_.RunProgram(path, {{path}}), c.code);
    EXPECT_EQ(record.lines,
              c.reported ? std::vector<std::string>{"program " + path + " 1"} : std::vector<std::string>{});
    // $0 is the script's path, so the background process id lies in a file beside it. It is
    // written before the long sleep, well within the one-second limit.
    std::ifstream bg(path + ".bg");
    pid_t pid = 0;
    ASSERT_TRUE(bg >> pid);
    EXPECT_TRUE(EndsSoon(pid)) << "background process " << pid << " still runs";
  }
}

TEST_F(PosixHostTest, TimeLimitStopsTheCommandInterpreter) {
  // exec puts sleep in the shell's place, so SIGTERM reaches it directly and the code is 143.
  WriteFile("cmd", "#!/bin/sh\nexec sleep 600\n", 0755);
  setenv("COMSPEC", (dir_ + "/cmd").c_str(), 1);
  StopRecord record;
  host_.SetTimeLimit(1, &record);
  EXPECT_EQ(host_.RunCommandLine("COPY \"/up/x\" /t"), 128 + SIGTERM);
  unsetenv("COMSPEC");
  EXPECT_EQ(record.lines, std::vector<std::string>{"command COPY \"/up/x\" /t 1"});
}

// Another run holding the lock on DIR for MS milliseconds: a process of its
// own (the lock belongs to an open directory, which a thread would share).
pid_t HoldLock(const std::string& dir, int ms) {
  int ready[2];
  // The pipe tells the parent when the lock is held; otherwise the test could ask for the lock
  // first and get it. The caller has to reap the returned process.
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // _exit skips the exit handlers and buffers copied from the test process. The kernel drops the
    // lock when the child ends.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    const char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(ms) * 1000);
    _exit(0);
  }
  // Without closing this end, the read below would never see end of file if the child failed
  // before writing, and would wait forever.
  close(ready[1]);
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) byte = 0;
  close(ready[0]);
  return byte == 1 ? pid : -1;
}

// The lock on a directory another run holds: given up after the limit, and
// taken when the other run lets go in time.
TEST_F(PosixHostTest, DirectoryLockWaitsWithinTheLimit) {
  StopRecord record;
  host_.SetTimeLimit(1, &record);
  // The holder's 20 s far outlast the limit of 1 s, so the wait must be given up.
  pid_t holder = HoldLock(dir_, 20000);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(host_.LockDirectory(dir_), nullptr);
  EXPECT_EQ(record.lines, std::vector<std::string>{"lock " + dir_ + " 1"});
  kill(holder, SIGKILL);
  // Waiting for the holder's end makes sure its lock is gone before the next holder asks for it.
  waitpid(holder, nullptr, 0);

  host_.SetTimeLimit(60, &record);
  // Here 300 ms lie well inside the 60 s limit, so the lock must be obtained.
  holder = HoldLock(dir_, 300);
  ASSERT_GT(holder, 0);
  std::unique_ptr<DirectoryLock> lock = host_.LockDirectory(dir_);
  waitpid(holder, nullptr, 0);
  EXPECT_NE(lock, nullptr);
  // Held now: another open of the directory cannot lock it.
  const int again = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // flock ties a lock to one opening of the directory, so a second open conflicts even within the
  // same process. LOCK_NB makes it fail at once instead of waiting.
  EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0);
  // Destroying the object must release the lock, which the next attempt proves by succeeding.
  lock.reset();
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
  close(again);
  // Still the one report from the first half: a wait that ends in time is not reported.
  EXPECT_EQ(record.lines.size(), 1u);
}

}  // namespace
}  // namespace velmor
