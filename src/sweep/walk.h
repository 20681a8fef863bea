// velmor-sweep's walk of the file area: every regular file under the paths it
// is given, found without following a link, and what tells a walked file
// again later (its identity, its time, its content's SHA-256).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "sweep/held_file.h"

namespace velmor {

struct AreaFile {
  std::string path;
  std::string root;  // the PATH it was found under
  long long size = 0;
  struct timespec mtime {};
  dev_t dev = 0;  // which file it is, whatever path led to it
  ino_t ino = 0;
  // Its SHA-256 as the duplicate index holds it, when the index has it
  // with this size, time and inode: it is not read again. "" otherwise.
  std::string indexedSha256;
};

// What the walk leaves out: the directories in SKIP (TESTDIR, BADDIR), and
// the files matching EXCLUDES, which it counts in EXCLUDED.
struct WalkPlan {
  std::vector<std::pair<dev_t, ino_t>> skip;
  std::vector<std::string> excludes;  // the patterns of files left out
  size_t excluded = 0;                // files left out by them
};

// The file's modification time as the report gives it, YYYY-MM-DDTHH:MM:SSZ.
std::string MtimeText(const struct timespec& t);

// PATH below ROOT, without a leading '/'.
std::string Below(const std::string& path, const std::string& root);

// PATH made absolute against BASE.
std::string Absolute(const std::string& path, const std::string& base);

// Every regular file under the folder DIR open on FD (which it closes), in
// FILES; directories in the plan's SKIP and links are left out, and each
// folder is entered through the one above it without following a link.
// Directories that cannot be read go to PROBLEMS. ROOT is the PATH DIR lies
// under.
void Walk(int fd, const std::string& dir, const std::string& root, WalkPlan& plan, std::vector<AreaFile>* files,
          std::vector<std::string>* problems);

// How the walked FILE is reached again from its root.
WalkedIdentity IdentityOf(const AreaFile& file);

// The SHA-256 of the ordinary file open on FD, in hex; "" when it cannot be
// read.
std::string Sha256Of(int fd);

// The SHA-256 of the walked file, reached as a check reaches it; "" when
// it is not that file any more or cannot be read.
std::string HeldSha256(const AreaFile& file);

}  // namespace velmor
