// Which directories VELMOR may unpack into and empty. The test directory is
// emptied with wildcards, so it must never be a directory that holds files
// which are not VELMOR's own: the upload area, the bad directory, the
// verdict files' directory, the start directory with VELMOR.CFG and the log,
// the unpackers' directory, or the root.
#pragma once

#include <string>

#include "config/settings.h"
#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

// What a directory setting clashes with, so that a caller decides on the
// kind and shows the text.
enum class DirClash {
  None,          // the directory may be used
  Unusable,      // empty, or not an absolute path
  Root,          // the root directory
  UploadDir,     // is or holds the upload directory
  BadDir,        // ... BADDIR
  MiscPath,      // ... MISCPATH
  StartDir,      // ... the start directory
  ArchiverPath,  // ... ARCHIVERPATH
};
struct DirReason {
  DirClash clash = DirClash::None;
  std::string text;  // "TESTDIR holds BADDIR"; "" for None
};

// Why TESTDIR may not be used (unpacked into, cleaned); DirClash::None when
// it may. UPLOADDIR empty: no upload to compare with. Relative paths in the
// settings and UPLOADDIR are taken from STARTDIR (the working directory when
// empty).
DirReason TestDirClash(Host& host, const Settings& settings, const std::string& uploadDir, const std::string& startDir,
                       const PathStyle& style = PathStyle::Posix());
// Its text alone, "" when TESTDIR may be used.
std::string UnsafeTestDirReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                const std::string& startDir, const PathStyle& style = PathStyle::Posix());

// Why the verdict files may not be written or removed in MISCPATH; None
// when they may: in the upload directory or BADDIR, "FILE_OK.BBS" and
// "FILE_BAD.BBS" could be an upload or the copy of a rejected one, which a
// verdict would overwrite or remove. UPLOADDIR empty: no upload to compare
// with. Relative paths are taken from STARTDIR.
DirReason MiscPathClash(Host& host, const Settings& settings, const std::string& uploadDir, const std::string& startDir,
                        const PathStyle& style = PathStyle::Posix());
// Its text alone, "" when MISCPATH may be used.
std::string UnsafeMiscPathReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                 const std::string& startDir, const PathStyle& style = PathStyle::Posix());

}  // namespace velmor
