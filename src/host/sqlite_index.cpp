// SQLite (Debian's libsqlite3) keeps the index: one file, safe for several
// processes at once, a transaction that a crash never leaves half done, and
// a look-up by hash in a B-tree that stays fast at a million files.
#include "host/sqlite_index.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace velmor {

namespace {

// The index's format: user_version tells a file of ours from any other
// SQLite file, and a later format from this one.
constexpr int kIndexVersion = 1;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS files("
    " path TEXT PRIMARY KEY NOT NULL,"
    " size INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL,"
    " device INTEGER NOT NULL,"
    " inode INTEGER NOT NULL,"
    " sha256 TEXT NOT NULL,"
    " content_key TEXT) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS files_sha256 ON files(sha256);"
    "CREATE INDEX IF NOT EXISTS files_content_key ON files(content_key) WHERE content_key IS NOT NULL;";

const char* const kColumns = "path, size, mtime, device, inode, sha256, content_key";

// Every run is the index's only user for a moment, so its opening reads the
// whole write-ahead log again (SQLite's recovery); and the log is only ever
// emptied by a checkpoint that truncates it: SQLite's own automatic one
// leaves it growing, since what it copied back is forgotten with the
// process. So a commit that leaves the log past this many pages copies it
// back and truncates it.
constexpr int kLogPages = 64;

// The write-ahead log hook. It does not wait for other processes' reads
// (the busy timeout at 0 meanwhile): when one is under way, a later commit
// truncates instead.
int TruncateLongLog(void* busyMillis, sqlite3* db, const char* name, int pages) {
  if (pages < kLogPages) return SQLITE_OK;
  sqlite3_busy_timeout(db, 0);
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db, *static_cast<int*>(busyMillis));
  return SQLITE_OK;
}

IndexTrouble TroubleOf(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return IndexTrouble::Locked;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return IndexTrouble::Damaged;
    default:
      return IndexTrouble::Failed;
  }
}

std::string Text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

}  // namespace

const char* IndexTroubleWord(IndexTrouble trouble) {
  switch (trouble) {
    case IndexTrouble::None:
      return "usable";
    case IndexTrouble::Missing:
      return "missing";
    case IndexTrouble::Locked:
      return "locked";
    case IndexTrouble::Damaged:
      return "damaged";
    case IndexTrouble::Failed:
      break;
  }
  return "unusable";
}

std::unique_ptr<SqliteDupeIndex> SqliteDupeIndex::Open(const std::string& path, bool create, IndexTrouble* trouble,
                                                       std::string* why, int busyMillis) {
  *trouble = IndexTrouble::None;
  why->clear();
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!exists && !create) {
    *trouble = IndexTrouble::Missing;
    *why = "no such file";
    return nullptr;
  }
  // Only a file that holds nothing yet becomes an index: another program's
  // database is never given VELMOR's tables.
  const bool fresh = create && (!exists || st.st_size == 0);
  if (exists && !S_ISREG(st.st_mode)) {
    *trouble = IndexTrouble::Damaged;
    *why = S_ISLNK(st.st_mode) ? "a symbolic link, never used" : "no ordinary file";
    return nullptr;
  }
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<SqliteDupeIndex> index(new SqliteDupeIndex(db));
  if (opened != SQLITE_OK) {
    *trouble = db == nullptr ? IndexTrouble::Failed : TroubleOf(opened);
    *why = db == nullptr ? "out of memory" : sqlite3_errmsg(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyMillis);
  // An accepted upload's entry may be lost to a power cut, never the file:
  // the next sweep adds it again. So a commit needs no sync of its own, and
  // a run's closing does not copy the log into the file (two syncs, and a
  // log made anew): that is left to the commit that finds the log past
  // kLogPages (TruncateLongLog).
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  index->busyMillis_ = busyMillis;
  sqlite3_wal_hook(db, TruncateLongLog, &index->busyMillis_);
  bool ok = index->Exec("PRAGMA synchronous=NORMAL");
  sqlite3_stmt* version = nullptr;
  int found = -1;
  if (ok && index->Prepare("PRAGMA user_version", &version)) {
    const int step = sqlite3_step(version);
    if (step == SQLITE_ROW) found = sqlite3_column_int(version, 0);
    if (step != SQLITE_ROW) ok = index->Failed(step);
  } else {
    ok = false;
  }
  sqlite3_finalize(version);
  if (ok && found == 0 && fresh) {
    ok = index->Exec("PRAGMA journal_mode=WAL") && index->Exec("BEGIN IMMEDIATE") && index->Exec(kSchema) &&
         index->Exec("PRAGMA user_version=1") && index->Exec("COMMIT");
    found = kIndexVersion;
  }
  if (ok && found != kIndexVersion) {
    index->trouble_ = IndexTrouble::Damaged;
    index->why_ = found == 0 ? "no duplicate index of VELMOR's" : "an index of another format";
    ok = false;
  }
  if (ok) {
    const std::string columns = kColumns;
    ok =
        index->Prepare(("SELECT " + columns + " FROM files WHERE sha256 = ?1 ORDER BY path").c_str(), &index->bySha_) &&
        index->Prepare(("SELECT " + columns + " FROM files WHERE content_key = ?1 ORDER BY path").c_str(),
                       &index->byContent_) &&
        index->Prepare(("INSERT OR REPLACE INTO files(" + columns + ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)").c_str(),
                       &index->put_);
  }
  if (!ok) {
    *trouble = index->trouble_;
    *why = index->why_;
    return nullptr;
  }
  return index;
}

