// The fence and the limits around the unpack tools, the names judged before
// they run, and what the helper does at any depth or member count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "unpack/confine.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {
namespace {

namespace fs = std::filesystem;

// Builds a Listing from name and kind pairs in the order given, which matters because a clash is
// reported as the later member landing on the earlier one. Fields other than name and kind keep
// Member's defaults.
Listing Named(std::initializer_list<std::pair<const char*, Member::Kind>> members) {
  Listing l;
  for (const auto& [name, kind] : members) {
    Member m;
    m.name = name;
    m.kind = kind;
    l.members.push_back(m);
  }
  return l;
}

// Deep(2) is "d/d/F": the argument counts folders, and the file adds one more part to the path.
std::string Deep(std::size_t levels) {
  std::string path;
  for (std::size_t i = 0; i < levels; ++i) path += "d/";
  return path + "F";
}

// Slash and backslash both separate parts, leading separators fall away, and empty or "." parts
// are dropped, so "./A//B/./C" becomes "A/B/C". Only a part that is exactly ".." climbs, so
// "..A/B.." passes. The depth edge lies between Deep(63), 64 parts with its file name, which
// passes, and Deep(64), 65 parts, which is refused.
TEST(UnpackNames, NamesThatClimbOutOrStartAtADriveAreRefused) {
  const struct {
    std::string name;
    std::string normal;  // empty: refused
  } cases[] = {
      {"S/../../../../tmp/x/EVIL.COM", ""},
      {"..\\SPIN.COM", ""},
      {"A\\..\\..\\B", ""},
      {"..", ""},
      {"C:EVIL.COM", ""},
      {"c:\\DOS\\EVIL.COM", ""},
      {"/subdir/x.txt", "subdir/x.txt"},  // full paths of MacLHA and others
      {"\\DOCS\\README.TXT", "DOCS/README.TXT"},
      {"./A//B/./C", "A/B/C"},
      {"..A/B..", "..A/B.."},
      {Deep(63), Deep(63)},
      {Deep(64), ""},
  };
  // The second check ties both results together: a reason is given exactly when the returned name
  // is empty, so no name is refused silently and none passes with a complaint.
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(NormalName(c.name, &refusal), c.normal) << c.name;
    EXPECT_EQ(refusal.empty(), !c.normal.empty()) << c.name << ": " << refusal;
  }
  std::string refusal;
  // A/../B would resolve to B, still inside the folder, and is refused all the same: ".." is
  // judged by its presence, not by where the path ends up.
  NormalName("A/../B", &refusal);
  EXPECT_EQ(refusal, "member A/../B climbs out of its folder (..)");
  // The same string is passed again on purpose: the full comparison below holds only if the new
  // reason replaces the old one instead of being added to it.
  NormalName(Deep(64), &refusal);
  EXPECT_EQ(refusal, "member " + Deep(64) + " lies more than 64 folders deep");
}

// Members are compared by their normal names, and an empty result means that no member was
// refused. Two different spellings of one path clash, while the identical spelling twice is left
// to another check.
TEST(UnpackNames, TwoSpellingsOfOnePathAreRefusedFoldersAndGenerationsPass) {
  using K = Member::Kind;
  // Being Skipped does not exempt a member: "./X" normalises to X and clashes with the file before
  // it.
  EXPECT_EQ(CheckNames(Named({{"X", K::File}, {"./X", K::Skipped}})), "member ./X lands on member X");
  EXPECT_EQ(CheckNames(Named({{"A/B", K::File}, {"A\\B", K::File}})), "member A\\B lands on member A/B");
  EXPECT_EQ(CheckNames(Named({{"L", K::Link}, {"/L", K::File}})), "member /L lands on member L");
  // "D" and "D/" come to the same path, but two directories may share it, and a file below them is
  // no clash.
  EXPECT_EQ(CheckNames(Named({{"D", K::Directory}, {"D/", K::Directory}, {"D/X", K::File}})), "");
  EXPECT_EQ(CheckNames(Named({{"X", K::File}, {"X", K::Skipped}})), "") << "generations: the cross-check's matter";
  EXPECT_EQ(CheckNames(Named({{"OK", K::File}, {"S/../EVIL", K::Skipped}})),
            "member S/../EVIL climbs out of its folder (..)")
      << "deleted members are judged too";
}

