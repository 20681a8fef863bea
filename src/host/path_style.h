// How paths are joined on the host: the separator and the drive prefix that
// is put in front of the virus scanner's target.
#pragma once

#include <string>

namespace velmor {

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

}  // namespace velmor
