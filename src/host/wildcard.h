// Wildcard patterns of directory searches and of velmor-cmd's built-ins.
#pragma once

#include <string>

namespace velmor {

bool HasWildcard(const std::string& text);

// '*' matches any run of bytes, '?' any one byte. A pattern ending in ".*"
// also matches names without that dot, so "*.*" matches every name.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Splits a search pattern at its last separator. The directory part keeps no
// trailing separator except for the root ("/"); it is empty when the pattern
// has no separator.
struct PatternParts {
  std::string dir;
  std::string last;
};
PatternParts SplitPattern(const std::string& pattern, char separator);

}  // namespace velmor
