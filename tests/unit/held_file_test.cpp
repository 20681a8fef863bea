// velmor-sweep's held files against the real file system, in a temporary
// directory: what the walk found is what is checked and moved, whatever
// was swapped in between.
#include "sweep/held_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Runs HoldWalked and MoveHeld on real files in a fresh tree under /tmp: an upload area, an
// outside folder and a bad folder that receives moved files. A test takes the device and inode of
// area/a/b/F.ZIP with Walked and hands that record to HoldWalked, and to MoveHeld where a move
// follows. Swaps of the walked path come after the record, which stands for what the walk saw. The
// files hold different texts, so reading one back tells which file was reached.
class HeldFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmor-held.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "area/a/b");
    fs::create_directories(dir_ / "outside/b");
    fs::create_directories(dir_ / "bad");
    Write("area/a/b/F.ZIP", "walked");
    // Has the same b/F.ZIP below it as area/a, so once area/a is a link to outside, the walked
    // path still opens but leads to this file.
    Write("outside/b/F.ZIP", "outside");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call. An existing file is truncated and keeps its inode.
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  // A file that cannot be opened reads as "", which fails against the texts expected here.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // symlink_status does not follow a link, so a dangling one counts as present.
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(dir_ / name)); }
  // lstat takes the identity of the name itself, not of a link's target. The failure is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  WalkedIdentity Walked() const {
    struct stat st;
    EXPECT_EQ(lstat((dir_ / "area/a/b/F.ZIP").c_str(), &st), 0);
    return WalkedIdentity{(dir_ / "area").string(), "a/b/F.ZIP", st.st_dev, st.st_ino};
  }
  // Folder a of the area becomes a link to the outside folder.
  void SwapFolderForLink() const {
    // The rename keeps the inodes, so the walked file lives on as area/a.old/b/F.ZIP.
    fs::rename(dir_ / "area/a", dir_ / "area/a.old");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "area/a");
  }

  // Public, as the lambdas in a derived test reach it through a HeldFileTest reference, which
  // protected access would refuse.
  fs::path dir_;
};

