// The ZIP file zip-comment is given, opened once without following a link
// and held open. Every route reads the held file, builds the commented
// archive in a private folder beside it, and puts that in place of the path
// only while the path still names the held file, unchanged: a link planted
// under the name, or another file renamed over it meanwhile, is never
// written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace velmor::comment {

struct HeldZip {
  std::string path;
  int fd = -1;
  struct stat st {};  // as it was opened
};

enum class Hold { Held, Missing, Link, NoRegularFile, Failed };

// Opens PATH for reading without following a link or waiting for a FIFO.
// Held only for a regular file; Failed with *ERROR (an errno) otherwise.
Hold HoldZip(const std::string& path, HeldZip* held, int* error);
void ReleaseZip(HeldZip* held);

// A new folder of its own (mode 0700) in the held file's folder, where no
// other user can put or swap a file; its path, or "" with errno set.
std::string MakePrivateFolder(const HeldZip& held);
// Removes FOLDER, made by MakePrivateFolder, and the files in it.
void RemovePrivateFolder(const std::string& folder);

// Copies the first SIZE bytes of IN to OUT, the kernel doing it where it can.
bool CopyStart(int in, int out, std::uint64_t size);
bool WriteAll(int fd, const char* data, std::size_t size);
bool ReadAt(int fd, char* data, std::size_t size, off_t at);

// The path still names the held file, not written or changed since.
bool StillHeld(const HeldZip& held);

enum class Replace { Done, Changed, Failed };

// Gives the finished file NEWPATH (open as FD) the held file's mode, owner
// (where it can) and modification time, writes it to disk, and renames it
// over the held path while that still names the held file; then writes the
// folder to disk. Changed or Failed (with *ERROR, an errno) leave the path
// as it is.
Replace ReplaceHeld(const HeldZip& held, int fd, const std::string& newPath, int* error);

}  // namespace velmor::comment
