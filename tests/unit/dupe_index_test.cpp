// The SQLite duplicate index in a temporary folder (one transaction for the
// look-up and the insert, a second process's write waiting, files that are
// no index), and the changes velmor-sweep --index makes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/sqlite_index.h"
#include "sweep/area_index.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder, so no index exists at path_ until the test makes one, and
// tests can't see each other's entries.
class SqliteIndexTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmor-index.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "dupes.db").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // busy limits how long the index waits for another writer's lock. A test that expects to be
  // refused passes a small value, so as not to sit out the default.
  std::unique_ptr<SqliteDupeIndex> Open(bool create, IndexTrouble* trouble, std::string* why, int busy = 5000) {
    return SqliteDupeIndex::Open(path_, create, trouble, why, busy);
  }
  static IndexedFile Entry(const std::string& path, const std::string& sha, const std::string& key = "") {
    // The numbers are size, time, device and inode, in that order. They are the same for all
    // entries made here, so two entries differ only by path, hash and key.
    return IndexedFile{path, 10, 20, 1, 2, sha, key};
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteIndexTest, MadeOnlyWhenAskedAndFoundByHashAndKey) {
  IndexTrouble trouble;
  std::string why;
  // Opening without create must leave the disk alone: the result is null, the trouble is Missing,
  // and no file appears. SQLite's plain open would make one.
  EXPECT_EQ(Open(false, &trouble, &why), nullptr);
  EXPECT_EQ(trouble, IndexTrouble::Missing);
  EXPECT_FALSE(fs::exists(path_));
  auto index = Open(true, &trouble, &why);
  ASSERT_NE(index, nullptr) << why;
  ASSERT_TRUE(index->Begin());
  ASSERT_TRUE(index->Put(Entry("/a/ONE.ZIP", "s1", "k1")));
  ASSERT_TRUE(index->Put(Entry("/a/TWO.ZIP", "s2", "k1")));
  ASSERT_TRUE(index->Put(Entry("/a/PIC.GIF", "s1")));
  ASSERT_TRUE(index->Put(Entry("/a/TWO.ZIP", "s3", "k1")));  // replaced by path
  ASSERT_TRUE(index->Commit());
  // Closes the index, so the look-ups below read what was stored and not what the first object may
  // still hold.
  index.reset();

  index = Open(false, &trouble, &why);
  ASSERT_NE(index, nullptr) << why;
  std::vector<IndexedFile> bytes, content;
  // One call fills two lists: entries with the hash s1, and entries with the content key k1.
  // ONE.ZIP fits both and is in both. TWO.ZIP comes back with s3, the hash of its second Put.
  ASSERT_TRUE(index->Find("s1", "k1", &bytes, &content));
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], Entry("/a/ONE.ZIP", "s1", "k1"));
  EXPECT_EQ(bytes[1], Entry("/a/PIC.GIF", "s1"));
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(content[1], Entry("/a/TWO.ZIP", "s3", "k1"));
  // Emptied first, so that entries left from the look-up above can't be taken for matches.
  bytes.clear();
  content.clear();
  // No key: no archive matches an empty one.
  ASSERT_TRUE(index->Find("s9", "", &bytes, &content));
  // PIC.GIF is stored with an empty key, so comparing keys for plain equality would have returned
  // it here.
  EXPECT_TRUE(bytes.empty() && content.empty());
  std::vector<IndexedFile> all;
  ASSERT_TRUE(index->All(&all));
  // Four Puts leave three entries, because the two for TWO.ZIP share a path.
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(SqliteIndexTest, AnUncommittedInsertIsRolledBack) {
  IndexTrouble trouble;
  std::string why;
  {
    auto index = Open(true, &trouble, &why);
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->Begin());
    // The block ends with the transaction still open, so the index is destroyed without a Commit,
    // as when a run stops halfway.
    ASSERT_TRUE(index->Put(Entry("/a/ONE.ZIP", "s1")));
  }
  // Opens without create: the index file itself outlives the rollback, and only the entry is lost.
  auto index = Open(false, &trouble, &why);
  std::vector<IndexedFile> all;
  ASSERT_TRUE(index->All(&all));
  EXPECT_TRUE(all.empty());
}

