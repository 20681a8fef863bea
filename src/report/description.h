// The upload's own description (FILE_ID.DIZ, else DESC.SDI, in the root of
// an accepted archive), cleaned for the callers' terminals and handed to the
// BBS in DIZFILE.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "context/run.h"

namespace velmor {

// The names a description has in an archive's root, in the order they are
// looked for; matched without regard to case.
inline constexpr const char* kDescriptionNames[] = {"FILE_ID.DIZ", "DESC.SDI"};

// What is read of a description, and the shape BBS file lists expect.
inline constexpr size_t kDescriptionReadLimit = 4096;
inline constexpr size_t kDescriptionMaxLines = 10;
inline constexpr size_t kDescriptionMaxColumns = 45;

struct CleanDescriptionResult {
  std::string text;  // every line ends in CR LF; empty: no description
  size_t lines = 0;
};

// BYTES (only the first kDescriptionReadLimit of them) as a description a
// terminal shows as written: code page 437 bytes kept, ANSI escape
// sequences, AVATAR codes and other control characters removed, a tab made
// blanks up to the next multiple of 8, nothing after a Ctrl-Z (a SAUCE
// record follows it); CR LF, LF and a lone CR each end a line; each line cut
// to kDescriptionMaxColumns and stripped of trailing blanks; the first
// kDescriptionMaxLines lines, without the blank ones at the end.
CleanDescriptionResult CleanDescription(std::string_view bytes);

// DIZFILE as the run uses it: a relative path taken from the start
// directory; "" when DIZFILE is not set.
std::string DescriptionPath(const Run& run);

// Why no description may be written to or removed from DIZFILE, or "" when
// it may: its directory is the upload directory or BADDIR (a file of its
// name could be an upload or a rejected one's copy) or TESTDIR (it would be
// emptied, or scanned as another upload's file). UPLOADDIR empty: no upload
// to compare with.
std::string UnsafeDescriptionReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                    const std::string& startDir, const PathStyle& style = PathStyle::Posix());

// What velmor --check says of DIZFILE (nothing when it is not set): its
// directory must be one a run can write in and may use. ERROR tells an
// error from a warning. UPLOADDIR empty: no upload directory to compare with.
struct DescriptionFinding {
  bool error = false;
  std::string text;
};
std::vector<DescriptionFinding> CheckDescriptionFile(Host& host, const Settings& settings, const std::string& uploadDir,
                                                     const std::string& startDir,
                                                     const PathStyle& style = PathStyle::Posix());

// At the start of a run: removes DIZFILE, so that no earlier upload's
// description stays for this one. Returns why it may not, "" when it may
// (also when DIZFILE is not set); the reason is printed and logged.
std::string ClearDescriptionFile(Run& run);

// In the entered test directory of an accepted archive, before it is
// emptied: keeps the cleaned root description in the run, when DIZFILE is
// set or the description is to be printed.
void TakeDescription(Run& run);

// At the end of an accepted run: writes the description kept to DIZFILE
// (when set and USABLE) and logs that it was handed on.
void HandOnDescription(Run& run, bool usable);

}  // namespace velmor
