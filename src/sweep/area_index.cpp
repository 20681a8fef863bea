/*
 * Loads the stored entries into memory, lends their hashes to walked files that still match, and
 * works out which entries to write or remove. AreaIndex::Open must succeed first, as it sets the
 * path and entries that Match uses and the database that Write needs. PlanIndexChanges touches no
 * database: it compares the entries with the walk and the check records, and its result goes to
 * Write. The entries in memory stay as Open read them, even after a Write.
 */
#include "sweep/area_index.h"

#include <algorithm>

namespace velmor {

namespace {

constexpr size_t kEntriesPerTransaction = 500;

// Matches whole path components: root "/srv/a" covers "/srv/a" and "/srv/a/x" but not "/srv/ab".
// Each root is copied so that its trailing slashes can be cut.
bool Under(const std::string& path, const std::vector<std::string>& roots) {
  for (std::string root : roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (path == root) return true;
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
        (root == "/" || path[root.size()] == '/'))
      return true;
  }
  return false;
}

bool CameToVerdict(const Record& r) {
  return r.verdict.verdict == SweepVerdict::Accepted || SweepRejected(r.verdict.verdict);
}

}  // namespace

int64_t IndexTime(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// Device and inode reveal a file replaced by another of equal size and time. An entry without a
// hash never counts as unchanged, so it cannot be lent out.
bool IndexedUnchanged(const IndexedFile& entry, const AreaFile& file) {
  return entry.size == static_cast<uint64_t>(file.size) && entry.modified == IndexTime(file.mtime) &&
         entry.device == static_cast<uint64_t>(file.dev) && entry.inode == static_cast<uint64_t>(file.ino) &&
         !entry.sha256.empty();
}

IndexChanges PlanIndexChanges(const std::map<std::string, IndexedFile>& known, const std::vector<AreaFile>& files,
                              const std::map<std::string, Record>& checked, const std::vector<std::string>& roots) {
  IndexChanges c;
  std::map<std::string, bool> walked;
  for (const AreaFile& f : files) {
    walked[f.path] = true;
    const auto entry = known.find(f.path);
    const auto record = checked.find(f.path);
    const Record* r = record == checked.end() ? nullptr : &record->second;
    // A file with no record was not checked this time and still counts as in the area.
    const bool inArea = r == nullptr || (r->movedTo.empty() && r->verdict.verdict != SweepVerdict::Vanished &&
                                         r->verdict.verdict != SweepVerdict::Changed);
    if (entry != known.end() && IndexedUnchanged(entry->second, f) && inArea) {
      ++c.unchanged;
    } else if (r != nullptr && inArea && CameToVerdict(*r) && !r->sha256.empty()) {
      // Size and time come from the walk, so a file altered afterwards differs at the next walk
      // and loses its match.
      c.put.push_back(IndexedFile{f.path, static_cast<uint64_t>(f.size), IndexTime(f.mtime),
                                  static_cast<uint64_t>(f.dev), static_cast<uint64_t>(f.ino), r->sha256,
                                  r->contentKey});
      ++(entry == known.end() ? c.added : c.updated);
    } else if (entry != known.end()) {
      // The old entry no longer fits and no verdict replaces it, so it must go.
      c.drop.push_back(f.path);
    }
  }
  for (const auto& [path, entry] : known) {
    // Entries outside the roots were not looked for, so their absence from the walk proves nothing
    // and they stay.
    if (walked.count(path) == 0 && Under(path, roots)) c.drop.push_back(path);
  }
  return c;
}

bool AreaIndex::Open(const std::string& path, std::string* why) {
  path_ = path;
  IndexTrouble trouble = IndexTrouble::None;
  db_ = SqliteDupeIndex::Open(path, true, &trouble, why);
  if (!db_) return false;
  std::vector<IndexedFile> all;
  if (!db_->All(&all)) {
    *why = db_->Why();
    return false;
  }
  for (IndexedFile& f : all) {
    // The key is copied first because the entry, its path included, is moved in the same call.
    std::string p = f.path;
    known_.emplace(std::move(p), std::move(f));
  }
  return true;
}

void AreaIndex::Match(std::vector<AreaFile>* files) const {
  // The index and SQLite's files beside it are the sweep's own, never the
  // area's, even when they lie under a PATH.
  const std::vector<std::string> own = {path_, path_ + "-wal", path_ + "-shm", path_ + "-journal"};
  files->erase(
      std::remove_if(files->begin(), files->end(),
                     [&own](const AreaFile& f) { return std::find(own.begin(), own.end(), f.path) != own.end(); }),
      files->end());
  for (AreaFile& f : *files) {
    const auto entry = known_.find(f.path);
    if (entry != known_.end() && IndexedUnchanged(entry->second, f)) f.indexedSha256 = entry->second.sha256;
  }
}

bool AreaIndex::Write(const IndexChanges& changes, std::string* why) {
  size_t inTransaction = 0;
  // Puts and drops share one count: 1200 changes are committed after 500, after 1000 and at the
  // end. After a failure the remaining steps are skipped, but batches already committed stay.
  const auto step = [&](bool ok) {
    if (!ok) return false;
    if (++inTransaction < kEntriesPerTransaction) return true;
    inTransaction = 0;
    return db_->Commit() && db_->Begin();
  };
  bool ok = db_->Begin();
  for (const IndexedFile& f : changes.put) ok = ok && step(db_->Put(f));
  for (const std::string& p : changes.drop) ok = ok && step(db_->Drop(p));
  ok = ok && db_->Commit();
  if (!ok) *why = db_->Why();
  return ok;
}

}  // namespace velmor
