// velmor-sweep [--config-dir=DIR] [--jobs=N] [--report=FILE] [--resume]
// [--quarantine[=REASON,...]] [--exclude=PATTERN]... PATH...: checks every
// regular file under each PATH as a run would, read-only but for the
// quarantine, and tells which would be refused today.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/bounded_wait.h"
#include "host/format.h"
#include "host/posix_host.h"
#include "report/activity_log.h"
#include "report/shown_name.h"
#include "run/builtin_commands.h"
#include "run/frame.h"
#include "run/held_file.h"
#include "run/sweep.h"
#include "run/sweep_report.h"

namespace velmor {
namespace {

const char* const kSweepUsage =
    "Usage: velmor-sweep [--config-dir=DIR] [--jobs=N] [--report=FILE] [--resume]\n"
    "                    [--quarantine[=REASON,...]] [--exclude=PATTERN]... PATH...\n"
    "Checks every regular file under each PATH with the checks and settings of a\n"
    "run (VELMOR.CFG in DIR, else in the current directory), read-only: no file\n"
    "is moved, commented or touched. Links are not followed.\n"
    "  --jobs=N        N files at once (default: the number of cores; 1 with clamscan)\n"
    "  --report=FILE   one record per file; FILE.csv or FILE.jsonl\n"
    "  --resume        skip files FILE already holds with the same size, time, SHA-256\n"
    "  --quarantine    move each file found by the scanner or that failed to unpack\n"
    "                  to BADDIR under its path below PATH\n"
    "  --quarantine=REASON,...  move the files refused for these reasons: found,\n"
    "                  unpack-failed, unwanted, unknown-type, too-old, all\n"
    "  --exclude=PATTERN  leave out the files whose name (or path below PATH, with\n"
    "                  a /) matches PATTERN, any case; the BBS's file lists\n"
    "                  (FILES.BBS, DESCRIPT.ION, ...) always are\n"
    "Exit status: 0 all accepted, 1 some rejected, 2 some could not be checked\n"
    "or the scanner failed for several files in a row (--resume goes on).\n"
    "Manual: man velmor-sweep.\n";

// Size and time serve as the baseline: CheckOne compares them with the file after the check to see
// whether it changed. The root lets Quarantine rebuild the path below PATH.
struct AreaFile {
  std::string path;
  std::string root;  // the PATH it was found under
  long long size = 0;
  struct timespec mtime {};
  dev_t dev = 0;  // which file it is, whatever path led to it
  ino_t ino = 0;
};

struct Options {
  std::string configDir;
  std::string report;
  bool resume = false;
  QuarantineReasons quarantine;  // none: no --quarantine
  std::vector<std::string> excludes;
  int jobs = 0;  // 0: the default
  std::vector<std::string> paths;
};

// --- the file area ----------------------------------------------------------

std::string MtimeText(const struct timespec& t) {
  // The time is given in UTC and cut to whole seconds, so 0 becomes 1970-01-01T00:00:00Z. A
  // resumed sweep compares this text, while CheckOne compares the nanoseconds as well.
  struct tm tm {};
  const time_t s = t.tv_sec;
  gmtime_r(&s, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool SameDirectoryAs(const struct stat& st, const std::vector<std::pair<dev_t, ino_t>>& skip) {
  // Device and inode together name a directory, whatever spelling of its path led here.
  return std::find(skip.begin(), skip.end(), std::make_pair(st.st_dev, st.st_ino)) != skip.end();
}

// Every regular file under the folder DIR open on FD (which it closes);
// directories in SKIP (TESTDIR, BADDIR) and links are left out, and each
// folder is entered through the one above it without following a link.
// Directories that cannot be read go to PROBLEMS.
struct WalkPlan {
  std::vector<std::pair<dev_t, ino_t>> skip;
  std::vector<std::string> excludes;  // the patterns of files left out
  size_t excluded = 0;                // files left out by them
};

// RELATIVE is PATH below ROOT.
std::string Below(const std::string& path, const std::string& root) {
  std::string relative = path.size() > root.size() ? path.substr(root.size()) : std::string();
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  return relative;
}

void Walk(int fd, const std::string& dir, const std::string& root, WalkPlan& plan, std::vector<AreaFile>* files,
          std::vector<std::string>* problems) {
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    if (fd >= 0) close(fd);
    problems->push_back(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = (dir.back() == '/' ? dir : dir + "/") + name;
    struct stat st;
    if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!SameDirectoryAs(st, plan.skip))
        Walk(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), path, root, plan, files,
             problems);
    } else if (S_ISREG(st.st_mode) && ExcludedFromSweep(Below(path, root), plan.excludes)) {
      ++plan.excluded;
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(AreaFile{path, root, static_cast<long long>(st.st_size), st.st_mtim, st.st_dev, st.st_ino});
    }
  }
  closedir(d);
}

WalkedIdentity IdentityOf(const AreaFile& file) {
  return WalkedIdentity{file.root.empty() ? "/" : file.root, Below(file.path, file.root), file.dev, file.ino};
}

// The SHA-256 of the ordinary file open on FD, in hex; "" when it cannot be
// read. libcrypto's digest: a checked, fast implementation Debian keeps up
// to date, where a home-made one would need its own proofs.
std::string Sha256Of(int fd) {
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  while (ok) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) ok = false;
    if (ok) ok = EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::string();
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Format("%02x", digest[i]);
  return hex;
}