// A second run's transaction waits for the first's and then sees its entry.
TEST_F(SqliteIndexTest, ASecondWriterWaitsAndIsToldLocked) {
  IndexTrouble trouble;
  std::string why;
  auto first = Open(true, &trouble, &why);
  ASSERT_NE(first, nullptr);
  // Both connections belong to one thread, so the first can't commit while the second waits. The
  // short limit makes the second give up soon.
  auto second = Open(false, &trouble, &why, 100);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(first->Begin());
  ASSERT_TRUE(first->Put(Entry("/a/ONE.ZIP", "s1")));
  // The refusal has to come at Begin and not at the first Put. If both could begin, both could
  // look the file up, find nothing and go on to add it.
  EXPECT_FALSE(second->Begin());
  EXPECT_EQ(second->Trouble(), IndexTrouble::Locked);
  ASSERT_TRUE(first->Commit());
  // Being told Locked leaves the connection usable: the same object begins once the first has
  // committed, and then sees ONE.ZIP.
  ASSERT_TRUE(second->Begin());
  std::vector<IndexedFile> bytes, content;
  ASSERT_TRUE(second->Find("s1", "", &bytes, &content));
  EXPECT_EQ(bytes.size(), 1u);
}

// Processes that look the same file up and add it when they find nothing,
// all at once, as nodes do: the transaction lets exactly one of them add
// it, however long each takes between its look-up and its insert.
TEST_F(SqliteIndexTest, OfRunsAtOnceOnlyOneFindsNothing) {
  IndexTrouble trouble;
  std::string why;
  // Makes the index and closes it at once, so that no open SQLite connection is carried across
  // fork, which SQLite doesn't allow. Each child opens its own.
  ASSERT_NE(Open(true, &trouble, &why), nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto index = Open(false, &trouble, &why);
      std::vector<IndexedFile> bytes, content;
      // A child reports by its exit status: 0 for added, 1 for found, 2 for a failure. _exit ends
      // it on the spot, so it doesn't go on into the test runner or write out buffers copied from
      // the parent.
      if (!index || !index->Begin() || !index->Find("same", "", &bytes, &content)) _exit(2);
      if (!bytes.empty()) _exit(1);
      usleep(50000);  // the others try meanwhile
      // The Commit has to come before _exit, which runs no destructors; an insert not committed is
      // rolled back and the next child would find nothing.
      _exit(index->Put(Entry("/node" + std::to_string(i) + "/F", "same")) && index->Commit() ? 0 : 2);
    }
    children.push_back(pid);
  }
  // Status 0 counts in added and 1 in found, while 2 adds nothing and fails the check in the loop.
  // Statuses 0, 1, 1, 1 in whatever order give added 1 and found 3.
  int added = 0, found = 0;
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    (WEXITSTATUS(status) == 0 ? added : found) += WEXITSTATUS(status) <= 1 ? 1 : 0;
    EXPECT_LE(WEXITSTATUS(status), 1);
  }
  EXPECT_EQ(added, 1);
  EXPECT_EQ(found, 3);
}

// Run after run, each the index's only user: the write-ahead log must not
// grow with them (each opening reads all of it).
TEST_F(SqliteIndexTest, TheLogStaysShortRunAfterRun) {
  IndexTrouble trouble;
  std::string why;
  ASSERT_NE(Open(true, &trouble, &why), nullptr);
  uintmax_t longest = 0;
  for (int i = 0; i < 300; ++i) {
    auto index = Open(false, &trouble, &why);
    ASSERT_NE(index, nullptr) << why;
    ASSERT_TRUE(index->Begin());
    ASSERT_TRUE(index->Put(Entry("/up/F" + std::to_string(i), "s" + std::to_string(i))));
    ASSERT_TRUE(index->Commit());
    index.reset();
    // Measured after the index is closed. SQLite normally deletes the log when the last connection
    // closes, and file_size throws for a missing file, so the test also needs the log to stay. The
    // limit below is 80 * 4120 = 329600 bytes, which leaves 16 pages of room above the 64.
    longest = std::max(longest, fs::file_size(path_ + "-wal"));
  }
  // 64 pages and the commit that crossed them, of 4 KiB and a header each.
  EXPECT_LT(longest, 80u * 4120u);
  std::vector<IndexedFile> all;
  ASSERT_TRUE(Open(false, &trouble, &why)->All(&all));
  // Keeping the log short must not cost a committed entry.
  EXPECT_EQ(all.size(), 300u);
}

