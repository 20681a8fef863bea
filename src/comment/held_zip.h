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
#include <string_view>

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
bool ReadAt(int fd, char* data, std::size_t size, off_t at);

// The path still names the held file, not written or changed since.
bool StillHeld(const HeldZip& held);

// The file VELMOR checked, as it hands it on in VELMOR_UPLOAD_IDENTITY:
// "DEVICE:INODE:SIZE:MODIFIED:CHANGED", in decimal, the times in
// nanoseconds since the epoch. When the variable is set, the file opened
// must be that one, unchanged: another file renamed over the upload after
// VELMOR's last look is never commented.
inline constexpr const char* kIdentityVariable = "VELMOR_UPLOAD_IDENTITY";

struct CheckedIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
};

// False for anything but five such numbers.
bool ParseCheckedIdentity(std::string_view text, CheckedIdentity* id);
// ST (of the held file) is the file of ID, unchanged.
bool IsCheckedFile(const struct stat& st, const CheckedIdentity& id);

enum class Replace { Done, Changed, Failed };

// Gives the finished file NEWPATH (open as FD) the held file's mode, owner
// (where it can) and modification time, writes it to disk, and renames it
// over the held path while that still names the held file; then writes the
// folder to disk. Changed or Failed (with *ERROR, an errno) leave the path
// as it is.
Replace ReplaceHeld(const HeldZip& held, int fd, const std::string& newPath, int* error);

}  // namespace velmor::comment