// The SHA-256 of the walked file, reached as CheckOne reaches it; "" when
// it is not that file any more or cannot be read.
std::string HeldSha256(const AreaFile& file) {
  HeldWalkedFile held;
  return HoldWalked(IdentityOf(file), &held) == Hold::Same ? Sha256Of(held.file) : std::string();
}

std::string Absolute(const std::string& path, const std::string& base) {
  if (!path.empty() && path[0] == '/') return path;
  return base + "/" + path;
}

// --- the report ------------------------------------------------------------

bool IsJsonLines(const std::string& report) {
  return report.size() >= 6 && report.compare(report.size() - 6, 6, ".jsonl") == 0;
}

// A pipe may take only part of the text, so writing goes on from where it stopped. False means
// that the other end is gone or the write failed.
bool WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// The text of the report open on FD, read from its start.
std::string ReadReport(int fd) {
  std::string text;
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return text;
}

// Whether TEXT is a report a sweep wrote: a CSV one starts with its header,
// a JSON Lines one with a record. Only such a file is ever rewritten.
bool SweepWrote(const std::string& text, bool json) {
  if (!json) return text.rfind("path,", 0) == 0;
  Record r;
  return ParseJsonLine(text.substr(0, text.find('\n')), &r);
}

// Replaces the report at PATH, open on FD, by TEXT through a temporary name
// beside it, so that a run killed meanwhile leaves the old one whole. The
// new report's descriptor, appending, or -1 when the old one stays.
int ReplaceReport(const std::string& path, int fd, const std::string& text) {
  const size_t cut = path.rfind('/');
  std::string temporary = path.substr(0, cut + 1) + ".velmor-sweep-report.XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return -1;
  struct stat st;
  const bool written = fstat(fd, &st) == 0 && fchmod(out, st.st_mode & 07777) == 0 && WriteAll(out, text) &&
                       fsync(out) == 0 && fcntl(out, F_SETFL, O_APPEND) == 0 &&
                       rename(temporary.c_str(), path.c_str()) == 0;
  if (written) return out;
  unlink(temporary.c_str());
  close(out);
  return -1;
}

enum class ReportOpen { Opened, Link, NotOrdinary, Failed };

// Opens the report for reading and writing without following a link at its
// name: a link planted there would have the sweep overwrite whatever it
// points to. Only an ordinary file of one name is taken, so a hard link to
// another file is refused too; a fresh report is emptied through the
// descriptor that was checked. The descriptor, or -1 with *WHY.
int OpenReport(const std::string& path, bool resume, ReportOpen* why) {
  // O_NONBLOCK: a FIFO planted there fails at once instead of hanging.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) {
    *why = errno == ELOOP ? ReportOpen::Link : ReportOpen::Failed;
    return -1;
  }
  struct stat st;
  *why = ReportOpen::Opened;
  if (fstat(fd, &st) != 0) {
    *why = ReportOpen::Failed;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    *why = ReportOpen::NotOrdinary;
  } else if (fcntl(fd, F_SETFL, resume ? O_APPEND : 0) != 0 || (!resume && ftruncate(fd, 0) != 0)) {
    *why = ReportOpen::Failed;
  }
  if (*why == ReportOpen::Opened) return fd;
  close(fd);
  return -1;
}

// --- the summary -----------------------------------------------------------

