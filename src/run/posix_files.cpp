/*
 * Reports name, time and size of regular files, for one path or for the matching entries of a
 * directory, without following symbolic links.
 */
#include "run/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "run/wildcard.h"

namespace velmor {

bool LookupOrdinaryFile(const std::string& path, PosixFileInfo* info) {
  struct stat st;
  // lstat examines the link itself, so a link to a regular file is refused. INFO is untouched on
  // false.
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  info->name = BaseName(path);
  info->mtime = st.st_mtime;
  info->size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ListOrdinaryFiles(const std::string& dir, const std::string& last,
                       std::vector<PosixFileInfo>* files) {
  files->clear();
  const std::string where = dir.empty() ? "." : dir;
  DIR* d = opendir(where.c_str());
  if (d == nullptr) return false;
  const int fd = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // Only a shortcut: file systems may report DT_UNKNOWN, so fstatat below decides.
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    if (!WildcardMatch(last, name)) continue;
    struct stat st;
    // Looked up relative to the open directory; an entry deleted since it was read is skipped and
    // does not fail the listing.
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files->push_back(PosixFileInfo{name, st.st_mtime, static_cast<uint64_t>(st.st_size)});
  }
  closedir(d);
  // readdir promises no order.
  std::sort(files->begin(), files->end(),
            [](const PosixFileInfo& a, const PosixFileInfo& b) { return a.name < b.name; });
  return true;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path ending in '/' gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace velmor
