/*
 * Descends from an open folder through directory descriptors and appends each regular file it
 * keeps to the caller's list, with the device, inode, size and time seen then. The path below the
 * root serves both the exclusion patterns and the later identity, through which a file is reached
 * again before it is hashed. One plan is shared by the whole recursion, so its excluded count adds
 * up over all folders.
 */
#include "sweep/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "host/format.h"
#include "host/sha256.h"
#include "sweep/sweep.h"

namespace velmor {
namespace {

bool SameDirectoryAs(const struct stat& st, const std::vector<std::pair<dev_t, ino_t>>& skip) {
  return std::find(skip.begin(), skip.end(), std::make_pair(st.st_dev, st.st_ino)) != skip.end();
}

}  // namespace

// Broken down as UTC, which the final Z states; fractions of a second are dropped.
std::string MtimeText(const struct timespec& t) {
  struct tm tm {};
  const time_t s = t.tv_sec;
  gmtime_r(&s, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Compares lengths only, so PATH must begin with ROOT: "/srv/in/a/b" below "/srv/in" gives "a/b",
// and the root itself gives "".
std::string Below(const std::string& path, const std::string& root) {
  std::string relative = path.size() > root.size() ? path.substr(root.size()) : std::string();
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  return relative;
}

void Walk(int fd, const std::string& dir, const std::string& root, WalkPlan& plan, std::vector<AreaFile>* files,
          std::vector<std::string>* problems) {
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    // A failed fdopendir leaves the descriptor with the caller; after success closedir releases
    // it.
    if (fd >= 0) close(fd);
    problems->push_back(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir promises no order; sorting makes the walk repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
    struct stat st;
    // An entry that vanished since it was read is passed over without a problem entry.
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A subfolder that cannot be opened, or has become a link since the fstatat, arrives in the
      // recursive call as -1 and is listed in problems there.
      if (!SameDirectoryAs(st, plan.skip))
        Walk(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path, root, plan, files,
             problems);
    } else if (S_ISREG(st.st_mode) && ExcludedFromSweep(Below(path, root), plan.excludes)) {
      ++plan.excluded;
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(AreaFile{path, root, static_cast<long long>(st.st_size), st.st_mtim, st.st_dev, st.st_ino, ""});
    }
  }
  closedir(d);
}

WalkedIdentity IdentityOf(const AreaFile& file) {
  // With an empty root, "/etc/x" becomes root "/" and relative path "etc/x".
  return WalkedIdentity{file.root.empty() ? "/" : file.root, Below(file.path, file.root), file.dev, file.ino};
}

std::string Sha256Of(int fd) { return Sha256OfFd(fd); }

// The SHA-256 of the walked file, reached as CheckOne reaches it; "" when
// it is not that file any more or cannot be read.
std::string HeldSha256(const AreaFile& file) {
  HeldWalkedFile held;
  return HoldWalked(IdentityOf(file), &held) == Hold::Same ? Sha256Of(held.file) : std::string();
}

std::string Absolute(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  return base + "/" + path;
}

}  // namespace velmor