// Every name in it is shown with ShownName: a file of the area names
// itself, and a control character in its name must neither send a terminal
// code nor start a line that looks like the summary's own.
void PrintSummary(Host& host, const std::vector<Record>& records, const std::vector<std::string>& problems,
                  size_t excluded) {
  int counts[kSweepVerdicts] = {};
  long long bytes = 0;
  for (const Record& r : records) {
    ++counts[static_cast<int>(r.verdict.verdict)];
    bytes += r.size;
  }
  host.Print(Format("velmor-sweep: %zu files, %lld bytes\n", records.size(), bytes));
  for (int i = 0; i < kSweepVerdicts; ++i) {
    if (i == 0 || counts[i] != 0)
      host.Print(Format("  %-24s %d\n", SweepVerdictWord(static_cast<SweepVerdict>(i)), counts[i]));
  }
  if (excluded != 0) host.Print(Format("  %-24s %zu\n", "left out (--exclude)", excluded));
  bool heading = false;
  for (int i = 1; i < kSweepVerdicts; ++i) {
    for (const Record& r : records) {
      if (static_cast<int>(r.verdict.verdict) != i) continue;
      if (!heading) host.Print("Not accepted:\n");
      heading = true;
      std::string line = Format("  %-22s ", SweepVerdictWord(r.verdict.verdict)) + ShownName(r.path);
      if (!r.verdict.reason.empty()) line += " (" + ShownName(r.verdict.reason) + ")";
      host.Print(line + "\n");
    }
  }
  for (const std::string& dir : problems) host.Print("  cannot be read: " + ShownName(dir) + "\n");
  heading = false;
  for (const Record& r : records) {
    if (r.movedTo.empty()) continue;
    if (!heading) host.Print("Moved to BADDIR:\n");
    heading = true;
    host.Print("  " + ShownName(r.path) + "\n    -> " + ShownName(r.movedTo) + "\n");
  }
  std::map<std::string, std::vector<const Record*>> bySha;
  for (const Record& r : records) {
    if (!r.sha256.empty()) bySha[r.sha256].push_back(&r);
  }
  heading = false;
  for (const auto& [sha, group] : bySha) {
    if (group.size() < 2) continue;
    if (!heading) host.Print("Same content (SHA-256):\n");
    heading = true;
    host.Print(Format("  %s  %zu files\n", sha.c_str(), group.size()));
    for (const Record* r : group) host.Print("    " + ShownName(r->path) + "\n");
  }
  host.Flush();
}

// --- the sweep -------------------------------------------------------------

bool ParseOptions(const std::vector<std::string>& args, Options* o) {
  bool optionsEnd = false;
  for (const std::string& a : args) {
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a.rfind("--config-dir=", 0) == 0) {
      o->configDir = a.substr(13);
    } else if (!optionsEnd && a.rfind("--report=", 0) == 0) {
      o->report = a.substr(9);
    } else if (!optionsEnd && a == "--resume") {
      o->resume = true;
    } else if (!optionsEnd && a == "--quarantine") {
      o->quarantine = DefaultQuarantineReasons();
    } else if (!optionsEnd && a.rfind("--quarantine=", 0) == 0) {
      if (!ParseQuarantineReasons(a.substr(13), &o->quarantine)) return false;
    } else if (!optionsEnd && a.rfind("--exclude=", 0) == 0) {
      if (a.size() == 10) return false;
      o->excludes.push_back(a.substr(10));
    } else if (!optionsEnd && a.rfind("--jobs=", 0) == 0) {
      const std::string n = a.substr(7);
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return false;
      o->jobs = std::atoi(n.c_str());
      if (o->jobs < 1) return false;
    } else if (!optionsEnd && a.rfind("--", 0) == 0) {
      return false;
    } else if (!a.empty()) {
      o->paths.push_back(a);
    } else {
      return false;
    }
  }
  if (o->resume && o->report.empty()) return false;
  if (!o->report.empty()) {
    const bool csv = o->report.size() >= 4 && o->report.compare(o->report.size() - 4, 4, ".csv") == 0;
    if (!csv && !IsJsonLines(o->report)) return false;
  }
  return !o->paths.empty();
}

// What a hold that is not Same means for a file's record.
FileVerdict NotHeld(Hold hold, const char* gone, const char* replaced) {
  if (hold == Hold::Gone) return FileVerdict{SweepVerdict::Vanished, gone, "", "", ""};
  return FileVerdict{SweepVerdict::Changed, replaced, "", "", ""};
}

