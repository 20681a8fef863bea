// Ordinary-file lookups on a POSIX file system, shared by velmor's host and
// velmor-cmd. "Ordinary" means a regular file: directories, symbolic links
// (whatever they point at), devices, sockets and FIFOs never count.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct PosixFileInfo {
  std::string name;  // the bare name, without directory
  time_t mtime = 0;
  uint64_t size = 0;
};

// Looks up exactly one path; false unless it is an ordinary file.
bool LookupOrdinaryFile(const std::string& path, PosixFileInfo* info);

// The ordinary files directly in DIR ("" means the working directory) whose
// names match the wildcard pattern LAST, sorted by name in byte order.
// False when the directory cannot be read.
bool ListOrdinaryFiles(const std::string& dir, const std::string& last,
                       std::vector<PosixFileInfo>* files);

// DIR + "/" + NAME, without doubling a separator that DIR already ends in.
std::string JoinPath(const std::string& dir, const std::string& name);

// The part after the last '/'.
std::string BaseName(const std::string& path);

}  // namespace velmor