// Zero, a sign and a value too large for 64 bits are all turned down by a false return, not by an
// exception, so a bad word cannot end the program.
TEST(UnpackNames, ProcessorTimeIsALimitWordAndNumbersNeverThrow) {
  Limits limits;
  EXPECT_TRUE(ParseLimitWord("--max-seconds=5", &limits));
  EXPECT_EQ(limits.maxSeconds, 5u);
  EXPECT_FALSE(ParseLimitWord("--max-seconds=0", &limits));
  EXPECT_FALSE(ParseLimitWord("--max-seconds=99999999999999999999999", &limits));
  EXPECT_FALSE(ParseLimitWord("--max-seconds=-1", &limits));
  // A ZOO generation past any number is no generation: the name stays.
  Listing l = Named({{"A.TXT;99999999999999999999999", Member::Kind::File}, {"A.TXT;2", Member::Kind::File}});
  // With the first name not counted as a generation, ";2" has no rival, so neither member loses
  // its File kind.
  KeepNewestGenerations(&l);
  EXPECT_EQ(l.members[0].kind, Member::Kind::File);
  EXPECT_EQ(l.members[1].kind, Member::Kind::File);
  // One number out of range refuses the listing, and the reason quotes the offending line without
  // its newline.
  EXPECT_EQ(ParseListing("f\t1\t0\t99999999999999999999999\t0\t0\tA\n", nullptr).refusal,
            "the listing tool's output is not understood: f\t1\t0\t99999999999999999999999\t0\t0\tA");
}

// Gives each test its own tree: "out" is the one folder a tool may write to, "outside" must stay
// as the test left it, and the log lies beside both. VELMOR_TEST_CONFINE picks the fence, and it
// is cleared before and after each test because the environment lasts for the whole process and
// would carry over into the next one.
class UnpackFence : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velmor-fence-test.XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ + "/out");
    fs::create_directories(root_ + "/outside");
    unsetenv("VELMOR_TEST_CONFINE");
  }
  void TearDown() override {
    unsetenv("VELMOR_TEST_CONFINE");
    RemoveTree(root_);
  }
  // A tool that writes inside, then tries outside by every route.
  int Escape(std::string* why) {
    // The closing "exit 0" hides the denied commands, so the status only tells that the shell ran
    // to its end; whether anything got out is read from the folders afterwards. The mv comes last
    // because it needs the IN written first.
    const std::string script = "echo in >" + root_ + "/out/IN; echo x >" + root_ + "/outside/ABS; echo x >" + root_ +
                               "/out/../outside/REL; mkdir " + root_ + "/outside/DIR; ln -s /etc " + root_ +
                               "/outside/LINK; mv " + root_ + "/out/IN " + root_ + "/outside/MOVED; exit 0";
    return RunLimited({"/bin/sh", "-c", script}, root_ + "/out", root_ + "/log", {}, why);
  }
  std::string root_;
};

TEST_F(UnpackFence, AToolChangesNothingOutsideItsOutputFolder) {
  // An assertion, not a skip: on a kernel without Landlock this test fails.
  ASSERT_GT(LandlockAbi(), 0) << "this host's kernel has Landlock";
  std::string why;
  EXPECT_EQ(Escape(&why), 0);
  // IN still being there shows two things: writing inside is allowed, and the mv to the outside
  // did not take it away.
  EXPECT_TRUE(fs::exists(root_ + "/out/IN")) << "inside it writes";
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
}

TEST_F(UnpackFence, WithoutLandlockBubblewrapFencesItIn) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  setenv("VELMOR_TEST_CONFINE", "bwrap", 1);
  // Confirms the forced choice first, since a run fenced by Landlock would give the same results
  // below and prove nothing about bubblewrap.
  ASSERT_EQ(ChooseConfinement(), ConfineMethod::Bubblewrap);
  std::string why;
  EXPECT_EQ(Escape(&why), 0);
  EXPECT_TRUE(fs::exists(root_ + "/out/IN"));
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
}