// Checks one file of the area; also tells whether it vanished or changed.
// It is reached again from its root without following a link and must be
// the file the walk found before and after it is checked.
Record CheckOne(PosixHost& host, const SweepSettings& sweep, const AreaFile& file) {
  Record r;
  r.path = file.path;
  r.size = file.size;
  r.mtime = MtimeText(file.mtime);
  const auto start = std::chrono::steady_clock::now();
  const WalkedIdentity walked = IdentityOf(file);
  HeldWalkedFile held;
  const Hold before = HoldWalked(walked, &held);
  if (before == Hold::Same) r.sha256 = Sha256Of(held.file);
  struct stat st;
  if (before != Hold::Same) {
    r.verdict = NotHeld(before, "gone before it was checked", "not the file the walk found; skipped");
  } else if (r.sha256.empty()) {
    r.verdict = FileVerdict{SweepVerdict::NotChecked, "cannot be read", "", "", ""};
  } else {
    r.verdict = CheckFileReadOnly(host, sweep, file.path);
    const Hold after = HoldWalked(walked, &held);
    if (after != Hold::Same) {
      r.verdict = NotHeld(after, "gone while it was checked", "replaced while it was checked");
    } else if (fstat(held.file, &st) != 0 || st.st_size != file.size || st.st_mtim.tv_sec != file.mtime.tv_sec ||
               st.st_mtim.tv_nsec != file.mtime.tv_nsec) {
      r.verdict = FileVerdict{SweepVerdict::Changed, "changed while it was checked", "", "", ""};
    }
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// Moves the rejected file into BADDIR under its path below its root, if it
// is still the file that was walked and checked; *R tells what became of
// it. When it stayed for want of a place in BADDIR, standard error says so
// and where it was left.
void Quarantine(PosixHost& host, const SweepSettings& sweep, const AreaFile& file, Record* r) {
  const WalkedIdentity walked = IdentityOf(file);
  const size_t cut = walked.relative.rfind('/');
  const std::string badSub = cut == std::string::npos ? std::string() : walked.relative.substr(0, cut);
  std::string badDir = Absolute(sweep.settings.BADDIR, sweep.startDir);
  while (badDir.size() > 1 && badDir.back() == '/') badDir.pop_back();
  HeldWalkedFile held;
  struct stat st;
  Hold hold = HoldWalked(walked, &held);
  if (hold == Hold::Same && (fstat(held.file, &st) != 0 || st.st_size != file.size ||
                             st.st_mtim.tv_sec != file.mtime.tv_sec || st.st_mtim.tv_nsec != file.mtime.tv_nsec))
    hold = Hold::Replaced;
  std::string to;
  const Moved moved = hold == Hold::Same ? MoveHeld(held, walked, badDir, badSub, &to) : Moved::Replaced;
  if (moved == Moved::Moved) {
    r->movedTo = to;
    LogQuarantine(host, sweep, file.path, to, "", r->verdict);
    return;
  }
  if (moved == Moved::Replaced) {
    // Whatever is there now was not checked: it is reported, never moved.
    r->verdict = NotHeld(hold, "gone before it was moved", "replaced after it was checked; not moved");
    LogQuarantine(host, sweep, file.path, "", "left alone", r->verdict);
    return;
  }
  const std::string left = to.empty() ? "left in place" : "left beside it as " + to;
  LogQuarantine(host, sweep, file.path, "", left, r->verdict);
  host.PrintError("velmor-sweep: cannot quarantine " + ShownName(file.path) + "; " + ShownName(left) + "\n");
}

// --- progress ---------------------------------------------------------------

// Files and bytes done out of the total on standard error: a bar on a
// terminal, else one line a minute. What the children write there comes
// through Message, line by line, above the bar.
class Progress {
 public:
  Progress(size_t files, long long bytes)
      : files_(files), bytes_(bytes), tty_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}
  void Started(const AreaFile& file) {
    current_ = file.path;
    Show();
  }
  void Done(const AreaFile& file, const Record& r) {
    ++doneFiles_;
    doneBytes_ += file.size;
    pace_.Add(r.seconds, file.size);
    Show();
  }
  // A whole line a child (or a job) wrote, shown escaped on a line of its
  // own: never glued onto the bar, never a terminal code of its own.
  void Message(const std::string& line) {
    Clear();
    Write(ShownName(line) + "\n");
    if (tty_ && doneFiles_ < files_) Show();
  }
  void Finish() { Clear(); }

 private:
  using Clock = std::chrono::steady_clock;
  static void Write(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
  void Clear() {
    if (tty_ && shown_) Write("\r\033[K");
    shown_ = false;
  }
  // BYTES short enough for the bar: "512 B", "3.4 KiB", "1.2 GiB".
  static std::string Bytes(long long bytes) {
    if (bytes < 1024) return Format("%lld B", bytes);
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
      value /= 1024;
      ++unit;
    }
    return Format("%.1f %s", value, units[unit]);
  }
  static size_t TerminalWidth() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }
  void Show() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!tty_ && now - last_ < std::chrono::minutes(1)) return;
    last_ = now;
    const double rate = elapsed > 0 ? static_cast<double>(doneFiles_) / elapsed : 0;
    const std::string left =
        DurationText(pace_.SecondsLeft(files_ - std::min(doneFiles_, files_), bytes_ - doneBytes_, elapsed));
    if (tty_) {
      const std::string text = Format("%zu/%zu files, %s/%s, %.1f files/s, %s left", doneFiles_, files_,
                                      Bytes(doneBytes_).c_str(), Bytes(bytes_).c_str(), rate, left.c_str());
      const double share = files_ > 0 ? static_cast<double>(doneFiles_) / static_cast<double>(files_) : 1;
      const int width = 10;
      const int filled = std::clamp(static_cast<int>(share * width), 0, width);
      const std::string bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
      Write("\r\033[K" + FitProgressLine(bar + text, current_, TerminalWidth()));
      shown_ = true;
    } else {
      Write(Format("velmor-sweep: %zu/%zu files, %lld/%lld bytes, %.1f files/s, %s left\n", doneFiles_, files_,
                   doneBytes_, bytes_, rate, left.c_str()));
    }
  }
  size_t files_;
  long long bytes_;
  bool tty_;
  Clock::time_point start_, last_;
  size_t doneFiles_ = 0;
  long long doneBytes_ = 0;
  SweepPace pace_;
  std::string current_;
  bool shown_ = false;
};