SqliteDupeIndex::~SqliteDupeIndex() {
  if (inTransaction_) Exec("ROLLBACK");
  sqlite3_finalize(bySha_);
  sqlite3_finalize(byContent_);
  sqlite3_finalize(put_);
  sqlite3_close(db_);
}

bool SqliteDupeIndex::Failed(int code) {
  trouble_ = TroubleOf(code);
  why_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteDupeIndex::Exec(const char* sql) {
  const int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return code == SQLITE_OK || Failed(code);
}

bool SqliteDupeIndex::Prepare(const char* sql, sqlite3_stmt** statement) {
  const int code = sqlite3_prepare_v2(db_, sql, -1, statement, nullptr);
  return code == SQLITE_OK || Failed(code);
}

bool SqliteDupeIndex::Begin() {
  if (!Exec("BEGIN IMMEDIATE")) return false;
  inTransaction_ = true;
  return true;
}

bool SqliteDupeIndex::Commit() {
  if (!Exec("COMMIT")) return false;
  inTransaction_ = false;
  return true;
}

bool SqliteDupeIndex::Select(sqlite3_stmt* statement, std::vector<IndexedFile>* files) {
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    IndexedFile f;
    f.path = Text(statement, 0);
    f.size = static_cast<uint64_t>(sqlite3_column_int64(statement, 1));
    f.modified = sqlite3_column_int64(statement, 2);
    f.device = static_cast<uint64_t>(sqlite3_column_int64(statement, 3));
    f.inode = static_cast<uint64_t>(sqlite3_column_int64(statement, 4));
    f.sha256 = Text(statement, 5);
    f.contentKey = Text(statement, 6);
    files->push_back(std::move(f));
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return step == SQLITE_DONE || Failed(step);
}

bool SqliteDupeIndex::Find(const std::string& sha256, const std::string& contentKey,
                           std::vector<IndexedFile>* sameBytes, std::vector<IndexedFile>* sameContent) {
  sqlite3_bind_text(bySha_, 1, sha256.data(), static_cast<int>(sha256.size()), SQLITE_TRANSIENT);
  if (!Select(bySha_, sameBytes)) return false;
  if (contentKey.empty()) return true;
  sqlite3_bind_text(byContent_, 1, contentKey.data(), static_cast<int>(contentKey.size()), SQLITE_TRANSIENT);
  return Select(byContent_, sameContent);
}

bool SqliteDupeIndex::Put(const IndexedFile& f) {
  sqlite3_bind_text(put_, 1, f.path.data(), static_cast<int>(f.path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(put_, 2, static_cast<sqlite3_int64>(f.size));
  sqlite3_bind_int64(put_, 3, f.modified);
  sqlite3_bind_int64(put_, 4, static_cast<sqlite3_int64>(f.device));
  sqlite3_bind_int64(put_, 5, static_cast<sqlite3_int64>(f.inode));
  sqlite3_bind_text(put_, 6, f.sha256.data(), static_cast<int>(f.sha256.size()), SQLITE_TRANSIENT);
  if (f.contentKey.empty()) {
    sqlite3_bind_null(put_, 7);
  } else {
    sqlite3_bind_text(put_, 7, f.contentKey.data(), static_cast<int>(f.contentKey.size()), SQLITE_TRANSIENT);
  }
  const int step = sqlite3_step(put_);
  sqlite3_reset(put_);
  sqlite3_clear_bindings(put_);
  return step == SQLITE_DONE || Failed(step);
}

bool SqliteDupeIndex::All(std::vector<IndexedFile>* files) {
  sqlite3_stmt* all = nullptr;
  if (!Prepare(("SELECT " + std::string(kColumns) + " FROM files ORDER BY path").c_str(), &all)) return false;
  const bool ok = Select(all, files);
  sqlite3_finalize(all);
  return ok;
}

bool SqliteDupeIndex::Drop(const std::string& path) {
  sqlite3_stmt* drop = nullptr;
  if (!Prepare("DELETE FROM files WHERE path = ?1", &drop)) return false;
  sqlite3_bind_text(drop, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(drop);
  sqlite3_finalize(drop);
  return step == SQLITE_DONE || Failed(step);
}

}  // namespace velmor