// bubblewrap ends with status 1 when it cannot set the fence up, as
// clamscan does for a finding: that is never taken for the tool's status.
TEST_F(UnpackFence, ABubblewrapThatCannotSetUpIsNoStatusOfTheTool) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  setenv("VELMOR_TEST_CONFINE", "bwrap", 1);
  // This folder is never created, which is what makes bubblewrap's setup fail. The tool itself
  // would also end with 1, so only the 125 tells the two cases apart.
  const std::string gone = root_ + "/gone";
  std::string why;
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "exit 1"}, gone, root_ + "/log", {}, &why), 125);
  EXPECT_EQ(why, "bubblewrap could not fence the tool in (status 1)");
  // The same failure through the helper's "confine" command, which has no reason string to fill:
  // here the exit status alone must carry the difference.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 2);
    execl(VELMOR_BINARY_DIR "/velmor-unpack-helper", "velmor-unpack-helper", "confine", ("--write=" + gone).c_str(),
          "--", "/bin/sh", "-c", "exit 1", static_cast<char*>(nullptr));
    // _exit leaves the test program's copied buffers and exit handlers alone in the child. 127
    // differs from the expected 125, so a helper that cannot be started fails the test.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 125);
  // Fenced and started, the tool's own status comes back.
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "exit 1"}, root_ + "/out", root_ + "/log", {}, &why), 1);
}

// Without a fence the tool must not run at all, rather than run unfenced: the missing RAN file
// shows that the shell never got to its command.
TEST_F(UnpackFence, WithNeitherNoToolRuns) {
  setenv("VELMOR_TEST_CONFINE", "nothing", 1);
  std::string why;
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "echo ran >" + root_ + "/out/RAN"}, root_ + "/out", root_ + "/log", {}, &why),
            125);
  EXPECT_EQ(why, NoConfinement());
  EXPECT_FALSE(fs::exists(root_ + "/out/RAN"));
}

TEST_F(UnpackFence, AToolReadsTheSystemAndWhatItIsGivenOnly) {
  // Each temporary stream closes at the end of its statement, so both files are written out before
  // the tool reads them.
  std::ofstream(root_ + "/outside/UPLOAD") << "upload\n";
  std::ofstream(root_ + "/outside/OTHER") << "other\n";
  std::string why;
  const std::string script =
      "cat " + root_ + "/outside/UPLOAD /etc/hostname " + root_ + "/outside/OTHER >" + root_ + "/out/READ";
  // The last argument lists what may be read besides the system. cat goes on after a file it
  // cannot open and ends nonzero, so the output still holds what was allowed while the status
  // shows the denial.
  EXPECT_NE(
      RunLimited({"/bin/sh", "-c", script}, root_ + "/out", root_ + "/log", {}, &why, "", {root_ + "/outside/UPLOAD"}),
      0);
  std::ifstream read(root_ + "/out/READ");
  std::string first;
  std::getline(read, first);
  EXPECT_EQ(first, "upload");
  std::string rest((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest.find("other"), std::string::npos);
}

// The limit counts processor time, not time on the clock, so the tool has to be a loop that never
// sleeps.
TEST_F(UnpackFence, ASpinningToolIsStoppedAtItsProcessorTime) {
  Limits limits;
  limits.maxSeconds = 1;
  std::string why;
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "while :; do :; done"}, root_ + "/out", root_ + "/log", limits, &why), 125);
  EXPECT_EQ(why, "stopped: the tool used more than 1 s of processor time (--max-seconds)");
}

TEST_F(UnpackFence, AGrowingToolFailsAtItsAddressSpace) {
  Limits limits;
  // 16,777,216 bytes, about half of the 32,000,000 the variable needs. Only a nonzero status is
  // asked for, not a particular reason.
  limits.maxMemory = 16ull * 1024 * 1024;
  std::string why;
  // 32 MB in one shell variable.
  EXPECT_NE(RunLimited({"/bin/bash", "-c", "x=$(head -c 32000000 /dev/zero | tr '\\0' a); echo ${#x}"}, root_ + "/out",
                       root_ + "/log", limits, &why),
            0);
}

