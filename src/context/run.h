// Everything one run knows, created by the run frame and handed down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/settings.h"
#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

// What each check came to, named by its field in CheckResults. The numbers
// are the ones the summary prints (see PrintSummary).
enum class UploadAge : int32_t { InRange = 0, TooOld = 1 };  // ArcDate: the upload's own date
// ArcResult: unpacked (or copied) and nothing inside too old, not unpacked,
// or a member older than the cut-off.
enum class UnpackOutcome : int32_t { Unpacked = 0, Failed = 1, OldMember = 999 };
enum class MemberAge : int32_t { InRange = 0, TooOld = 1 };  // DateResult: the members' dates
// TypeResult: the extension's group.
enum class UploadType : int32_t { Unwanted = -1, Unknown = 0, Known = 1 };

// The number the summary prints for an outcome.
template <typename Outcome>
constexpr int32_t SummaryNumber(Outcome outcome) {
  return static_cast<int32_t>(outcome);
}

struct CheckResults {
  UploadAge ArcDate = UploadAge::InRange;
  UnpackOutcome ArcResult = UnpackOutcome::Unpacked;
  int32_t ScanResult = 0;  // the scanner's exit status, as it gave it
  MemberAge DateResult = MemberAge::InRange;
  UploadType TypeResult = UploadType::Unknown;
  uint8_t TypeCode = 0;
  uint8_t ArchiveFlag = 0;
  // The upload's path named another file, or the held one written or
  // changed, at a look before the verdict: whatever the checks found was
  // found in something else, so nothing was decided.
  bool UploadChanged = false;
  // Nothing is at the path the arguments make (a wrong call, such as a
  // directory without its separator): nothing was checked.
  bool NoSuchUpload = false;
  // Clean, but the file area's index holds a file of the same bytes, or an
  // archive of the same members (DUPEINDEX).
  bool Duplicate = false;

  // The upload passed every check.
  bool Accepted() const {
    return !UploadChanged && !NoSuchUpload && !Duplicate && ArcDate == UploadAge::InRange &&
           ArcResult == UnpackOutcome::Unpacked && DateResult == MemberAge::InRange && ScanResult == 0 &&
           TypeResult == UploadType::Known;
  }
  // The scanner ran and named something (status 1).
  bool ScannerFound() const { return ScanResult == 1; }
  // The scanner could not do its work: a status of 2 and up, a signal, the
  // time limit, a program that could not be started. Nothing was found, and
  // nothing was passed either.
  bool ScannerFailed() const { return ScanResult != 0 && ScanResult != 1; }
  // Neither accepted nor rejected: the upload is to be checked again.
  bool NotChecked() const { return UploadChanged || NoSuchUpload || ScannerFailed(); }
};

// What the verdict line in the log tells beyond the check results.
struct RunNotes {
  std::string unpackReason;   // why the upload could not be unpacked or copied
  std::string scanReason;     // what the scanner named, or why it could not run
  std::string badDirCopy;     // where the upload went in BADDIR; "" when not moved
  std::string putBackFrom;    // BADDIR copy put back for another check; "" when none
  std::string notMoved;       // a move to BADDIR failed: "left in place" or "vanished"
  std::string uploadChange;   // how the upload changed while it was checked
  bool commented = false;     // the banner comment command ran
  int commentStatus = 0;      // ... and its exit status
  int childStoppedAfter = 0;  // seconds: the time limit stopped the last program
  bool unpackerRan = false;   // the unpacker was started (or tried)
  int unpackerStatus = 0;     // ... and its exit status, as RunProgram gives it
};

// What the duplicate check took and found (DUPEINDEX).
struct DuplicateNotes {
  bool wanted = false;     // the content key is taken in TESTDIR (DUPEINDEX set, or the sweep asks)
  bool keyTaken = false;   // ... and the members there could all be read
  std::string contentKey;  // of the unpacked members; "" for no archive or no member
  IndexedFile match;       // the area's file the upload duplicates; path "" when none
  bool sameBytes = false;  // ... of the same bytes; else an archive of the same members
};

struct UploadIdentity {
  std::string UploadPath;    // every argument joined, case unchanged
  std::string DirectoryArg;  // the first argument and the third, as given,
  std::string ExtensionArg;  // for the hint of a call that names nothing
  std::string UploadExt;     // ".ZIP"
  std::string UploadName;    // "FILE.ZIP"
  std::string CommentCommand;
  std::string BadReportPath;
  std::string OkReportPath;
};

// One file found in the test directory. The name is kept whole.
struct FileStat {
  std::string name;
  uint32_t dateKey = 0;
  uint32_t size = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t year = 0;
};

struct Run {
  explicit Run(Host& h, PathStyle s = PathStyle::Posix()) : host(h), style(std::move(s)), settings(DefaultSettings()) {}

  Host& host;
  PathStyle style;
  Settings settings;
  ExtensionGroups groups;
  UploadIdentity upload;
  // The upload as the first look found it, held open until the run ends;
  // null when that look found no ordinary file.
  std::unique_ptr<HeldFile> heldUpload;
  CheckResults results;
  std::string uploadDateText;
  FileStat newestFile;
  FileStat oldestFile;
  std::string unpackerPath;
  std::unique_ptr<AppendFile> logFile;  // null while no log is open
  std::string startDir;                 // where the run began; "" when unknown
  bool testDirEntered = false;          // only an entered TESTDIR is ever emptied
  // The accepted archive's own description, cleaned (report/description.h),
  // with its number of lines; "" when there is none to hand on.
  std::string description;
  size_t descriptionLines = 0;
  bool printDescription = false;  // velmor-test shows it after its verdict
  RunNotes notes;
  DuplicateNotes dupes;
};

}  // namespace velmor
