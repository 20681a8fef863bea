// The fence and the limits around the unpack tools, the names judged before
// they run, and what the helper does at any depth or member count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "unpack/unpack.h"

namespace velmor::unpack {
namespace {

namespace fs = std::filesystem;

// Checks two halves of unpacking: which member names and limit words are accepted before a tool
// runs, and what a tool can do once it runs. The name tests build listings in memory and compare
// exact refusal texts. The fence tests start real shell scripts in a temporary tree, where out is
// the folder a tool may write to and outside is the witness that must stay untouched, so results
// are read from the disk as well as from the returned status. VELMOR_TEST_CONFINE picks the kind
// of fence and has to be set before the run it concerns. The last tests use extreme input: a very
// deep tree and a very long archive.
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

// A file F below the given number of folders: Deep(2) is "d/d/F". Deep(63) is thus accepted and
// Deep(64) is the first depth refused.
std::string Deep(std::size_t levels) {
  std::string path;
  for (std::size_t i = 0; i < levels; ++i) path += "d/";
  return path + "F";
}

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
  // The two results must agree: a refused name gives an empty path and a reason, an accepted one
  // gives a path and no reason.
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_EQ(NormalName(c.name, &refusal), c.normal) << c.name;
    EXPECT_EQ(refusal.empty(), !c.normal.empty()) << c.name << ": " << refusal;
  }
  // A/../B would resolve to B, still inside the folder, yet it is refused: a ".." part is not
  // resolved away.
  std::string refusal;
  NormalName("A/../B", &refusal);
  EXPECT_EQ(refusal, "member A/../B climbs out of its folder (..)");
  NormalName(Deep(64), &refusal);
  EXPECT_EQ(refusal, "member " + Deep(64) + " lies more than 64 folders deep");
}

TEST(UnpackNames, TwoSpellingsOfOnePathAreRefusedFoldersAndGenerationsPass) {
  using K = Member::Kind;
  // Names are compared in their normal form, so ./X equals X, and a skipped member still counts as
  // a clash.
  EXPECT_EQ(CheckNames(Named({{"X", K::File}, {"./X", K::Skipped}})), "member ./X lands on member X");
  EXPECT_EQ(CheckNames(Named({{"A/B", K::File}, {"A\\B", K::File}})), "member A\\B lands on member A/B");
  EXPECT_EQ(CheckNames(Named({{"L", K::Link}, {"/L", K::File}})), "member /L lands on member L");
  // D and D/ are one path too, but a folder listed twice overwrites nothing, so folders may
  // repeat.
  EXPECT_EQ(CheckNames(Named({{"D", K::Directory}, {"D/", K::Directory}, {"D/X", K::File}})), "");
  EXPECT_EQ(CheckNames(Named({{"X", K::File}, {"X", K::Skipped}})), "") << "generations: the cross-check's matter";
  EXPECT_EQ(CheckNames(Named({{"OK", K::File}, {"S/../EVIL", K::Skipped}})),
            "member S/../EVIL climbs out of its folder (..)")
      << "deleted members are judged too";
}

TEST(UnpackNames, ProcessorTimeIsALimitWordAndNumbersNeverThrow) {
  Limits limits;
  EXPECT_TRUE(ParseLimitWord("--max-seconds=5", &limits));
  EXPECT_EQ(limits.maxSeconds, 5u);
  EXPECT_FALSE(ParseLimitWord("--max-seconds=0", &limits));
  EXPECT_FALSE(ParseLimitWord("--max-seconds=99999999999999999999999", &limits));
  EXPECT_FALSE(ParseLimitWord("--max-seconds=-1", &limits));
  // A ZOO generation past any number is no generation: the name stays.
  Listing l = Named({{"A.TXT;99999999999999999999999", Member::Kind::File}, {"A.TXT;2", Member::Kind::File}});
  // Had the huge number been read as a generation, it would be the newer one and A.TXT;2 would
  // become Skipped. Both staying File shows it was not.
  KeepNewestGenerations(&l);
  EXPECT_EQ(l.members[0].kind, Member::Kind::File);
  EXPECT_EQ(l.members[1].kind, Member::Kind::File);
  // A number too large for its column makes the whole line a refusal, not an exception.
  EXPECT_EQ(ParseListing("f\t1\t0\t99999999999999999999999\t0\t0\tA\n", nullptr).refusal,
            "the listing tool's output is not understood: f\t1\t0\t99999999999999999999999\t0\t0\tA");
}

