// The duplicate index in an SQLite file: one file that several nodes use at
// once (write-ahead log, a busy timeout), and that survives a run killed in
// the middle of a write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/dupe_index.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmor {

// How long a run waits for another run or the sweep to finish its write.
inline constexpr int kIndexBusyMillis = 5000;

class SqliteDupeIndex : public DupeIndex {
 public:
  // Opens the index at PATH, never through a link. With CREATE, a missing
  // file is made with its tables (only velmor-sweep does that); without it,
  // a missing file is IndexTrouble::Missing. Null when it cannot be used,
  // with *TROUBLE and *WHY telling why. BUSYMILLIS: how long a write waits
  // for another process's.
  static std::unique_ptr<SqliteDupeIndex> Open(const std::string& path, bool create, IndexTrouble* trouble,
                                               std::string* why, int busyMillis = kIndexBusyMillis);
  ~SqliteDupeIndex() override;
  SqliteDupeIndex(const SqliteDupeIndex&) = delete;
  SqliteDupeIndex& operator=(const SqliteDupeIndex&) = delete;

  bool Begin() override;
  bool Find(const std::string& sha256, const std::string& contentKey, std::vector<IndexedFile>* sameBytes,
            std::vector<IndexedFile>* sameContent) override;
  bool Put(const IndexedFile& file) override;
  bool Commit() override;
  IndexTrouble Trouble() const override { return trouble_; }
  std::string Why() const override { return why_; }

  // For velmor-sweep: every entry, in path order.
  bool All(std::vector<IndexedFile>* files);
  // Drops the entry of PATH (inside a transaction of Begin).
  bool Drop(const std::string& path);

 private:
  explicit SqliteDupeIndex(sqlite3* db) : db_(db) {}
  bool Exec(const char* sql);
  bool Prepare(const char* sql, sqlite3_stmt** statement);
  bool Failed(int code);
  bool Select(sqlite3_stmt* statement, std::vector<IndexedFile>* files);

  sqlite3* db_;
  int busyMillis_ = kIndexBusyMillis;
  bool inTransaction_ = false;
  sqlite3_stmt* bySha_ = nullptr;
  sqlite3_stmt* byContent_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  IndexTrouble trouble_ = IndexTrouble::None;
  std::string why_;
};

}  // namespace velmor
