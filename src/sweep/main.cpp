// velmor-sweep [--config-dir=DIR] [--jobs=N] [--report=FILE] [--resume]
// [--quarantine[=REASON,...]] [--exclude=PATTERN]... [--index=FILE] PATH...: checks every
// regular file under each PATH as a run would, read-only but for the
// quarantine, and tells which would be refused today.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
#include "sweep/area_index.h"
#include "sweep/report.h"
#include "sweep/report_file.h"
#include "sweep/summary.h"
#include "sweep/sweep.h"
#include "sweep/walk.h"
#include "sweep/workers.h"

namespace velmor {
namespace {

// Printed with status 0 for --help, and as an error with status 2 when ParseOptions refuses the
// arguments.
const char* const kSweepUsage =
    "Usage: velmor-sweep [--config-dir=DIR] [--jobs=N] [--report=FILE] [--resume]\n"
    "                    [--quarantine[=REASON,...]] [--exclude=PATTERN]...\n"
    "                    [--index=FILE] PATH...\n"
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
    "  --index=FILE    keep the duplicate index FILE (DUPEINDEX) current: add new\n"
    "                  and changed files, drop the gone ones under PATH\n"
    "Exit status: 0 all accepted, 1 some rejected, 2 some could not be checked\n"
    "or the scanner failed for several files in a row (--resume goes on).\n"
    "Manual: man velmor-sweep.\n";

// What ParseOptions read from the command line. Sweep rewrites the report, index and paths as
// absolute ones before it changes directory, so later code may use them from anywhere.
struct Options {
  std::string configDir;
  std::string report;
  bool resume = false;
  QuarantineReasons quarantine;  // none: no --quarantine
  std::vector<std::string> excludes;
  std::string index;  // --index: the duplicate index; "" for none
  int jobs = 0;       // 0: the default
  std::vector<std::string> paths;
};

// --- the sweep -------------------------------------------------------------

bool ParseOptions(const std::vector<std::string>& args, Options* o) {
  bool optionsEnd = false;
  for (const std::string& a : args) {
    // Only the first -- ends the options. After it every argument that is not empty is a path,
    // even one that starts with dashes or is a second --.
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && a.rfind("--config-dir=", 0) == 0) {
      // 13 is the length of "--config-dir=". An empty value is not refused: it leaves configDir
      // empty, which Sweep treats as no option given.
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
      // 10 is the length of "--exclude=", so an argument of just that size has no pattern and is
      // refused.
      if (a.size() == 10) return false;
      o->excludes.push_back(a.substr(10));
    } else if (!optionsEnd && a.rfind("--index=", 0) == 0) {
      if (a.size() == 8) return false;
      o->index = a.substr(8);
    } else if (!optionsEnd && a.rfind("--jobs=", 0) == 0) {
      const std::string n = a.substr(7);
      // One to four digits, so atoi cannot overflow and the range is 1 to 9999. "0" or "0000"
      // passes this test but is refused below, because 0 in jobs stands for the default.
      if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) return false;
      o->jobs = std::atoi(n.c_str());
      if (o->jobs < 1) return false;
    } else if (!optionsEnd && a.rfind("--", 0) == 0) {
      // An unknown option that starts with two dashes is an error. One with a single dash, such as
      // -x, is not caught here and counts as a path.
      return false;
    } else if (!a.empty()) {
      o->paths.push_back(a);
    } else {
      return false;
    }
  }
  // Resuming needs the records of an earlier report, so there must be one to read.
  if (o->resume && o->report.empty()) return false;
  if (!o->report.empty()) {
    // The ending of the name chooses the format, and a name that fits neither is refused here,
    // before anything is opened.
    const bool csv = o->report.size() >= 4 && o->report.compare(o->report.size() - 4, 4, ".csv") == 0;
    if (!csv && !IsJsonLines(o->report)) return false;
  }
  return !o->paths.empty();
}

