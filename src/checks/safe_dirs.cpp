/*
 * Compares a directory setting with the other directories in use and returns the first clash
 * found, as a kind and a text. TestDirClash refuses a directory that is one of them or lies above
 * one, while MiscPathClash looks only for the same directory. Both take relative paths from the
 * start directory and leave the comparing to SameDirectory. The two string functions pass on just
 * the text of that result.
 */
#include "checks/safe_dirs.h"

#include <vector>

namespace velmor {

DirReason TestDirClash(Host& host, const Settings& settings, const std::string& uploadDir, const std::string& startDir,
                       const PathStyle& style) {
  const std::string& testDir = settings.TESTDIR;
  if (testDir.empty()) return {DirClash::Unusable, "TESTDIR is empty"};
  if (!IsAbsolutePath(testDir, style)) return {DirClash::Unusable, "TESTDIR is not an absolute path"};
  const std::string base = startDir.empty() ? host.CurrentDirectory() : startDir;

  const std::string normalised = NormalisedPath(testDir, base, style);
  const std::string root = DrivePrefix(normalised, style) + style.separator;
  // The root is settled here because the walk up through parent directories below stops short of
  // it.
  if (normalised == root || SameDirectory(host, testDir, root, base, style)) {
    return {DirClash::Root, "TESTDIR is the root directory"};
  }

  // The path is held by reference, so what it names must outlive the table; the parameters and
  // base do.
  struct Other {
    const std::string& path;
    DirClash clash;
    const char* reason;
    const char* holds;
  };
  const Other others[] = {
      {uploadDir, DirClash::UploadDir, "TESTDIR is the upload directory", "TESTDIR holds the upload directory"},
      {settings.BADDIR, DirClash::BadDir, "TESTDIR is the same directory as BADDIR", "TESTDIR holds BADDIR"},
      {settings.MISCPATH, DirClash::MiscPath, "TESTDIR is the same directory as MISCPATH", "TESTDIR holds MISCPATH"},
      {base, DirClash::StartDir, "TESTDIR is the start directory", "TESTDIR holds the start directory"},
      {settings.ARCHIVERPATH, DirClash::ArchiverPath, "TESTDIR is the same directory as ARCHIVERPATH",
       "TESTDIR holds ARCHIVERPATH"},
  };
  // An empty setting names no directory of its own (an empty upload
  // directory: no upload to compare with).
  for (const Other& o : others) {
    // Every equal directory is tried before any parent. With TESTDIR and BADDIR both /a and
    // uploads in /a/in, this reports BADDIR; one joint loop would first report that TESTDIR holds
    // the upload directory.
    if (!o.path.empty() && SameDirectory(host, testDir, o.path, base, style)) return {o.clash, o.reason};
  }
  // A TESTDIR above one of them is no scratch directory either: an unpacker
  // could write into them through member paths, and whatever else lies in
  // it would be emptied with the leftovers.
  for (const Other& o : others) {
    if (o.path.empty()) continue;
    std::string above = NormalisedPath(o.path, base, style);
    // Each turn cuts off the last part and compares the rest. For /a/b/c with root "/" it tries
    // /a/b (sep 4), then /a (sep 2), and ends at sep 0, the value of root.size() - 1.
    for (size_t sep = above.rfind(style.separator); sep != std::string::npos && sep > root.size() - 1;
         sep = above.rfind(style.separator)) {
      above.resize(sep);
      if (SameDirectory(host, testDir, above, base, style)) return {o.clash, o.holds};
    }
  }
  return {};
}

std::string UnsafeTestDirReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                const std::string& startDir, const PathStyle& style) {
  return TestDirClash(host, settings, uploadDir, startDir, style).text;
}

DirReason MiscPathClash(Host& host, const Settings& settings, const std::string& uploadDir, const std::string& startDir,
                        const PathStyle& style) {
  const std::string& miscPath = settings.MISCPATH;
  // An empty MISCPATH is no clash, whereas an empty TESTDIR is Unusable.
  if (miscPath.empty()) return {};
  const std::string base = startDir.empty() ? host.CurrentDirectory() : startDir;
  if (!uploadDir.empty() && SameDirectory(host, miscPath, uploadDir, base, style)) {
    return {DirClash::UploadDir, "MISCPATH is the upload directory"};
  }
  if (!settings.BADDIR.empty() && SameDirectory(host, miscPath, settings.BADDIR, base, style)) {
    return {DirClash::BadDir, "MISCPATH is the same directory as BADDIR"};
  }
  return {};
}

std::string UnsafeMiscPathReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                 const std::string& startDir, const PathStyle& style) {
  return MiscPathClash(host, settings, uploadDir, startDir, style).text;
}

}  // namespace velmor
