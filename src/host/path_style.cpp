/*
 * Works out paths as text in a given style, and asks the host only when two paths are tested for
 * naming one directory. To normalise, a path is first joined to its base, then split at the
 * separators behind any drive prefix and rebuilt from the parts that remain. No state is kept
 * between calls.
 */
#include "host/path_style.h"

#include <vector>

#include "host/host.h"

namespace velmor {

std::string DrivePrefix(const std::string& path, const PathStyle& style) {
  if (style.separator == '\\' && path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

bool IsAbsolutePath(const std::string& path, const PathStyle& style) {
  const size_t start = DrivePrefix(path, style).size();
  return start < path.size() && path[start] == style.separator;
}

std::string AbsolutePathIn(const std::string& path, const std::string& base, const PathStyle& style) {
  if (IsAbsolutePath(path, style) || base.empty()) return path;
  if (path.empty()) return base;
  return base + style.separator + path;
}

std::string NormalisedPath(const std::string& path, const std::string& base, const PathStyle& style) {
  const std::string full = AbsolutePathIn(path, base, style);
  const std::string drive = DrivePrefix(full, style);
  const bool absolute = IsAbsolutePath(full, style);
  std::vector<std::string> parts;
  size_t i = drive.size();
  // The last part ends at full.size(), which puts i one past it and stops the loop.
  while (i <= full.size()) {
    size_t end = full.find(style.separator, i);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(i, end - i);
    if (part == "..") {
      // At the root a ".." with nothing left to take back is dropped: "/a/../../b" gives "/b",
      // while "../../b" with an empty base keeps both.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);  // above a relative start: kept
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out = drive;
  if (absolute) out += style.separator;
  for (size_t p = 0; p < parts.size(); ++p) {
    if (p != 0) out += style.separator;
    out += parts[p];
  }
  return out;
}

std::string DirectoryPart(const std::string& path, const PathStyle& style) {
  const size_t sep = path.rfind(style.separator);
  return sep == std::string::npos ? "." : path.substr(0, sep + 1);
}

bool SameDirectory(Host& host, const std::string& a, const std::string& b, const std::string& base,
                   const PathStyle& style) {
  DirIdentity ia, ib;
  const std::string fullA = AbsolutePathIn(a, base, style);
  const std::string fullB = AbsolutePathIn(b, base, style);
  // One failed look-up is enough to fall back on the text, where links are not resolved.
  if (host.DirectoryIdentity(fullA, &ia) && host.DirectoryIdentity(fullB, &ib)) return ia == ib;
  return NormalisedPath(fullA, base, style) == NormalisedPath(fullB, base, style);
}

}  // namespace velmor
