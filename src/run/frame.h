// The frame of one run: settings, the command line, the upload's identity,
// then the check sequence.
#pragma once

#include <string>
#include <vector>

#include "context/run.h"
#include "host/path_style.h"

namespace velmor {

// Builds UploadPath, UploadExt, UploadName, CommentCommand and the two
// report paths from the arguments (at least three) and the settings.
UploadIdentity BuildUploadIdentity(const std::vector<std::string>& args, const Settings& settings);

// The three arguments of a run, cut from a full path: the directory with
// its trailing separator, the file name up to its last dot, and the
// extension from that dot on (empty when the name has no dot).
struct UploadParts {
  std::string directory;
  std::string name;
  std::string extension;
};
// False when PATH names no file (empty, or ending in a separator).
bool SplitUploadPath(const std::string& path, const PathStyle& style, UploadParts* parts);

// The command line that adds the banner comment to the upload at UPLOADPATH.
std::string ComposeCommentCommand(const Settings& settings, const std::string& uploadPath);

// The longest TIMELIMIT: a day.
inline constexpr int kMaxTimeLimit = 86400;

// TIMELIMIT in seconds: a whole number from 1 to kMaxTimeLimit (blanks
// around it allowed); 0 for any other text.
int TimeLimitSeconds(const std::string& text);

// The time limit a run works with: TIMELIMIT's seconds, or kDefaultTimeLimit
// when it names none (never "no limit").
int TimeLimitInForce(const Settings& settings);

// How one run ended.
struct RunOutcome {
  int status = 0;           // the exit status of velmor
  bool checked = false;     // the settings were usable and the checks ran
  bool accepted = false;    // ... and the upload passed them all
  bool notChecked = false;  // ... but the scanner could not run, or the upload changed
  // The accepted archive's description that was handed on, CR LF lines.
  std::string description;
  // A duplicate (DUPEINDEX): the area's file it matched and how ("same
  // bytes", "same members, repacked"); "" for none.
  std::string duplicateOf;
  std::string duplicateHow;
};

// One run for ARGS (DIRECTORY NAME .EXT ...), as the BBS starts it. With
// WANTDESCRIPTION, the archive's description is taken for the outcome even
// when DIZFILE is not set.
RunOutcome RunUpload(Host& host, const std::vector<std::string>& args, const PathStyle& style = PathStyle::Posix(),
                     bool wantDescription = false);

// velmor with ARGS (the arguments after the program name): --help,
// --version, --check [FILE] alone, or else a run. Returns the exit status.
int RunFrame(CheckHost& host, const std::vector<std::string>& args, const PathStyle& style = PathStyle::Posix());

// The exit status of wrong use: --check with more than one FILE, or a first
// word starting with "--" that is no option.
inline constexpr int kUsageStatus = 2;

// Says on standard error that PROGRAM runs as root, when it does unasked:
// WHY tells what root's rights change for it.
void WarnWhenRoot(Host& host, const char* program, const char* why);
// Why a run (velmor, velmor-test) should not run as root.
extern const char* const kRootRunReason;

// What velmor --help prints.
extern const char* const kUsageText;

// The body of a run that got past the command line; returns the exit status.
int RunCheckSequence(Run& run);

// The checks of a run (upload date, type, unpacking or copying, content
// dates, the scanner) for the upload in RUN, read-only: the upload is never
// moved, commented or deleted, no log, verdict or description file is
// written, and nothing goes to BADDIR. Works in the settings' TESTDIR as a
// run does (safety rules, lock, cleaning). The results are in RUN.
void CheckReadOnly(Run& run);

}  // namespace velmor