// What a fenced program tries, through both routes a tool is fenced by (the
// helper's "run", RunLimited, and its "confine" command, which fences itself
// and execs): every way out is denied, with the host's own listeners there.
class FenceReach : public UnpackFence {
 protected:
  // The listeners are real, so an attempt that fails inside the fence was denied and did not
  // merely find nobody there. The base SetUp runs first because the paths need root_.
  void SetUp() override {
    UnpackFence::SetUp();
    std::ofstream(root_ + "/secret") << "secret\n";
    // Close-on-exec keeps the host's open sockets from being inherited by the programs under test,
    // which would otherwise start with one in hand.
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    ASSERT_EQ(bind(tcp_, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(listen(tcp_, 16), 0);
    // The port was left at 0 for the kernel to choose a free one, so it has to be read back before
    // anyone can connect.
    ASSERT_EQ(getsockname(tcp_, reinterpret_cast<sockaddr*>(&in), &size), 0);
    port_ = ntohs(in.sin_port);
    unix_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    const std::string path = root_ + "/host.sock";
    // sun_path is a short fixed array; strictly less leaves room for the terminating null copied
    // below.
    ASSERT_LT(path.size(), sizeof un.sun_path);
    std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(unix_, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ASSERT_EQ(listen(unix_, 16), 0);
  }
  // Runs even when an assertion ended SetUp early; a descriptor still at -1 then only makes close
  // fail.
  void TearDown() override {
    close(tcp_);
    close(unix_);
    UnpackFence::TearDown();
  }

  struct Attempt {
    const char* what;
    // Must be a single line, as Program indents only its start inside the try block.
    std::string code;  // Python; an OSError is a denial
  };
  // Built on call, since port_ and root_ are known only after SetUp. The UDP datagram needs no
  // listener to be sent, and a TCP connection that times out after 2 s raises an OSError too, so
  // it counts as denied.
  std::vector<Attempt> Attempts() const {
    return {
        {"UDP", "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.sendto(b'x', ('127.0.0.1', 9))"},
        {"TCP to a loopback listener", "socket.create_connection(('127.0.0.1', " + std::to_string(port_) + "), 2)"},
        {"a Unix socket on the host", "s = socket.socket(socket.AF_UNIX); s.connect('" + root_ + "/host.sock')"},
        {"a socket pair", "socket.socketpair()"},
        {"a write outside", "open('" + root_ + "/outside/W', 'w').write('x')"},
        {"a read outside", "open('" + root_ + "/secret').read()"},
    };
  }
  // python3 trying CODE: status 0 when it could, 3 when it was denied.
  static std::vector<std::string> Program(const std::string& code) {
    // Python ends with 1 on an uncaught exception, so 3 keeps a real denial apart from a mistake
    // in the attempt's code. -S skips the site module, which the attempts do not need.
    return {"/usr/bin/python3", "-S", "-c",
            "import socket, sys\ntry:\n  " + code + "\nexcept OSError:\n  sys.exit(3)\n"};
  }
  // Runs argv in a child with its output dropped; its exit status.
  static int Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as 128 plus its number, 137 for SIGKILL, so it cannot pass for
    // the 3 of a denial.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Every attempt works unfenced, and fails fenced by either route.
  void ExpectEachDenied() {
    // A skip or a failed ASSERT returns from this function only, so callers keep the call as their
    // last statement.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    for (const Attempt& a : Attempts()) {
      SCOPED_TRACE(a.what);
      // Without this, an attempt that could never work on this host would look like a denial.
      ASSERT_EQ(Spawn(Program(a.code)), 0) << "unfenced it works";
      // The unfenced write has just left W there, and the emptiness check below would blame the
      // fence for it. For the other attempts there is nothing to remove, which is no error.
      fs::remove(root_ + "/outside/W");
      std::string why;
      EXPECT_EQ(RunLimited(Program(a.code), root_ + "/out", root_ + "/log", {}, &why), 3) << why;
      // Words after "--" are the program to run; those before it describe the fence.
      std::vector<std::string> confine{VELMOR_BINARY_DIR "/velmor-unpack-helper", "confine",
                                       "--write=" + root_ + "/out", "--"};
      for (const std::string& word : Program(a.code)) confine.push_back(word);
      EXPECT_EQ(Spawn(confine), 3);
      EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
    }
    // What it is given it still may do.
    std::string why;
    EXPECT_EQ(RunLimited(Program("open('" + root_ + "/out/IN', 'w').write('x')"), root_ + "/out", root_ + "/log", {},
                         &why, "", {root_ + "/secret"}),
              0)
        << why;
    // The read denied above succeeds once the path is on the list, so it was the fence that
    // refused it and not the file's own permissions.
    EXPECT_EQ(RunLimited(Program("open('" + root_ + "/secret').read()"), root_ + "/out", root_ + "/log", {}, &why, "",
                         {root_ + "/secret"}),
              0)
        << why;
  }
  int tcp_ = -1;
  int unix_ = -1;
  int port_ = 0;
};

TEST_F(FenceReach, UnderLandlockNoNetworkAndNoReach) {
  if (LandlockAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  // No method is forced here: SetUp cleared the variable, so the fence is the one chosen by
  // default.
  ExpectEachDenied();
}

TEST_F(FenceReach, UnderBubblewrapNoNetworkAndNoReach) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  setenv("VELMOR_TEST_CONFINE", "bwrap", 1);
  ASSERT_EQ(ChooseConfinement(), ConfineMethod::Bubblewrap);
  ExpectEachDenied();
}

// 1,500 folders under the usual limit of 1,024 descriptors: walked and
// removed whole.
TEST_F(UnpackFence, RemoveTreeWorksAtAnyDepthUnderTheDescriptorLimit) {
  // The tree is built through descriptors because its full path, 1,500 times "level/" or 9,000
  // characters, is longer than a single call accepts.
  int fd = open((root_ + "/out").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 1500 && fd >= 0; ++i) {
    mkdirat(fd, "level", 0755);
    // True for 0, 100 and so on up to 1400, which makes 15 files.
    if (i % 100 == 0) close(openat(fd, "FILE", O_WRONLY | O_CREAT, 0644));
    const int sub = openat(fd, "level", O_RDONLY | O_DIRECTORY);
    // Closing the parent at each step keeps the building itself from running out of descriptors. A
    // failed openat leaves -1, which ends the loop and is caught by the assertion below.
    close(fd);
    fd = sub;
  }
  ASSERT_GE(fd, 0);
  close(fd);
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again
  // afterwards.
  const rlimit low{1024, old.rlim_max};
  setrlimit(RLIMIT_NOFILE, &low);
  const Walk walk = WalkFolder(root_ + "/out");
  const bool removed = RemoveTree(root_ + "/out");
  // The limit holds for the whole process, so it is put back before the checks and the tests that
  // follow.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(walk.ok);
  EXPECT_EQ(walk.files.size(), 15u) << "every file, at any depth";
  // 1,500 folders and 15 files; the starting folder is not counted.
  EXPECT_EQ(walk.entries, 1515u);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(root_ + "/out"));
  EXPECT_TRUE(fs::exists(root_ + "/outside"));
}

// A level-0 LZH of a million empty members: the walk stops at the limit.
TEST_F(UnpackFence, TheListingWalkStopsAsSoonAsItPassesMaxFiles) {
  // Each round adds one header of 30 bytes behind a size and a checksum byte, about 32 MB in all,
  // and each member has a name of its own.
  std::string lzh;
  for (int i = 0; i < 1000000; ++i) {
    std::string h = "-lh0-";
    h.append(8, '\0');                    // packed and original size
    // The lengths are passed explicitly because these literals contain zero bytes, at which a
    // plain string conversion would stop.
    h.append("\0\0\x21\x1e", 4);          // a DOS date
    h += std::string("\x20\x00\x08", 3);  // attribute, level 0, name length
    // Eight digits and the terminating null; the eight must match the name length given in the
    // header.
    char name[9];
    snprintf(name, sizeof name, "%08d", i);
    h.append(name, 8);
    h.append(2, '\0');  // the CRC of no data
    unsigned sum = 0;
    // Going through unsigned char keeps bytes above 127 from being added as negative numbers where
    // char is signed.
    for (char c : h) sum += static_cast<unsigned char>(c);
    // The size is taken before these two bytes are added, so it counts neither itself nor the
    // checksum: 5 + 8 + 4 + 3 + 8 + 2 = 30.
    lzh += static_cast<char>(h.size());
    lzh += static_cast<char>(sum & 0xFF);
    lzh += h;
  }
  // A header size of zero marks the end of the archive.
  lzh += '\0';
  const std::string path = root_ + "/MANY.LZH";
  std::ofstream(path, std::ios::binary) << lzh;
  const Listing l = ListLzh(path, 10000);
  EXPECT_EQ(l.refusal, "the archive lists more than 10000 members (--max-files)");
  // Exactly the limit is kept: member 10,001 brings the refusal and is not stored, so the list
  // never grows with the archive.
  EXPECT_EQ(l.members.size(), 10000u);
}

}  // namespace
}  // namespace velmor::unpack