TEST_F(SqliteIndexTest, NoIndexOfOursIsDamaged) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool sweepMakesIt;  // velmor-sweep --index makes its index there
  } cases[] = {
      {"text", [](const std::string& p) { std::ofstream(p) << std::string(600, 'x'); }, false},
      {"an empty file", [](const std::string& p) { std::ofstream{p}; }, true},
      {"another program's database",
       [](const std::string& p) {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
         // The table also gets the file written: sqlite3_open alone leaves it empty, and an empty
         // file is a different case with a different result.
         EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE users(name)", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       },
       false},
      {"a link", [](const std::string& p) { fs::create_symlink("/etc/hostname", p); }, false},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the case before, whatever it left: a file, a directory, or a link, of which
    // remove_all takes the link and not its target.
    fs::remove_all(path_);
    c.make(path_);
    IndexTrouble trouble;
    std::string why;
    // Without create, all of these are Damaged and not Missing, the empty file too. This opening
    // comes first and must leave the file as it is for the one with create.
    EXPECT_EQ(Open(false, &trouble, &why), nullptr);
    EXPECT_EQ(trouble, IndexTrouble::Damaged) << why;
    EXPECT_EQ(Open(true, &trouble, &why) != nullptr, c.sweepMakesIt) << why;
  }
}

// Time and device are fixed, and entry() in the test below copies or repeats them, so a walked
// file differs from its index entry only where a case changes a field.
AreaFile Walked(const std::string& path, long long size, ino_t ino) {
  AreaFile f;
  f.path = path;
  f.root = "/area";
  f.size = size;
  f.mtime.tv_sec = 100;
  f.dev = 1;
  f.ino = ino;
  return f;
}

Record Checked(SweepVerdict verdict, const std::string& sha, const std::string& key = "") {
  Record r;
  r.verdict.verdict = verdict;
  r.sha256 = sha;
  r.contentKey = key;
  return r;
}

TEST(AreaIndexChanges, AddUpdateKeepDrop) {
  const AreaFile same = Walked("/area/SAME.TXT", 5, 1);
  const AreaFile changed = Walked("/area/CHANGED.TXT", 6, 2);
  const AreaFile added = Walked("/area/NEW.ZIP", 7, 3);
  const AreaFile unchecked = Walked("/area/DOWN.ZIP", 8, 4);
  const AreaFile moved = Walked("/area/VIR.ZIP", 9, 5);
  std::map<std::string, IndexedFile> known;
  const auto entry = [](const AreaFile& f, const std::string& sha) {
    return IndexedFile{f.path, static_cast<uint64_t>(f.size), IndexTime(f.mtime), 1, static_cast<uint64_t>(f.ino), sha,
                       ""};
  };
  known[same.path] = entry(same, "s-same");
  known[changed.path] = entry(changed, "s-old");
  // The walked file has size 6, so the entry no longer fits and the new hash must replace it.
  known[changed.path].size = 99;
  known[unchecked.path] = entry(unchecked, "s-down");
  // The walked file has inode 4. With a stale entry and a scanner that failed, there is no verdict
  // to store, so the entry is dropped and not updated.
  known[unchecked.path].inode = 40;
  known[moved.path] = entry(moved, "s-vir");
  known["/area/GONE.TXT"] = IndexedFile{"/area/GONE.TXT", 1, 1, 1, 9, "s-gone", ""};
  // Outside the swept /area/, so its absence from the walk says nothing: it must be neither
  // dropped nor counted as unchanged.
  known["/elsewhere/KEEP.TXT"] = IndexedFile{"/elsewhere/KEEP.TXT", 1, 1, 1, 9, "s-keep", ""};
  std::map<std::string, Record> checked;
  checked[changed.path] = Checked(SweepVerdict::Accepted, "s-new");
  checked[added.path] = Checked(SweepVerdict::Found, "s-add", "k-add");
  checked[unchecked.path] = Checked(SweepVerdict::ScannerFailed, "s-down2");
  checked[moved.path] = Checked(SweepVerdict::Found, "s-vir");
  // The entry for this path still fits size, time and inode; the move alone must drop it, since
  // the file is no longer there.
  checked[moved.path].movedTo = "/bad/VIR.ZIP";

  const IndexChanges c =
      PlanIndexChanges(known, {same, changed, added, unchecked, moved}, checked, std::vector<std::string>{"/area/"});
  EXPECT_EQ(c.unchanged, 1u);
  EXPECT_EQ(c.updated, 1u);
  EXPECT_EQ(c.added, 1u);
  // Found doesn't keep a file out of the index: NEW.ZIP was not moved, so it is still in the area
  // and is added with its content key.
  ASSERT_EQ(c.put.size(), 2u);
  EXPECT_EQ(c.put[0], entry(changed, "s-new"));
  IndexedFile newZip = entry(added, "s-add");
  newZip.contentKey = "k-add";
  EXPECT_EQ(c.put[1], newZip);
  // The order counts too: walked files first, as they were walked, then the entries whose files
  // are gone.
  EXPECT_EQ(c.drop, (std::vector<std::string>{unchecked.path, moved.path, "/area/GONE.TXT"}));
}

}  // namespace
}  // namespace velmor
