// Ordinary-file lookups on a POSIX file system, shared by velmor's host and
// velmor-cmd. "Ordinary" means a regular file: directories, symbolic links
// (whatever they point at), devices, sockets and FIFOs never count.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct PosixFileInfo {
  std::string name;  // the bare name, without directory
  time_t mtime = 0;
  uint64_t size = 0;
};

// Looks up exactly one path; false unless it is an ordinary file.
bool LookupOrdinaryFile(const std::string& path, PosixFileInfo* info);

// The ordinary files of one directory listing, sorted by name in byte order.
// A test directory may hold a hundred thousand unpacked files, so the names
// share a few large blocks instead of costing a string and a heap block each.
class OrdinaryFileList {
 public:
  // The ordinary files directly in DIR ("" means the working directory) whose
  // names match the wildcard pattern LAST. False, with errno set and the list
  // empty, when the directory cannot be read.
  bool Read(const std::string& dir, const std::string& last);
  // As Read, for callers that look at each file themselves: the directory
  // entry's own type is trusted where the file system gives one, and no time
  // or size is looked up (both read as 0).
  bool ReadNames(const std::string& dir, const std::string& last);
  // Exactly the ordinary file at PATH, or nothing; false when it is none.
  bool ReadExact(const std::string& path);
  // Empties the list and gives its memory back.
  void Clear();
  // Empties the list but keeps its memory for the next listing: freed and
  // allocated anew, the large blocks of one listing after another would
  // each come from fresh memory and add to the process's peak.
  void Reset();

  size_t size() const { return entries_.size(); }
  std::string_view Name(size_t i) const { return entries_[i].name; }
  time_t Mtime(size_t i) const { return entries_[i].mtime; }
  uint64_t Size(size_t i) const { return entries_[i].size; }

 private:
  struct Entry {
    const char* name;  // in one of the blocks, NUL-terminated
    time_t mtime;
    uint64_t size;  // the inode number until the entry is looked at
  };
  const char* Keep(std::string_view name);
  bool ReadMatching(const std::string& dir, const std::string& last, bool details);

  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t size;
  };
  std::vector<Block> blocks_;
  size_t block_ = 0;      // the block names go into now
  size_t blockUsed_ = 0;  // bytes of it in use
  std::vector<Entry> entries_;
};

// The ordinary files directly in DIR ("" means the working directory) whose
// names match the wildcard pattern LAST, sorted by name in byte order.
// False when the directory cannot be read.
bool ListOrdinaryFiles(const std::string& dir, const std::string& last, std::vector<PosixFileInfo>* files);

// DIR + "/" + NAME, without doubling a separator that DIR already ends in.
std::string JoinPath(const std::string& dir, const std::string& name);

// The part after the last '/'.
std::string BaseName(const std::string& path);

}  // namespace velmor