// Runs one sweep from the arguments to the exit status: 0, 1 or 2 as the usage tells, or 128 plus
// the signal's number when a signal stopped it. The order matters: the files are gathered first,
// then matched with the index and the resumed report, then checked, and the summary and the index
// come last.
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
  // Made absolute before ChangeDirectory below: with --config-dir a relative path would otherwise
  // be looked up in that folder and not where the user typed it.
  for (std::string& p : o.paths) p = Absolute(p, here);
  if (!o.report.empty()) o.report = Absolute(o.report, here);
  if (!o.index.empty()) o.index = Absolute(o.index, here);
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
  // Folders are noted by device and inode, not by path, and stat follows links, so it is the
  // folder itself that counts however it is named. One that is not set or does not exist is left
  // out of the list.
  for (const std::string& d : {sweep.settings.TESTDIR, sweep.settings.BADDIR}) {
    struct stat st;
    if (!d.empty() && stat(Absolute(d, sweep.startDir).c_str(), &st) == 0) plan.skip.emplace_back(st.st_dev, st.st_ino);
  }
  plan.excludes.assign(std::begin(kDefaultExcludes), std::end(kDefaultExcludes));
  // The patterns of --exclude add to the default ones and cannot switch them off.
  plan.excludes.insert(plan.excludes.end(), o.excludes.begin(), o.excludes.end());
  std::vector<AreaFile> files;
  std::vector<std::string> problems;
  for (const std::string& p : o.paths) {
    struct stat st;
    // lstat looks at the PATH itself. One that is a link is neither a regular file nor a folder
    // here, so it adds nothing to either list.
    if (lstat(p.c_str(), &st) != 0) {
      problems.push_back(p);
    } else if (S_ISREG(st.st_mode)) {
      // A file named directly has its own folder as the second field: /area/a.zip gives /area.
      const size_t cut = p.rfind('/');
      files.push_back(
          AreaFile{p, p.substr(0, cut), static_cast<long long>(st.st_size), st.st_mtim, st.st_dev, st.st_ino, ""});
    } else if (S_ISDIR(st.st_mode)) {
      Walk(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), p, p, plan, &files, &problems);
    }
  }

  AreaIndex index;
  if (!o.index.empty()) {
    std::string why;
    // Opened before any file is checked, so an unusable index ends the run at once and not after
    // hours of work.
    if (!index.Open(o.index, &why)) {
      host.PrintError("velmor-sweep: cannot use the index " + ShownName(o.index) + ": " + why + "\n");
      return 2;
    }
    index.Match(&files);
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
      // Later records overwrite earlier ones, so the last record of a path is the one that counts.
      // The list in earlier keeps them all, in order, for the rewrite below.
      for (const Record& r : earlier) known[r.path] = r;
    }
    // fdopen does not truncate, not even with w+, so the mode here does not decide whether old
    // content goes. a+ lets the last byte be read below while writes still go to the end.
    report = fd >= 0 ? fdopen(fd, o.resume ? "a+" : "w+") : nullptr;
    if (report == nullptr) {
      // When fdopen fails the descriptor is still open and belongs to no stream, so it is closed
      // by hand.
      if (fd >= 0) close(fd);
      host.PrintError("velmor-sweep: cannot write " + ShownName(o.report) + "\n");
      return 2;
    }
    // A record torn by a kill must not swallow the next one.
    if (o.resume && std::fseek(report, -1, SEEK_END) == 0 && std::fgetc(report) != '\n') std::fputc('\n', report);
    // At the end, ftell below gives the size of the file. 0 means an empty report, also when
    // resuming, and only that gets the CSV header.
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
  // Standard output is switched only when the real one could be saved, else there would be no way
  // back for the summary.
  if (summaryOut >= 0 && devNull >= 0) dup2(devNull, STDOUT_FILENO);
  if (devNull >= 0) close(devNull);

  // Starts with the records kept from the resumed report; those of the files checked now are
  // appended as they finish.
  std::vector<Record> records;
  std::vector<size_t> todo;
  std::vector<std::pair<size_t, size_t>> knownRefused;  // record, file: refused in a resumed report
  long long totalBytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const AreaFile& file = files[i];
    // A record is kept only if the size, time and SHA-256 still match. The conditions run from
    // left to right, so HeldSha256 is asked only when size and time already agree. With an index,
    // a file without indexedSha256 is checked again even if its record matches.
    const auto it = known.find(file.path);
    // Only a verdict stays: what could not be checked is checked again.
    if (it != known.end() &&
        (it->second.verdict.verdict == SweepVerdict::Accepted || SweepRejected(it->second.verdict.verdict)) &&
        it->second.size == file.size && it->second.mtime == MtimeText(file.mtime) &&
        it->second.sha256 == HeldSha256(file) && (o.index.empty() || !file.indexedSha256.empty())) {
      // records.size() is taken before the push below, so it is the position this record is about
      // to get.
      if (o.quarantine.Takes(it->second.verdict.verdict)) knownRefused.emplace_back(records.size(), i);
      records.push_back(it->second);
    } else {
      todo.push_back(i);
      // Only the files still to be checked count, so the progress runs to 100% of the work left
      // and not of the whole area.
      totalBytes += file.size;
    }
  }
  // The resumed report is written anew: one record for each file, the
  // latest, none for the files checked or moved now (they get theirs when
  // done), and no torn line.
  if (rewrite && report != nullptr) {
    std::map<std::string, bool> checkedAgain;
    for (const size_t i : todo) checkedAgain[files[i].path] = true;
    // These files get a new record when they are moved below, so the old one is left out of the
    // rewritten report.
    for (const auto& [at, index] : knownRefused) checkedAgain[files[index].path] = true;
    std::map<std::string, size_t> last;
    // Ends with the position of each path's last record. With records of one path at 0 and 3, last
    // holds 3 and the loop below drops the one at 0. Records of paths that are not in files are
    // kept too.
    for (size_t i = 0; i < earlier.size(); ++i) last[earlier[i].path] = i;
    std::string text = json ? std::string() : ReportHeader();
    for (size_t i = 0; i < earlier.size(); ++i) {
      if (last[earlier[i].path] == i && checkedAgain.count(earlier[i].path) == 0) text += ReportLine(earlier[i], json);
    }
    // If the replacement fails, the report opened above stays in use and new records go to its
    // end. That still reads correctly on the next --resume, as the last record of a path counts.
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
  const int jobs = JobsFor(o.jobs, sweep, todo.size());
  Progress progress(todo.size(), totalBytes);
  // Flushed after each record, so that a sweep that is killed leaves its finished files in the
  // report for --resume.
  const auto write = [&](const Record& r) {
    if (report == nullptr) return;
    std::fputs(ReportLine(r, json).c_str(), report);
    std::fflush(report);
  };
  // A file an earlier run refused, and that is still the one it checked,
  // is moved when its reason is asked for, without being checked again.
  std::map<std::string, Record> checked;  // for --index: the files done now
  for (const auto& [at, index] : knownRefused) {
    // The reference stays valid because nothing is added to records in this loop. Quarantine gets
    // the record itself, so what it changes there is in the line written next and in the summary.
    Record& r = records[at];
    Quarantine(host, sweep, files[index], &r);
    write(r);
    // One moved to BADDIR has left the area.
    if (!o.index.empty()) checked[files[index].path] = r;
  }
  ScannerOutage outage;
  bool scannerDown = false;
  const auto done = [&](size_t index, const Record& r) {
    if (!o.index.empty()) checked[files[index].path] = r;
    write(r);
    records.push_back(r);
    progress.Done(files[index], r);
    scannerDown = scannerDown || outage.Count(r.verdict.verdict);
    return !scannerDown;
  };
  // Holds pointers to sweep and files, so both must stay as they are until CheckWithWorkers
  // returns.
  const Checker check = {&sweep, &files, o.quarantine, !o.index.empty()};
  // Even one job runs apart: its children's messages then reach the
  // terminal only through this process, line by line.
  const int stopped = todo.empty() ? 0 : CheckWithWorkers(host, check, todo, jobs, progress, done);
  progress.Finish();
  if (report != nullptr) std::fclose(report);
  if (summaryOut >= 0) {
    // Whatever was buffered while standard output was switched goes to /dev/null here and not in
    // front of the summary.
    std::fflush(stdout);
    dup2(summaryOut, STDOUT_FILENO);
    close(summaryOut);
  }
  // With several jobs the files finish in no fixed order. Sorting makes the summary steady, but
  // ends the use of the positions in knownRefused.
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.path < b.path; });
  PrintSummary(host, records, problems, plan.excluded);
  if (!o.index.empty()) {
    // Runs after a stopped sweep as well; checked then holds just the files that were done. The
    // summary is already out, so a failed write of the index does not lose it.
    IndexChanges changes = PlanIndexChanges(index.Known(), files, checked, o.paths);
    std::string why;
    if (!index.Write(changes, &why)) {
      host.PrintError("velmor-sweep: the index " + ShownName(o.index) + " was not brought up to date: " + why + "\n");
      return 2;
    }
    host.Print(Format("Index %s: %zu added, %zu updated, %zu dropped, %zu unchanged\n", ShownName(o.index).c_str(),
                      changes.added, changes.updated, changes.drop.size(), changes.unchanged));
  }
  // After a signal its own message and status below are used instead.
  if (scannerDown && stopped == 0) {
    host.PrintError(
        Format("velmor-sweep: the scanner could not run for %d files in a row; stopped with %zu files "
               "not checked, --resume goes on\n",
               kScannerFailuresInARow, files.size() - records.size()));
    return 2;
  }
  if (stopped != 0) {
    host.PrintError(Format("velmor-sweep: stopped by %s; --resume goes on\n", SignalName(stopped)));
    // The shell's convention for a signal: SIGINT, which is 2, gives 130.
    return 128 + stopped;
  }
  // The worst result wins. A refused file raises 0 to 1 but never lowers a 2; a PATH that could
  // not be read, or a file with neither an accepted nor a refused verdict, gives 2.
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
  // Declared before the host, which is given its address, so it is destroyed after it.
  velmor::BuiltinCommands builtins;
  velmor::PosixHost host(argc > 0 ? argv[0] : "velmor-sweep", &builtins);
  velmor::WarnWhenRoot(host, "velmor-sweep",
                       "the unpackers and the scanner read every archive of the area with every right root has");
  // With argc 0 there is no program name to skip, and both ends of the range are argv, which gives
  // an empty list.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmor::Sweep(host, args);
}
