// How paths are joined on the host: the separator and the drive prefix that
// is put in front of the virus scanner's target; and what a path of a style
// says (absolute, normalised, its directory part).
#pragma once

#include <string>

namespace velmor {

class Host;

struct PathStyle {
  char separator = '/';
  std::string scanDrivePrefix;  // empty on POSIX hosts

  static PathStyle Posix() { return PathStyle{'/', ""}; }
  // The style of the system the configuration format comes from.
  static PathStyle Backslash() { return PathStyle{'\\', "E:"}; }

  std::string Sep() const { return std::string(1, separator); }
  // DIR + separator + "*.*": every ordinary file directly in DIR.
  std::string AllFilesIn(const std::string& dir) const { return dir + separator + "*.*"; }
  // The part of PATH after its last separator.
  std::string LastPart(const std::string& path) const {
    const size_t sep = path.rfind(separator);
    return sep == std::string::npos ? path : path.substr(sep + 1);
  }
};

// --- Paths in a style: their text alone, but for SameDirectory ------------

// The drive a backslash-style path begins with ("C:"), or "".
std::string DrivePrefix(const std::string& path, const PathStyle& style);

// PATH begins at the root (or, in the backslash style, at a drive's root).
bool IsAbsolutePath(const std::string& path, const PathStyle& style = PathStyle::Posix());

// PATH as an absolute path without ".", ".." and repeated separators; a
// relative PATH is taken from BASE. Only the text is looked at.
std::string NormalisedPath(const std::string& path, const std::string& base,
                           const PathStyle& style = PathStyle::Posix());

// PATH taken from BASE when it is relative, otherwise PATH unchanged.
std::string AbsolutePathIn(const std::string& path, const std::string& base,
                           const PathStyle& style = PathStyle::Posix());

// The directory part of PATH with its separator ("/up/" of "/up/F.ZIP"),
// or "." for a bare name.
std::string DirectoryPart(const std::string& path, const PathStyle& style = PathStyle::Posix());

// A and B (relative ones taken from BASE) are the same directory: the same
// device and inode when both exist, otherwise the same normalised path.
bool SameDirectory(Host& host, const std::string& a, const std::string& b, const std::string& base,
                   const PathStyle& style = PathStyle::Posix());

}  // namespace velmor
