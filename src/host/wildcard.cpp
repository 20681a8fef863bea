/*
 * Matches names against '*' and '?' patterns and cuts a search pattern into directory and last
 * part. Comparison is byte by byte and heeds case.
 */
#include "host/wildcard.h"

#include <string_view>

namespace velmor {

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

namespace {

// Iterative glob matching with backtracking to the last '*': linear in
// practice and never recursive, whatever the pattern holds.
bool GlobMatch(std::string_view p, std::string_view s) {
  size_t pi = 0, si = 0;
  size_t starP = std::string_view::npos, starS = 0;
  // On a mismatch the last '*' swallows one byte more. With "*ab" and "aab", 'b' fails at the
  // second 'a', starS becomes 1, and "ab" then matches.
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starS = si;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (GlobMatch(pattern, name)) return true;
  // "*.*" fails on "README" for want of a dot; cut to "*" it matches.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return GlobMatch(std::string_view(pattern).substr(0, pattern.size() - 2), name);
  }
  return false;
}

PatternParts SplitPattern(const std::string& pattern, char separator) {
  const size_t slash = pattern.rfind(separator);
  if (slash == std::string::npos) return {"", pattern};
  PatternParts parts{pattern.substr(0, slash), pattern.substr(slash + 1)};
  // "/a*" would otherwise lose its root and read as relative.
  if (parts.dir.empty()) parts.dir = std::string(1, separator);
  return parts;
}

}  // namespace velmor