// Gives each test its own tree and starts and ends with the confinement override cleared, so one
// test's choice of fence can't leak into the next.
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
    // The semicolons let each route be tried even after an earlier one failed, and the closing
    // exit 0 hides those failures from the status. What got through shows only on the disk. A move
    // that worked would also take IN out of the output folder, which the callers check.
    const std::string script = "echo in >" + root_ + "/out/IN; echo x >" + root_ + "/outside/ABS; echo x >" + root_ +
                               "/out/../outside/REL; mkdir " + root_ + "/outside/DIR; ln -s /etc " + root_ +
                               "/outside/LINK; mv " + root_ + "/out/IN " + root_ + "/outside/MOVED; exit 0";
    return RunLimited({"/bin/sh", "-c", script}, root_ + "/out", root_ + "/log", {}, why);
  }
  std::string root_;
};

TEST_F(UnpackFence, AToolChangesNothingOutsideItsOutputFolder) {
  ASSERT_GT(LandlockAbi(), 0) << "this host's kernel has Landlock";
  std::string why;
  EXPECT_EQ(Escape(&why), 0);
  EXPECT_TRUE(fs::exists(root_ + "/out/IN")) << "inside it writes";
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
}

TEST_F(UnpackFence, WithoutLandlockBubblewrapFencesItIn) {
  if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
  setenv("VELMOR_TEST_CONFINE", "bwrap", 1);
  // Without this check the test could pass under another fence and say nothing about bubblewrap.
  ASSERT_EQ(ChooseConfinement(), ConfineMethod::Bubblewrap);
  std::string why;
  EXPECT_EQ(Escape(&why), 0);
  EXPECT_TRUE(fs::exists(root_ + "/out/IN"));
  EXPECT_TRUE(fs::is_empty(root_ + "/outside"));
}

TEST_F(UnpackFence, WithNeitherNoToolRuns) {
  setenv("VELMOR_TEST_CONFINE", "nothing", 1);
  std::string why;
  // RunTool answers 125 when it won't start the tool, and the missing RAN file proves that the
  // shell never ran.
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "echo ran >" + root_ + "/out/RAN"}, root_ + "/out", root_ + "/log", {}, &why),
            125);
  EXPECT_EQ(why, NoConfinement());
  EXPECT_FALSE(fs::exists(root_ + "/out/RAN"));
}