TEST_F(HeldFileTest, HoldsOnlyTheFileTheWalkFound) {
  struct Case {
    const char* what;
    std::function<void(const HeldFileTest&)> change;
    Hold hold;
  };
  const Case cases[] = {
      {"unchanged", [](const HeldFileTest&) {}, Hold::Same},
      {"rewritten in place", [](const HeldFileTest& t) { t.Write("area/a/b/F.ZIP", "new bytes"); }, Hold::Same},
      {"folder swapped for a link", [](const HeldFileTest& t) { t.SwapFolderForLink(); }, Hold::Replaced},
      {"another file under its name",
       [](const HeldFileTest& t) {
         // Made while the walked file still is, so that it cannot get its inode.
         t.Write("area/a/b/G.ZIP", "other");
         fs::rename(t.dir_ / "area/a/b/G.ZIP", t.dir_ / "area/a/b/F.ZIP");
       },
       Hold::Replaced},
      {"a link under its name",
       [](const HeldFileTest& t) {
         fs::rename(t.dir_ / "area/a/b/F.ZIP", t.dir_ / "area/a/F.ZIP");
         // The link leads to the walked file itself, so following it would find the right inode.
         // Replaced is expected all the same: a link under the name is not accepted.
         fs::create_symlink(t.dir_ / "area/a/F.ZIP", t.dir_ / "area/a/b/F.ZIP");
       },
       Hold::Replaced},
      {"removed", [](const HeldFileTest& t) { fs::remove(t.dir_ / "area/a/b/F.ZIP"); }, Hold::Gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case an unchanged tree. The framework's own SetUp pairs with the first TearDown
    // here, and its final TearDown removes the last tree.
    TearDown();
    SetUp();
    const WalkedIdentity walked = Walked();
    c.change(*this);
    HeldWalkedFile held;
    EXPECT_EQ(HoldWalked(walked, &held), c.hold);
  }
}

TEST_F(HeldFileTest, AFolderSwappedAfterTheHoldCannotRedirectTheMove) {
  const WalkedIdentity walked = Walked();
  HeldWalkedFile held;
  ASSERT_EQ(HoldWalked(walked, &held), Hold::Same);
  // From here the walked path leads to outside/b/F.ZIP, so a move that looked the path up again
  // would take the wrong file.
  SwapFolderForLink();
  std::string to;
  EXPECT_EQ(MoveHeld(held, walked, (dir_ / "bad").string(), "a/b", &to), Moved::Moved);
  // bad starts empty, so MoveHeld has to create a/b itself before the file can arrive.
  EXPECT_EQ(to, (dir_ / "bad/a/b/F.ZIP").string());
  EXPECT_EQ(Read("bad/a/b/F.ZIP"), "walked");
  EXPECT_EQ(Read("outside/b/F.ZIP"), "outside");
  EXPECT_FALSE(Exists("area/a.old/b/F.ZIP"));
  // A default-made directory_iterator is the end iterator, so equality means the folder is empty.
  EXPECT_EQ(fs::directory_iterator(dir_ / "area/a.old/b"), fs::directory_iterator());
}

TEST_F(HeldFileTest, AFileSwappedIntoTheHeldFolderIsNeverMoved) {
  const WalkedIdentity walked = Walked();
  HeldWalkedFile held;
  ASSERT_EQ(HoldWalked(walked, &held), Hold::Same);
  // The held folder is still the right one; only the name F.ZIP in it now leads to another inode.
  fs::rename(dir_ / "area/a/b/F.ZIP", dir_ / "area/a/b/KEPT.ZIP");
  Write("area/a/b/F.ZIP", "planted");
  std::string to;
  EXPECT_EQ(MoveHeld(held, walked, (dir_ / "bad").string(), "a/b", &to), Moved::Replaced);
  EXPECT_EQ(Read("area/a/b/F.ZIP"), "planted");
  EXPECT_EQ(Read("area/a/b/KEPT.ZIP"), "walked");
  EXPECT_FALSE(Exists("bad/a/b/F.ZIP"));
  // Nothing of the move is left beside them.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "area/a/b")) ++entries;
  // F.ZIP and KEPT.ZIP.
  EXPECT_EQ(entries, 2u);
}

TEST_F(HeldFileTest, NeverReplacesAFileInBadDirNorGoesThroughALinkThere) {
  fs::create_directories(dir_ / "bad/a/b");
  Write("bad/a/b/F.ZIP", "older copy");
  const WalkedIdentity walked = Walked();
  {
    HeldWalkedFile held;
    ASSERT_EQ(HoldWalked(walked, &held), Hold::Same);
    std::string to;
    EXPECT_EQ(MoveHeld(held, walked, (dir_ / "bad").string(), "a/b", &to), Moved::Moved);
    // The name is taken, so a number goes in before the extension: F.ZIP becomes F~1.ZIP.
    EXPECT_EQ(to, (dir_ / "bad/a/b/F~1.ZIP").string());
    EXPECT_EQ(Read("bad/a/b/F.ZIP"), "older copy");
    EXPECT_EQ(Read("bad/a/b/F~1.ZIP"), "walked");
  }
  // A folder of BADDIR that is a link is not entered: the file stays.
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "bad/x");
  // The first move took F.ZIP away, so this makes a new file, and the identity has to be taken
  // again.
  Write("area/a/b/F.ZIP", "second");
  const WalkedIdentity second = Walked();
  HeldWalkedFile held;
  ASSERT_EQ(HoldWalked(second, &held), Hold::Same);
  std::string to;
  EXPECT_EQ(MoveHeld(held, second, (dir_ / "bad").string(), "x/b", &to), Moved::Failed);
  EXPECT_EQ(to, "");
  EXPECT_EQ(Read("area/a/b/F.ZIP"), "second");
  EXPECT_EQ(fs::directory_iterator(dir_ / "elsewhere"), fs::directory_iterator());
}

TEST_F(HeldFileTest, AcrossFileSystemsTheHeldFileIsCopiedWhole) {
  struct stat tmp, shm;
  // A rename cannot cross file systems, so differing device numbers are what force MoveHeld to
  // copy.
  if (stat(dir_.c_str(), &tmp) != 0 || stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system (/dev/shm) here";
  char tmpl[] = "/dev/shm/velmor-held-bad.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path bad = tmpl;
  // Access and modification time, both long past, so a copy stamped with the current time would
  // show.
  const struct timespec times[2] = {{820454400, 0}, {820454400, 0}};  // 1996-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "area/a/b/F.ZIP").c_str(), times, 0), 0);
  const WalkedIdentity walked = Walked();
  HeldWalkedFile held;
  ASSERT_EQ(HoldWalked(walked, &held), Hold::Same);
  SwapFolderForLink();
  std::string to;
  EXPECT_EQ(MoveHeld(held, walked, bad.string(), "a/b", &to), Moved::Moved);
  EXPECT_EQ(to, (bad / "a/b/F.ZIP").string());
  std::ifstream in(bad / "a/b/F.ZIP");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "walked");
  struct stat copied;
  EXPECT_EQ(stat((bad / "a/b/F.ZIP").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, 820454400);
  EXPECT_FALSE(Exists("area/a.old/b/F.ZIP"));
  EXPECT_EQ(Read("outside/b/F.ZIP"), "outside");
  // Lies outside dir_, so TearDown would not remove it.
  fs::remove_all(bad);
}

}  // namespace
}  // namespace velmor
