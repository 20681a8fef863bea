// velmor-sweep --index=FILE: the duplicate index of the file area kept
// current with the walk. A file the index holds with the same size, time
// and inode keeps its entry and is not read again for its hash; a new or
// changed one gets the SHA-256 and content key of its check; an entry
// under a swept PATH whose file is gone is dropped.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/sqlite_index.h"
#include "sweep/report.h"
#include "sweep/walk.h"

namespace velmor {

// The file's modification time in nanoseconds, as the index keeps it.
int64_t IndexTime(const struct timespec& t);

// Whether the index's ENTRY is still FILE as walked.
bool IndexedUnchanged(const IndexedFile& entry, const AreaFile& file);

// What the index is to be told, and how much of it stays.
struct IndexChanges {
  std::vector<IndexedFile> put;
  std::vector<std::string> drop;
  size_t added = 0, updated = 0, unchanged = 0;
};

// The changes for the walked FILES under ROOTS, from the index's entries
// KNOWN (by path) and the records CHECKED (by path) of the files done now.
// Only a check that came to a verdict gives an entry; a file that could not
// be checked, vanished or changed, or was moved to BADDIR has none, so that
// the next sweep takes it again.
IndexChanges PlanIndexChanges(const std::map<std::string, IndexedFile>& known, const std::vector<AreaFile>& files,
                              const std::map<std::string, Record>& checked, const std::vector<std::string>& roots);

class AreaIndex {
 public:
  // Opens the index at PATH, making it when missing; false with *WHY.
  bool Open(const std::string& path, std::string* why);
  // Leaves the index's own files out of FILES, and gives each file that the
  // index holds unchanged its indexed hash.
  void Match(std::vector<AreaFile>* files) const;
  // Writes CHANGES in transactions of a few hundred entries, so that a run
  // waiting for the index never waits long; false with *WHY.
  bool Write(const IndexChanges& changes, std::string* why);
  const std::map<std::string, IndexedFile>& Known() const { return known_; }

 private:
  std::string path_;
  std::unique_ptr<SqliteDupeIndex> db_;
  std::map<std::string, IndexedFile> known_;
};

}  // namespace velmor