// The lines a job's children write on the job's standard error, cut at each
// line feed and passed to the progress whole. A line longer than kLongLine
// is passed in parts: nothing is lost, only broken.
class ChildLines {
 public:
  static constexpr size_t kLongLine = 4096;
  void Feed(const char* data, size_t size, Progress& progress) {
    pending_.append(data, size);
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      progress.Message(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    while (pending_.size() > kLongLine) {
      progress.Message(pending_.substr(0, kLongLine));
      pending_.erase(0, kLongLine);
    }
  }
  void End(Progress& progress) {
    if (!pending_.empty()) progress.Message(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

// --- jobs ------------------------------------------------------------------

// Takes the record of file I; false when the sweep is to stop handing out
// files (the ones being checked are still taken).
using DoneFn = std::function<bool(size_t, const Record&)>;

// One job: clamscan loads its whole database for every call, so jobs at once
// only multiply its memory; the daemon (and other scanners) take N.
int JobsFor(const Options& o, const SweepSettings& sweep, size_t files) {
  const std::string& scanner = sweep.settings.VIRPRG;
  // Only the last part of the path is compared: /usr/bin/clamscan matches, clamdscan does not.
  const size_t cut = scanner.rfind('/');
  const bool clamscan = scanner.substr(cut == std::string::npos ? 0 : cut + 1) == "clamscan";
  // sysconf may return -1, which becomes 1. The limit for clamscan comes after it and also
  // overrides a --jobs given by the user.
  long jobs = o.jobs != 0 ? o.jobs : sysconf(_SC_NPROCESSORS_ONLN);
  if (jobs < 1) jobs = 1;
  if (clamscan) jobs = 1;
  // More jobs than files would sit idle: 8 cores and 3 files give 3 jobs. With no files it stays
  // at 1.
  if (static_cast<size_t>(jobs) > files) jobs = static_cast<long>(std::max<size_t>(files, 1));
  return static_cast<int>(jobs);
}

// What every job needs to check a file of the area.
struct Checker {
  const SweepSettings* sweep;
  const std::vector<AreaFile>* files;
  QuarantineReasons quarantine;
};

// Checks file I and, with --quarantine, moves it aside when it is refused.
// Done in the job that checked it: a run's host ends every child process of
// its own that is left when a program it started has ended.
Record CheckAndQuarantine(PosixHost& host, const Checker& check, size_t i) {
  const AreaFile& file = (*check.files)[i];
  Record r = CheckOne(host, *check.sweep, file);
  if (check.quarantine.Takes(r.verdict.verdict) && host.StopSignal() == 0) Quarantine(host, *check.sweep, file, &r);
  return r;
}

int CheckInProcess(PosixHost& host, const Checker& check, const std::vector<size_t>& todo, Progress& progress,
                   const DoneFn& done) {
  CatchStopSignals();
  for (const size_t i : todo) {
    progress.Started((*check.files)[i]);
    const Record r = CheckAndQuarantine(host, check, i);
    // A file the stop cut short is not recorded: --resume checks it again.
    if (const int signal = host.StopSignal()) return signal;
    if (!done(i, r)) break;
  }
  return 0;
}

// A job's process: file numbers in on IN, one line per file out on OUT,
// "R N record" when checked, "S N signal" when a stop signal cut it short.
[[noreturn]] void JobMain(int in, int out, const Checker& check) {
  CatchStopSignals();
  BuiltinCommands builtins;
  PosixHost host("velmor-sweep", &builtins);
  std::string pending;
  char buffer[256];
  for (;;) {
    // A read may bring half a number or several at once, so input is collected until a line is
    // complete.
    const size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      const ssize_t n = read(in, buffer, sizeof buffer);
      // An interrupted read is tried again unless a stop signal caused it; then N is negative and
      // the loop ends. The parent closing its end gives 0, the normal way for a job to finish.
      if (n < 0 && errno == EINTR && host.StopSignal() == 0) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      continue;
    }
    const size_t i = std::strtoul(pending.substr(0, nl).c_str(), nullptr, 10);
    pending.erase(0, nl + 1);
    if (i >= check.files->size()) break;
    const Record r = CheckAndQuarantine(host, check, i);
    if (const int signal = host.StopSignal()) {
      WriteAll(out, Format("S %zu %d\n", i, signal));
      break;
    }
    // The record always travels as JSON, whatever format the report has, because it is certain to
    // fit on one line.
    if (!WriteAll(out, Format("R %zu ", i) + ReportLine(r, true))) break;
  }
  // _exit skips the exit handlers and the flushing of streams copied from the parent, such as the
  // open report.
  _exit(0);
}

struct Job {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  int err = -1;  // what the job and its children write on standard error
  std::string buffer;
  ChildLines lines;
};

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Takes what the job's standard error holds now, without waiting; closes it
// at its end.
void DrainErrors(Job& job, Progress& progress) {
  char buffer[65536];
  while (job.err >= 0) {
    const ssize_t n = read(job.err, buffer, sizeof buffer);
    if (n > 0) {
      job.lines.Feed(buffer, static_cast<size_t>(n), progress);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      job.lines.End(progress);
      CloseFd(&job.err);
    } else if (errno != EINTR) {
      return;
    }
  }
}

// JOBS processes, each with its own private folders, check the files; this
// one hands them out and writes what they find, in the order they finish.
// Their standard error comes here too, so that a child's message is shown
// whole on a line of its own, never in the middle of the progress bar.
int CheckWithWorkers(PosixHost& host, const Checker& check, const std::vector<size_t>& todo, int jobs,
                     Progress& progress, const DoneFn& done) {
  const std::vector<AreaFile>& files = *check.files;
  // A job that ended early must not end this process with it.
  signal(SIGPIPE, SIG_IGN);
  std::vector<Job> pool;
  for (int j = 0; j < jobs; ++j) {
    int down[2], up[2], err[2];
    if (pipe2(down, O_CLOEXEC) != 0) break;
    if (pipe2(up, O_CLOEXEC) != 0) {
      close(down[0]);
      close(down[1]);
      break;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
      for (const int fd : {down[0], down[1], up[0], up[1]}) close(fd);
      break;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (Job& other : pool) {
        CloseFd(&other.to);
        CloseFd(&other.from);
        CloseFd(&other.err);
      }
      close(down[1]);
      close(up[0]);
      close(err[0]);
      if (dup2(err[1], STDERR_FILENO) < 0) _exit(1);
      close(err[1]);
      JobMain(down[0], up[1], check);
    }
    close(down[0]);
    close(up[1]);
    close(err[1]);
    if (pid < 0) {
      close(down[1]);
      close(up[0]);
      close(err[0]);
      break;
    }
    fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
    Job job;
    job.pid = pid;
    job.to = down[1];
    job.from = up[0];
    job.err = err[0];
    pool.push_back(std::move(job));
  }
  // The signal handlers come after the forks: each job has its own.
  CatchStopSignals();
  if (pool.empty()) return CheckInProcess(host, check, todo, progress, done);

  size_t next = 0;
  int stopped = 0;
  bool halted = false;
  const auto handOut = [&](Job& job) {
    if (stopped == 0 && !halted && next < todo.size() && WriteAll(job.to, Format("%zu\n", todo[next]))) {
      progress.Started(files[todo[next]]);
      ++next;
      return;
    }
    CloseFd(&job.to);  // no more: the job ends
  };
  const auto open = [&pool]() {
    return std::any_of(pool.begin(), pool.end(), [](const Job& job) { return job.from >= 0 || job.err >= 0; });
  };
  for (Job& job : pool) handOut(job);
  while (open()) {
    if (stopped == 0 && (stopped = host.StopSignal()) != 0) {
      for (Job& job : pool) {
        if (job.from >= 0) kill(job.pid, stopped);
        CloseFd(&job.to);
      }
    }
    std::vector<pollfd> fds;
    for (const Job& job : pool) {
      fds.push_back(pollfd{job.from, POLLIN, 0});
      fds.push_back(pollfd{job.err, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    for (size_t j = 0; j < pool.size(); ++j) {
      Job& job = pool[j];
      char buffer[65536];
      if (job.err >= 0 && (fds[2 * j + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) DrainErrors(job, progress);
      if (job.from < 0 || (fds[2 * j].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(job.from, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        CloseFd(&job.from);
        CloseFd(&job.to);
        // The job has ended; what it wrote is taken now, and a process it
        // left behind that still holds the pipe is waited for no longer.
        waitpid(job.pid, nullptr, 0);
        job.pid = -1;
        DrainErrors(job, progress);
        job.lines.End(progress);
        CloseFd(&job.err);
        continue;
      }
      job.buffer.append(buffer, static_cast<size_t>(n));
      size_t nl;
      while ((nl = job.buffer.find('\n')) != std::string::npos) {
        const std::string line = job.buffer.substr(0, nl);
        job.buffer.erase(0, nl + 1);
        char* rest = nullptr;
        const size_t i = std::strtoul(line.c_str() + std::min<size_t>(2, line.size()), &rest, 10);
        if (line.rfind("S ", 0) == 0) {
          if (stopped == 0) stopped = static_cast<int>(std::strtol(rest, nullptr, 10));
          if (stopped == 0) stopped = 15;
          continue;
        }
        // What the file's children wrote came before its record: a line
        // they left open ends with it, never running into the next one's.
        DrainErrors(job, progress);
        job.lines.End(progress);
        Record r;
        if (line.rfind("R ", 0) == 0 && i < files.size() && rest != nullptr && ParseJsonLine(rest, &r) && !done(i, r)) {
          halted = true;
        }
        handOut(job);
      }
    }
  }
  for (Job& job : pool) {
    CloseFd(&job.to);
    CloseFd(&job.from);
    CloseFd(&job.err);
    if (job.pid > 0) waitpid(job.pid, nullptr, 0);
  }
  return stopped;
}

int Sweep(PosixHost& host, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "--help") {
    host.Print(kSweepUsage);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    host.Print(Format("VELMOR %s\n", kProgramVersion));
    return 0;
  }
  Options o;
  if (!ParseOptions(args, &o)) {
    host.PrintError(kSweepUsage);
    return 2;
  }
  const std::string here = host.CurrentDirectory();
  if (here.empty()) {
    host.PrintError("velmor-sweep: the current directory is unknown\n");
    return 2;
  }
  for (std::string& p : o.paths) p = Absolute(p, here);
  if (!o.report.empty()) o.report = Absolute(o.report, here);
  if (!o.configDir.empty() && !host.ChangeDirectory(o.configDir)) {
    host.PrintError(Format("velmor-sweep: cannot enter %s\n", o.configDir.c_str()));
    return 2;
  }
  SweepSettings sweep;
  if (const int status = LoadSweepSettings(host, PathStyle::Posix(), &sweep); status != 0) {
    host.PrintError(Format("velmor-sweep: VELMOR.CFG unusable (status %d)\n", status));
    return 2;
  }

  // TESTDIR and BADDIR hold VELMOR's own files, never the area's.
  // The BBS's own file lists are no uploads: they are never checked, and so
  // never moved.
  WalkPlan plan;
  for (const std::string& d : {sweep.settings.TESTDIR, sweep.settings.BADDIR}) {
    struct stat st;
    if (!d.empty() && stat(Absolute(d, sweep.startDir).c_str(), &st) == 0) plan.skip.emplace_back(st.st_dev, st.st_ino);
  }
  plan.excludes.assign(std::begin(kDefaultExcludes), std::end(kDefaultExcludes));
  plan.excludes.insert(plan.excludes.end(), o.excludes.begin(), o.excludes.end());
  std::vector<AreaFile> files;
  std::vector<std::string> problems;
  for (const std::string& p : o.paths) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      problems.push_back(p);
    } else if (S_ISREG(st.st_mode)) {
      const size_t cut = p.rfind('/');
      files.push_back(
          AreaFile{p, p.substr(0, cut), static_cast<long long>(st.st_size), st.st_mtim, st.st_dev, st.st_ino});
    } else if (S_ISDIR(st.st_mode)) {
      Walk(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), p, p, plan, &files, &problems);
    }
  }

  const bool json = IsJsonLines(o.report);
  std::map<std::string, Record> known;
  std::vector<Record> earlier;  // the records of a resumed report, in its order
  bool rewrite = false;         // the resumed report is the sweep's own
  FILE* report = nullptr;
  if (!o.report.empty()) {
    ReportOpen why = ReportOpen::Failed;
    const int fd = OpenReport(o.report, o.resume, &why);
    if (why == ReportOpen::Link) {
      host.PrintError("velmor-sweep: " + ShownName(o.report) +
                      " is a symbolic link; a report is never written through one\n");
      return 2;
    }
    if (why == ReportOpen::NotOrdinary) {
      host.PrintError("velmor-sweep: " + ShownName(o.report) +
                      " is no ordinary file of its own; it is left as it is\n");
      return 2;
    }
    if (o.resume && fd >= 0) {
      const std::string text = ReadReport(fd);
      earlier = ParseReport(text, json);
      rewrite = SweepWrote(text, json);
      for (const Record& r : earlier) known[r.path] = r;
    }
    report = fd >= 0 ? fdopen(fd, o.resume ? "a+" : "w+") : nullptr;
    if (report == nullptr) {
      if (fd >= 0) close(fd);
      host.PrintError("velmor-sweep: cannot write " + ShownName(o.report) + "\n");
      return 2;
    }
    // A record torn by a kill must not swallow the next one.
    if (o.resume && std::fseek(report, -1, SEEK_END) == 0 && std::fgetc(report) != '\n') std::fputc('\n', report);
    std::fseek(report, 0, SEEK_END);
    // The report is the sweep's own file, never one of the area's, even when
    // it lies under a PATH (and grows while the files are checked).
    struct stat own;
    if (fstat(fileno(report), &own) == 0) {
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&own](const AreaFile& f) { return f.dev == own.st_dev && f.ino == own.st_ino; }),
                  files.end());
    }
    if (std::ftell(report) == 0 && !json) std::fputs(ReportHeader().c_str(), report);
    std::fflush(report);
  }

  // What the adapters and the scanner write on standard output must not
  // run into the summary: they get /dev/null, the summary the real one.
  std::fflush(stdout);
  const int summaryOut = dup(STDOUT_FILENO);
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (summaryOut >= 0 && devNull >= 0) dup2(devNull, STDOUT_FILENO);
  if (devNull >= 0) close(devNull);

  std::vector<Record> records;
  std::vector<size_t> todo;
  std::vector<std::pair<size_t, size_t>> knownRefused;  // record, file: refused in a resumed report
  long long totalBytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const AreaFile& file = files[i];
    const auto it = known.find(file.path);
    // Only a verdict stays: what could not be checked is checked again.
    if (it != known.end() &&
        (it->second.verdict.verdict == SweepVerdict::Accepted || SweepRejected(it->second.verdict.verdict)) &&
        it->second.size == file.size && it->second.mtime == MtimeText(file.mtime) &&
        it->second.sha256 == HeldSha256(file)) {
      if (o.quarantine.Takes(it->second.verdict.verdict)) knownRefused.emplace_back(records.size(), i);
      records.push_back(it->second);
    } else {
      todo.push_back(i);
      totalBytes += file.size;
    }
  }
  // The resumed report is written anew: one record for each file, the
  // latest, none for the files checked or moved now (they get theirs when
  // done), and no torn line.
  if (rewrite && report != nullptr) {
    std::map<std::string, bool> checkedAgain;
    for (const size_t i : todo) checkedAgain[files[i].path] = true;
    for (const auto& [at, index] : knownRefused) checkedAgain[files[index].path] = true;
    std::map<std::string, size_t> last;
    for (size_t i = 0; i < earlier.size(); ++i) last[earlier[i].path] = i;
    std::string text = json ? std::string() : ReportHeader();
    for (size_t i = 0; i < earlier.size(); ++i) {
      if (last[earlier[i].path] == i && checkedAgain.count(earlier[i].path) == 0) text += ReportLine(earlier[i], json);
    }
    const int fresh = ReplaceReport(o.report, fileno(report), text);
    if (fresh >= 0) {
      std::fclose(report);
      report = fdopen(fresh, "a");
      if (report == nullptr) {
        close(fresh);
        host.PrintError("velmor-sweep: cannot write " + ShownName(o.report) + "\n");
        return 2;
      }
    }
  }
  const int jobs = JobsFor(o, sweep, todo.size());
  Progress progress(todo.size(), totalBytes);
  const auto write = [&](const Record& r) {
    if (report == nullptr) return;
    std::fputs(ReportLine(r, json).c_str(), report);
    std::fflush(report);
  };
  // A file an earlier run refused, and that is still the one it checked,
  // is moved when its reason is asked for, without being checked again.
  for (const auto& [at, index] : knownRefused) {
    Record& r = records[at];
    Quarantine(host, sweep, files[index], &r);
    write(r);
  }
  ScannerOutage outage;
  bool scannerDown = false;
  const auto done = [&](size_t index, const Record& r) {
    write(r);
    records.push_back(r);
    progress.Done(files[index], r);
    scannerDown = scannerDown || outage.Count(r.verdict.verdict);
    return !scannerDown;
  };
  const Checker check = {&sweep, &files, o.quarantine};
  // Even one job runs apart: its children's messages then reach the
  // terminal only through this process, line by line.
  const int stopped = todo.empty() ? 0 : CheckWithWorkers(host, check, todo, jobs, progress, done);
  progress.Finish();
  if (report != nullptr) std::fclose(report);
  if (summaryOut >= 0) {
    std::fflush(stdout);
    dup2(summaryOut, STDOUT_FILENO);
    close(summaryOut);
  }
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.path < b.path; });
  PrintSummary(host, records, problems, plan.excluded);
  if (scannerDown && stopped == 0) {
    host.PrintError(
        Format("velmor-sweep: the scanner could not run for %d files in a row; stopped with %zu files "
               "not checked, --resume goes on\n",
               kScannerFailuresInARow, files.size() - records.size()));
    return 2;
  }
  if (stopped != 0) {
    host.PrintError(Format("velmor-sweep: stopped by %s; --resume goes on\n", SignalName(stopped)));
    return 128 + stopped;
  }
  int status = problems.empty() ? 0 : 2;
  for (const Record& r : records) {
    if (SweepRejected(r.verdict.verdict)) status = std::max(status, 1);
    if (r.verdict.verdict != SweepVerdict::Accepted && !SweepRejected(r.verdict.verdict)) status = 2;
  }
  return status;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  velmor::BuiltinCommands builtins;
  velmor::PosixHost host(argc > 0 ? argv[0] : "velmor-sweep", &builtins);
  velmor::WarnWhenRoot(host, "velmor-sweep",
                       "the unpackers and the scanner read every archive of the area with every right root has");
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmor::Sweep(host, args);
}
