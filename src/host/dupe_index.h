// The index of the file area that tells an upload already there: each file
// with its SHA-256 and, for an archive, the key of its members' contents.
// velmor-sweep --index builds and keeps it; a run looks an upload up in it
// and adds an accepted one. Behind this interface so that the checks run
// against a fake index in the unit tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

// One file of the index.
struct IndexedFile {
  std::string path;  // absolute, as the sweep walked it or the run was given it
  uint64_t size = 0;
  int64_t modified = 0;    // modification time, nanoseconds since the epoch
  uint64_t device = 0;     // which file it was: the sweep re-hashes a file
  uint64_t inode = 0;      // only when size, time or inode changed
  std::string sha256;      // of its bytes, hex
  std::string contentKey;  // of an archive: SHA-256 of its members' sorted
                           // hashes; "" for any other file
  bool operator==(const IndexedFile&) const = default;
};

// Why an index could not be used. Never a reason to reject an upload.
enum class IndexTrouble {
  None,
  Missing,  // no file there
  Locked,   // another process held it past the busy timeout
  Damaged,  // no index of VELMOR's, or its file is corrupt
  Failed,   // anything else: permissions, a full disk
};

class DupeIndex {
 public:
  virtual ~DupeIndex() = default;
  // Starts the one write transaction: from here to Commit no other run's
  // look-up or insert comes between, so two runs of the same upload at the
  // same moment cannot both find nothing and both add it. An open
  // transaction that is not committed is rolled back when this goes.
  virtual bool Begin() = 0;
  // The entries with SHA256, and (when CONTENTKEY is not "") the archives
  // with that content key, each list in path order.
  virtual bool Find(const std::string& sha256, const std::string& contentKey, std::vector<IndexedFile>* sameBytes,
                    std::vector<IndexedFile>* sameContent) = 0;
  // Adds FILE, or replaces the entry of its path.
  virtual bool Put(const IndexedFile& file) = 0;
  virtual bool Commit() = 0;
  // What the last failure was, and its text for the log.
  virtual IndexTrouble Trouble() const = 0;
  virtual std::string Why() const = 0;
};

// "missing", "locked", "damaged", "unusable".
const char* IndexTroubleWord(IndexTrouble trouble);

}  // namespace velmor