TEST_F(UnpackFence, AToolReadsTheSystemAndWhatItIsGivenOnly) {
  std::ofstream(root_ + "/outside/UPLOAD") << "upload\n";
  std::ofstream(root_ + "/outside/OTHER") << "other\n";
  std::string why;
  const std::string script =
      "cat " + root_ + "/outside/UPLOAD /etc/hostname " + root_ + "/outside/OTHER >" + root_ + "/out/READ";
  // Only UPLOAD is handed over as readable. cat goes on after a file it can't open but ends
  // non-zero, so READ still gets the upload while the status reports the failure on OTHER.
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

TEST_F(UnpackFence, ASpinningToolIsStoppedAtItsProcessorTime) {
  Limits limits;
  limits.maxSeconds = 1;
  std::string why;
  // The loop has to burn processor time, since that is what maxSeconds counts; a sleeping tool
  // would use almost none.
  EXPECT_EQ(RunTool({"/bin/sh", "-c", "while :; do :; done"}, root_ + "/out", root_ + "/log", limits, &why), 125);
  EXPECT_EQ(why, "stopped: the tool used more than 1 s of processor time (--max-seconds)");
}

TEST_F(UnpackFence, AGrowingToolFailsAtItsAddressSpace) {
  Limits limits;
  // 16 MB is 16,777,216 bytes, about half of the 32,000,000 letters the script collects. tr turns
  // the zero bytes into letters because bash drops zero bytes from a command's output.
  limits.maxMemory = 16ull * 1024 * 1024;
  std::string why;
  // 32 MB in one shell variable.
  EXPECT_NE(RunLimited({"/bin/bash", "-c", "x=$(head -c 32000000 /dev/zero | tr '\\0' a); echo ${#x}"}, root_ + "/out",
                       root_ + "/log", limits, &why),
            0);
}

// 1,500 folders under the usual limit of 1,024 descriptors: walked and
// removed whole.
TEST_F(UnpackFence, RemoveTreeWorksAtAnyDepthUnderTheDescriptorLimit) {
  // The tree is built through descriptors because its full path, 1500 times "/level", is about
  // 9000 bytes and longer than Linux takes in one call.
  int fd = open((root_ + "/out").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 1500 && fd >= 0; ++i) {
    mkdirat(fd, "level", 0755);
    // Runs at i = 0, 100, ... 1400, which makes 15 files.
    if (i % 100 == 0) close(openat(fd, "FILE", O_WRONLY | O_CREAT, 0644));
    const int sub = openat(fd, "level", O_RDONLY | O_DIRECTORY);
    // Closing the parent at each step keeps the builder itself from using up descriptors.
    close(fd);
    fd = sub;
  }
  ASSERT_GE(fd, 0);
  close(fd);
  rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  // Only the soft limit drops. The hard one stays, so the old value can be set again without
  // privileges.
  const rlimit low{1024, old.rlim_max};
  setrlimit(RLIMIT_NOFILE, &low);
  const Walk walk = WalkFolder(root_ + "/out");
  const bool removed = RemoveTree(root_ + "/out");
  // Restored before the first expectation, because the limit holds for the whole process and would
  // reach later tests.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_TRUE(walk.ok);
  EXPECT_EQ(walk.files.size(), 15u) << "every file, at any depth";
  // 1500 folders and 15 files.
  EXPECT_EQ(walk.entries, 1515u);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(root_ + "/out"));
  EXPECT_TRUE(fs::exists(root_ + "/outside"));
}

// A level-0 LZH of a million empty members: the walk stops at the limit.
TEST_F(UnpackFence, TheListingWalkStopsAsSoonAsItPassesMaxFiles) {
  std::string lzh;
  for (int i = 0; i < 1000000; ++i) {
    // Builds the header without its first two bytes, which are its size and checksum and can only
    // be computed at the end. Here it has 5 + 8 + 4 + 3 + 8 + 2 = 30 bytes.
    std::string h = "-lh0-";
    h.append(8, '\0');                    // packed and original size
    h.append("\0\0\x21\x1e", 4);          // a DOS date
    // The explicit length keeps the zero byte in the middle, where a plain literal would end.
    h += std::string("\x20\x00\x08", 3);  // attribute, level 0, name length
    char name[9];
    snprintf(name, sizeof name, "%08d", i);
    h.append(name, 8);
    h.append(2, '\0');  // the CRC of no data
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    lzh += static_cast<char>(h.size());
    lzh += static_cast<char>(sum & 0xFF);
    lzh += h;
  }
  // A header size of zero is the end mark, so the archive is complete and the member limit is the
  // only ground for refusal.
  lzh += '\0';
  const std::string path = root_ + "/MANY.LZH";
  std::ofstream(path, std::ios::binary) << lzh;
  const Listing l = ListLzh(path, 10000);
  EXPECT_EQ(l.refusal, "the archive lists more than 10000 members (--max-files)");
  // The member past the limit triggers the refusal and is not stored, so the list never grows
  // beyond 10000.
  EXPECT_EQ(l.members.size(), 10000u);
}

}  // namespace
}  // namespace velmor::unpack
