#include "host/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "host/wildcard.h"

namespace velmor {

namespace {

// Names are kept in blocks of this size; a longer name gets a block of its own.
constexpr size_t kNameBlockBytes = 64 * 1024;

// Marks an entry still to be looked at: its type is not known yet, or its
// time and size are wanted. Its size holds the inode number meanwhile.
constexpr time_t kNotLookedAt = -1;

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool LookupOrdinaryFile(const std::string& path, PosixFileInfo* info) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  info->name = BaseName(path);
  info->mtime = st.st_mtime;
  info->size = static_cast<uint64_t>(st.st_size);
  return true;
}

const char* OrdinaryFileList::Keep(std::string_view name) {
  const size_t need = name.size() + 1;
  while (block_ < blocks_.size() && blocks_[block_].size - blockUsed_ < need) {
    ++block_;
    blockUsed_ = 0;
  }
  if (block_ == blocks_.size()) {
    const size_t bytes = std::max(kNameBlockBytes, need);
    blocks_.push_back(Block{std::make_unique_for_overwrite<char[]>(bytes), bytes});
    blockUsed_ = 0;
  }
  char* kept = blocks_[block_].bytes.get() + blockUsed_;
  std::memcpy(kept, name.data(), name.size());
  kept[name.size()] = '\0';
  blockUsed_ += need;
  return kept;
}

void OrdinaryFileList::Clear() {
  std::vector<Entry>().swap(entries_);
  std::vector<Block>().swap(blocks_);
  block_ = 0;
  blockUsed_ = 0;
}

void OrdinaryFileList::Reset() {
  entries_.clear();
  block_ = 0;
  blockUsed_ = 0;
}

bool OrdinaryFileList::Read(const std::string& dir, const std::string& last) { return ReadMatching(dir, last, true); }

bool OrdinaryFileList::ReadNames(const std::string& dir, const std::string& last) {
  return ReadMatching(dir, last, false);
}

bool OrdinaryFileList::ReadMatching(const std::string& dir, const std::string& last, bool details) {
  Reset();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  const int fd = dirfd(d);
  const bool everyName = last == "*" || last == "*.*";
  std::string candidate;  // reused, so that matching allocates nothing per name
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (IsDotOrDotDot(name)) continue;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (!everyName) {
      candidate.assign(name);
      if (!WildcardMatch(last, candidate)) continue;
    }
    if (details || e->d_type == DT_UNKNOWN) {
      entries_.push_back(Entry{Keep(name), kNotLookedAt, static_cast<uint64_t>(e->d_ino)});
    } else {
      entries_.push_back(Entry{Keep(name), 0, 0});
    }
  }
  // Looked at in inode order, the files of a large directory are read from
  // the inode table front to back rather than in the directory's hash order.
  if (details) {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.size < b.size; });
  }
  size_t kept = 0;
  for (const Entry& e : entries_) {
    if (e.mtime != kNotLookedAt) {
      entries_[kept++] = e;
      continue;
    }
    struct stat st;
    if (fstatat(fd, e.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    entries_[kept++] = details ? Entry{e.name, st.st_mtime, static_cast<uint64_t>(st.st_size)} : Entry{e.name, 0, 0};
  }
  entries_.resize(kept);
  closedir(d);
  // strcmp compares as unsigned char: byte order, as std::string does.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return std::strcmp(a.name, b.name) < 0; });
  return true;
}

bool OrdinaryFileList::ReadExact(const std::string& path) {
  Reset();
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  entries_.push_back(Entry{Keep(name), st.st_mtime, static_cast<uint64_t>(st.st_size)});
  return true;
}

bool ListOrdinaryFiles(const std::string& dir, const std::string& last, std::vector<PosixFileInfo>* files) {
  files->clear();
  OrdinaryFileList list;
  if (!list.Read(dir, last)) return false;
  files->reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    files->push_back(PosixFileInfo{std::string(list.Name(i)), list.Mtime(i), list.Size(i)});
  }
  return true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace velmor
