#include "sweep/sweep.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>

#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "report/activity_log.h"
#include "report/shown_name.h"
#include "report/verdict.h"
#include "report/verdict_line.h"
#include "run/frame.h"

namespace velmor {

namespace {

// The words of the verdicts only a sweep gives, after the run's own.
constexpr int kRunVerdicts = static_cast<int>(SweepVerdict::UnpackerFailed);
constexpr const char* kOwnWords[] = {"unpacker could not run", "not checked", "vanished", "changed"};
static_assert(kRunVerdicts + std::size(kOwnWords) == kSweepVerdicts, "a word for each verdict");

// Keeps what the time limit cut short for the reason; a sweep logs nothing.
class TimeLimitNotes : public TimeLimitListener {
 public:
  explicit TimeLimitNotes(Run& run) : run_(run) {}
  void ChildStopped(const std::string&, bool command, int seconds) override {
    if (!command) run_.notes.childStoppedAfter = seconds;
  }
  void LockTimedOut(const std::string&, int seconds) override {
    run_.notes.unpackReason = Format("TESTDIR still locked after %d s", seconds);
  }

 private:
  Run& run_;
};

std::string MemberDate(const FileStat& f) {
  if (f.name.empty()) return std::string();
  return Format("%04u-%02u-%02u", f.year + 1900, f.month, f.day);
}

SweepVerdict VerdictOf(const CheckResults& r) {
  const Verdict verdict = ChooseVerdict(r);
  if (verdict != Verdict::None) return static_cast<SweepVerdict>(verdict);
  return r.ScannerFound() ? SweepVerdict::Found : SweepVerdict::ScannerFailed;
}

// Whether the unpacking failed for the file's own sake: the unpacker ran to
// its end and said the archive could not be unpacked (every adapter's status
// 1; status 2 is an adapter used or installed wrongly). Not started, stopped
// by the time limit or a signal, no unpacker, a copy that failed: the
// machine's fault, and the file is not checked.
bool FileCouldNotBeUnpacked(const Run& run) {
  const int status = run.notes.unpackerStatus;
  if (run.unpackerPath.empty() || !run.notes.unpackerRan) return false;
  return run.notes.childStoppedAfter == 0 && status >= 1 && status <= 125 && status != 2;
}

// A run for the file at PATH with the sweep's settings.
bool PrepareRun(Run& run, const SweepSettings& sweep, const std::string& path) {
  run.settings = sweep.settings;
  run.groups = sweep.groups;
  run.startDir = sweep.startDir;
  UploadParts parts;
  if (!SplitUploadPath(path, run.style, &parts)) return false;
  run.upload = BuildUploadIdentity({parts.directory, parts.name, parts.extension}, run.settings);
  return true;
}

FileVerdict NotChecked(const std::string& reason) {
  FileVerdict v;
  v.verdict = SweepVerdict::NotChecked;
  v.reason = reason;
  return v;
}

}  // namespace

const char* SweepVerdictWord(SweepVerdict verdict) {
  const int i = static_cast<int>(verdict);
  return i < kRunVerdicts ? KindOf(static_cast<Verdict>(i)).sweepWord : kOwnWords[i - kRunVerdicts];
}

bool SweepVerdictFromWord(const std::string& word, SweepVerdict* verdict) {
  for (int i = 0; i < kSweepVerdicts; ++i) {
    if (word == SweepVerdictWord(static_cast<SweepVerdict>(i))) {
      *verdict = static_cast<SweepVerdict>(i);
      return true;
    }
  }
  return false;
}

bool SweepRejected(SweepVerdict verdict) {
  const int i = static_cast<int>(verdict);
  // A sweep looks nothing up in the duplicate index, so it never rejects a
  // file as a duplicate, and that is no reason its quarantine takes.
  return i < kRunVerdicts && KindOf(static_cast<Verdict>(i)).rejected && verdict != SweepVerdict::Duplicate;
}

namespace {

// Columns a byte takes on a terminal: ASCII one, a continuation byte none,
// any other start of a character two (a wide character at most).
size_t Columns(unsigned char byte) {
  if (byte < 0x80) return 1;
  return (byte & 0xC0) == 0x80 ? 0 : 2;
}

size_t ColumnsOf(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += Columns(static_cast<unsigned char>(c));
  return n;
}

// The longest end of TEXT, from the start of a character, in WIDTH columns.
std::string TailIn(const std::string& text, size_t width) {
  size_t used = 0, at = text.size();
  while (at > 0) {
    size_t start = at - 1;
    while (start > 0 && Columns(static_cast<unsigned char>(text[start])) == 0) --start;
    size_t columns = 0;
    for (size_t i = start; i < at; ++i) columns += Columns(static_cast<unsigned char>(text[i]));
    if (used + columns > width) break;
    used += columns;
    at = start;
  }
  return text.substr(at);
}

// The longest start of TEXT, ending before a character, in WIDTH columns.
std::string HeadIn(const std::string& text, size_t width) {
  size_t used = 0, at = 0;
  while (at < text.size()) {
    size_t end = at + 1;
    while (end < text.size() && Columns(static_cast<unsigned char>(text[end])) == 0) ++end;
    const size_t columns = Columns(static_cast<unsigned char>(text[at]));
    if (used + columns > width) break;
    used += columns;
    at = end;
  }
  return text.substr(0, at);
}

}  // namespace

bool QuarantineReasons::Any() const { return std::find(std::begin(takes), std::end(takes), true) != std::end(takes); }

QuarantineReasons DefaultQuarantineReasons() {
  QuarantineReasons reasons;
  reasons.takes[static_cast<int>(SweepVerdict::Found)] = true;
  reasons.takes[static_cast<int>(SweepVerdict::UnpackFailed)] = true;
  return reasons;
}

bool ParseQuarantineReasons(const std::string& list, QuarantineReasons* reasons) {
  *reasons = QuarantineReasons();
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string word = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool known = false;
    for (int i = 0; i < kSweepVerdicts; ++i) {
      const std::string refusal = QuarantineWord(static_cast<SweepVerdict>(i));
      if (!refusal.empty() && (word == "all" || word == refusal)) {
        reasons->takes[i] = true;
        known = true;
      }
    }
    if (!known) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string QuarantineWord(SweepVerdict verdict) {
  if (!SweepRejected(verdict)) return std::string();
  std::string word = SweepVerdictWord(verdict);
  std::replace(word.begin(), word.end(), ' ', '-');
  return word;
}

bool ExcludedFromSweep(const std::string& relative, const std::vector<std::string>& patterns) {
  const size_t cut = relative.rfind('/');
  const std::string name = cut == std::string::npos ? relative : relative.substr(cut + 1);
  for (const std::string& pattern : patterns) {
    const bool wholePath = pattern.find('/') != std::string::npos;
    const std::string& subject = wholePath ? relative : name;
    if (fnmatch(pattern.c_str(), subject.c_str(), FNM_CASEFOLD | (wholePath ? FNM_PATHNAME : 0)) == 0) return true;
  }
  return false;
}

bool ScannerOutage::Count(SweepVerdict verdict) {
  if (verdict == SweepVerdict::ScannerFailed) {
    ++inARow_;
  } else if (verdict == SweepVerdict::Accepted || verdict == SweepVerdict::Found) {
    inARow_ = 0;
  }
  return inARow_ >= kScannerFailuresInARow;
}

void SweepPace::Add(double seconds, long long bytes) {
  const double s = static_cast<double>(bytes);
  n_ += 1;
  s_ += s;
  t_ += seconds;
  ss_ += s * s;
  st_ += s * seconds;
}

double SweepPace::SecondsLeft(size_t files, long long bytes, double wall) const {
  if (n_ == 0) return -1;
  if (files == 0) return 0;
  // seconds = a + b * bytes over the files done; neither part below 0.
  double a = t_ / n_, b = 0;
  const double spread = n_ * ss_ - s_ * s_;
  if (spread > 1e-9 * n_ * ss_ && spread > 0) {
    b = (n_ * st_ - s_ * t_) / spread;
    a = (t_ - b * s_) / n_;
  }
  if (b < 0) {
    b = 0;
    a = t_ / n_;
  } else if (a < 0) {
    a = 0;
    b = ss_ > 0 ? st_ / ss_ : 0;
  }
  const double work = a * static_cast<double>(files) + b * static_cast<double>(bytes);
  // The jobs at once did T_ seconds of work in WALL seconds.
  double left = t_ > 0 ? work * wall / t_ : wall / n_ * static_cast<double>(files);
  if (!std::isfinite(left)) left = 0;
  return std::max(left, 1.0);
}

std::string DurationText(double seconds) {
  if (seconds < 0) return "?";
  const long s = static_cast<long>(seconds + 0.5);
  return Format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
}

std::string FitProgressLine(const std::string& text, const std::string& name, size_t width) {
  if (width < 2) return std::string();
  const size_t room = width - 1;  // the last column would wrap on some terminals
  const std::string shown = ShownName(name);
  const size_t textColumns = ColumnsOf(text);
  if (textColumns >= room) return HeadIn(text, room);
  const size_t left = room - textColumns;
  if (shown.empty() || left < 2) return text;
  if (ColumnsOf(shown) + 1 <= left) return text + " " + shown;
  if (left < 5) return text;
  return text + " ..." + TailIn(shown, left - 4);
}

int LoadSweepSettings(Host& host, const PathStyle& style, SweepSettings* sweep) {
  const QuietOutput quiet(host);
  sweep->startDir = host.CurrentDirectory();
  return LoadSettings(host, style, &sweep->settings, &sweep->groups);
}

FileVerdict CheckFileReadOnly(Host& host, const SweepSettings& sweep, const std::string& path, const PathStyle& style,
                              std::string* contentKey) {
  const QuietOutput quiet(host);
  Run run(host, style);
  if (contentKey != nullptr) contentKey->clear();
  if (!PrepareRun(run, sweep, path)) return NotChecked("no file name");
  run.dupes.wanted = contentKey != nullptr;
  // The configured TESTDIR must be one a run may use; the private folder in
  // it is then as safe, and the only one this check unpacks into or empties.
  const std::string unsafe =
      UnsafeTestDirReason(host, sweep.settings, DirectoryPart(path, style), sweep.startDir, style);
  if (!unsafe.empty()) return NotChecked(unsafe);
  const std::string privateDir =
      host.MakeScratchDirectory(AbsolutePathIn(sweep.settings.TESTDIR, sweep.startDir, style));
  if (privateDir.empty()) return NotChecked("no private folder can be made in TESTDIR");
  run.settings.TESTDIR = privateDir;

  TimeLimitNotes notes(run);
  host.SetTimeLimit(TimeLimitInForce(sweep.settings), &notes);
  CheckReadOnly(run);
  host.SetTimeLimit(kDefaultTimeLimit, nullptr);
  host.ChangeDirectory(sweep.startDir);
  const bool removed = host.RemoveScratchDirectory(privateDir);

  if (const int signal = host.StopSignal()) return NotChecked(Format("stopped by %s", SignalName(signal)));
  FileVerdict v;
  v.verdict = VerdictOf(run.results);
  if (v.verdict == SweepVerdict::UnpackFailed && !FileCouldNotBeUnpacked(run)) v.verdict = SweepVerdict::UnpackerFailed;
  v.reason = VerdictDetail(run);
  if (run.results.ScannerFound()) v.found = run.notes.scanReason;
  v.newest = MemberDate(run.newestFile);
  v.oldest = MemberDate(run.oldestFile);
  if (!removed) host.PrintError("velmor-sweep: cannot remove " + privateDir + "\n");
  if (contentKey != nullptr && run.dupes.keyTaken) *contentKey = run.dupes.contentKey;
  return v;
}

void LogQuarantine(Host& host, const SweepSettings& sweep, const std::string& path, const std::string& movedTo,
                   const std::string& notMoved, const FileVerdict& verdict, const PathStyle& style) {
  const QuietOutput quiet(host);
  Run run(host, style);
  if (!PrepareRun(run, sweep, path) || !host.ChangeDirectory(sweep.startDir)) return;
  OpenLog(run);
  const std::string where = movedTo.empty() ? ", " + notMoved : ", moved to " + movedTo;
  std::string line = Format("Quarantined by velmor-sweep, %s : ", SweepVerdictWord(verdict.verdict)) + path + where;
  if (!verdict.reason.empty()) line += "; " + verdict.reason;
  WriteLogLine(run, kVerdictTag, line);
  CloseLog(run);
}

}  // namespace velmor
