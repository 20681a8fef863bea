// velmor-sweep's core: one file of a file area checked as a run would check
// it, read-only, in a private folder inside TESTDIR.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
#include "host/host.h"
#include "host/path_style.h"
#include "report/verdict.h"

namespace velmor {

// The run's own verdicts first, with their words and whether they are
// rejections (report/verdict.h), then those only a sweep gives, from the
// place of the run's None, which a sweep never records. A kind of verdict
// the run gains needs no name here: its value, word and rejection come from
// its row.
enum class SweepVerdict {
  Accepted = static_cast<int>(Verdict::Ok),
  TooOld = static_cast<int>(Verdict::TooOld),
  UnknownType = static_cast<int>(Verdict::UnknownType),
  Unwanted = static_cast<int>(Verdict::Unwanted),
  UnpackFailed = static_cast<int>(Verdict::UnpackFailed),
  Found = static_cast<int>(Verdict::Found),
  ScannerFailed = static_cast<int>(Verdict::NotChecked),  // the scanner could not run: nothing found, nothing passed
  Duplicate = static_cast<int>(Verdict::Duplicate),       // never given: a sweep looks nothing up in an index
  UnpackerFailed = static_cast<int>(Verdict::None),       // the unpacker (or the copy) could not do its work, through
                                                          // no fault of the file's: not started, stopped by the time
                                                          // limit, an adapter used wrongly (status 2), no unpacker
  NotChecked,                                             // no private folder, an unsafe TESTDIR, a stop signal
  Vanished,                                               // the file went away while it was checked
  Changed,                                                // its size or time changed while it was checked
};
inline constexpr int kSweepVerdicts = static_cast<int>(SweepVerdict::Changed) + 1;

// "accepted", "too old", "unknown type", "unwanted", "unpack failed",
// "found", "scanner could not run", "duplicate", "unpacker could not run",
// "not checked", "vanished", "changed".
const char* SweepVerdictWord(SweepVerdict verdict);
// The verdict of WORD as SweepVerdictWord gives it; false for none.
bool SweepVerdictFromWord(const std::string& word, SweepVerdict* verdict);
// Rejected by the checks (as opposed to accepted or not checked at all).
bool SweepRejected(SweepVerdict verdict);

struct FileVerdict {
  SweepVerdict verdict = SweepVerdict::NotChecked;
  std::string reason;  // as the run's verdict line gives it
  std::string found;   // what the scanner named (its last line on stderr)
  std::string newest;  // the newest and oldest member's date, YYYY-MM-DD; ""
  std::string oldest;  // when nothing was unpacked
};

// --quarantine=REASON,...: which refusals move a file into BADDIR. The words
// are "found", "unpack-failed", "unwanted", "unknown-type", "too-old" and
// "all"; the default (--quarantine alone) takes only what is harmful or
// broken: what the scanner found and what could not be unpacked (that also
// holds encrypted members and archives that hide content from the scanner).
struct QuarantineReasons {
  bool takes[kSweepVerdicts] = {};
  bool Takes(SweepVerdict verdict) const { return takes[static_cast<int>(verdict)]; }
  bool Any() const;
};
QuarantineReasons DefaultQuarantineReasons();
// The reasons of LIST ("found,too-old"); false for an unknown word or none.
bool ParseQuarantineReasons(const std::string& list, QuarantineReasons* reasons);
// The --quarantine word of a refusal, its word with '-' for ' '; "" for a
// verdict that is none.
std::string QuarantineWord(SweepVerdict verdict);

// The names of the file lists that BBS packages keep in their areas: they
// are left out of every sweep, as the --exclude patterns are.
inline constexpr const char* kDefaultExcludes[] = {
    "FILES.BBS", "FILES.BAK", "FILES.IDX", "FILES.DAT", "DESCRIPT.ION", "00INDEX.TXT", "00_INDEX.TXT",
};
// Whether the file at RELATIVE (its path below the swept PATH) matches one
// of PATTERNS, case-insensitively. A pattern with a '/' is matched against
// RELATIVE ('*' and '?' stop at a '/'), one without against the file's name;
// '*', '?' and [...] as in the shell.
bool ExcludedFromSweep(const std::string& relative, const std::vector<std::string>& patterns);

// The sweep stops early when the scanner could not run for this many files
// in a row: the rest would only be recorded as not checked.
inline constexpr int kScannerFailuresInARow = 3;

// Counts the files, in the order they were done, for which the scanner
// could not run; a file it ran for (accepted, found) starts again from 0,
// one that never reached it (unknown type, ...) leaves the count alone.
class ScannerOutage {
 public:
  // True once kScannerFailuresInARow are counted.
  bool Count(SweepVerdict verdict);

 private:
  int inARow_ = 0;
};

// The time a sweep still needs, learnt from the files done so far: each
// file costs about A seconds plus B seconds a byte (least squares over the
// files done), and the jobs at once shorten that as much as they did so far.
class SweepPace {
 public:
  void Add(double seconds, long long bytes);
  // Seconds left for FILES more files holding BYTES bytes when WALL seconds
  // have passed; -1 when nothing is done yet to learn from. Never 0 while
  // files are left.
  double SecondsLeft(size_t files, long long bytes, double wall) const;

 private:
  double n_ = 0, s_ = 0, t_ = 0, ss_ = 0, st_ = 0;  // sums over the files done
};

// "H:MM:SS" for SECONDS; "?" for a negative number.
std::string DurationText(double seconds);

// TEXT and then the file name NAME, shown with ShownName, in fewer than
// WIDTH columns: NAME loses its start first ("..." in its place), then TEXT
// its end. A byte beyond ASCII that starts a character counts two columns,
// so a wide character never makes the line run over.
std::string FitProgressLine(const std::string& text, const std::string& name, size_t width);

// The settings every file of a sweep is checked with, read once.
struct SweepSettings {
  Settings settings;
  ExtensionGroups groups;
  std::string startDir;  // the configuration's directory, where the log is
};

// Reads VELMOR.CFG from the working directory as a run does, without
// printing; the run's status (0, or 1 / 7 as velmor's).
int LoadSweepSettings(Host& host, const PathStyle& style, SweepSettings* sweep);

// Checks the ordinary file at PATH (absolute) with every check of a run, in
// a private folder that it makes inside TESTDIR, uses as the run's TESTDIR
// and removes. The file is never moved, commented, deleted or written;
// nothing is printed or logged. With CONTENTKEY, an archive's members are
// hashed there for the duplicate index: *CONTENTKEY gets their key, "" for
// no archive or one whose members could not all be read.
FileVerdict CheckFileReadOnly(Host& host, const SweepSettings& sweep, const std::string& path,
                              const PathStyle& style = PathStyle::Posix(), std::string* contentKey = nullptr);

// Logs in velmor.log what a sweep's quarantine did with the rejected file
// at PATH: moved to MOVEDTO, or, when that is "", NOTMOVED ("left in place").
void LogQuarantine(Host& host, const SweepSettings& sweep, const std::string& path, const std::string& movedTo,
                   const std::string& notMoved, const FileVerdict& verdict,
                   const PathStyle& style = PathStyle::Posix());

}  // namespace velmor
