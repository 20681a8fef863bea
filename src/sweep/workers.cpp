#include "sweep/workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/bounded_wait.h"
#include "host/format.h"
#include "posix/io.h"
#include "posix/unique_fd.h"
#include "report/shown_name.h"
#include "run/builtin_commands.h"
#include "sweep/held_file.h"

namespace velmor {
namespace {

// What a hold that is not Same means for a file's record.
FileVerdict NotHeld(Hold hold, const char* gone, const char* replaced) {
  if (hold == Hold::Gone) return FileVerdict{SweepVerdict::Vanished, gone, "", "", ""};
  return FileVerdict{SweepVerdict::Changed, replaced, "", "", ""};
}

// Checks one file of the area; also tells whether it vanished or changed.
// It is reached again from its root without following a link and must be
// the file the walk found before and after it is checked.
Record CheckOne(PosixHost& host, const SweepSettings& sweep, const AreaFile& file, bool index) {
  Record r;
  r.path = file.path;
  r.size = file.size;
  r.mtime = MtimeText(file.mtime);
  const auto start = std::chrono::steady_clock::now();
  const WalkedIdentity walked = IdentityOf(file);
  HeldWalkedFile held;
  const Hold before = HoldWalked(walked, &held);
  // A file the index holds unchanged is not read again for its hash.
  if (before == Hold::Same) r.sha256 = file.indexedSha256.empty() ? Sha256Of(held.file) : file.indexedSha256;
  const bool takeKey = index && file.indexedSha256.empty();
  struct stat st;
  if (before != Hold::Same) {
    r.verdict = NotHeld(before, "gone before it was checked", "not the file the walk found; skipped");
  } else if (r.sha256.empty()) {
    r.verdict = FileVerdict{SweepVerdict::NotChecked, "cannot be read", "", "", ""};
  } else {
    r.verdict = CheckFileReadOnly(host, sweep, file.path, PathStyle::Posix(), takeKey ? &r.contentKey : nullptr);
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

}  // namespace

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

// One job: clamscan loads its whole database for every call, so jobs at once
// only multiply its memory; the daemon (and other scanners) take N.
int JobsFor(int asked, const SweepSettings& sweep, size_t files) {
  const std::string& scanner = sweep.settings.VIRPRG;
  const size_t cut = scanner.rfind('/');
  const bool clamscan = scanner.substr(cut == std::string::npos ? 0 : cut + 1) == "clamscan";
  long jobs = asked != 0 ? asked : sysconf(_SC_NPROCESSORS_ONLN);
  if (jobs < 1) jobs = 1;
  if (clamscan) jobs = 1;
  if (static_cast<size_t>(jobs) > files) jobs = static_cast<long>(std::max<size_t>(files, 1));
  return static_cast<int>(jobs);
}

namespace {

// Checks file I and, with --quarantine, moves it aside when it is refused.
// Done in the job that checked it: a run's host ends every child process of
// its own that is left when a program it started has ended.
Record CheckAndQuarantine(PosixHost& host, const Checker& check, size_t i) {
  const AreaFile& file = (*check.files)[i];
  Record r = CheckOne(host, *check.sweep, file, check.index);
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
    const size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      const ssize_t n = read(in, buffer, sizeof buffer);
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
    // The content key rides before the record: the report has no field for it.
    const std::string key = r.contentKey.empty() ? "-" : r.contentKey;
    if (!WriteAll(out, Format("R %zu %s ", i, key.c_str()) + ReportLine(r, true))) break;
  }
  _exit(0);
}

struct Job {
  pid_t pid = -1;
  UniqueFd to;
  UniqueFd from;
  UniqueFd err;  // what the job and its children write on standard error
  std::string buffer;
  ChildLines lines;
};

// Takes what the job's standard error holds now, without waiting; closes it
// at its end.
void DrainErrors(Job& job, Progress& progress) {
  char buffer[65536];
  while (job.err.valid()) {
    const ssize_t n = read(job.err.get(), buffer, sizeof buffer);
    if (n > 0) {
      job.lines.Feed(buffer, static_cast<size_t>(n), progress);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      job.lines.End(progress);
      job.err.reset();
    } else if (errno != EINTR) {
      return;
    }
  }
}

}  // namespace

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
    Pipe down, up, err;
    if (!MakePipe(&down) || !MakePipe(&up) || !MakePipe(&err)) break;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      for (Job& other : pool) {
        other.to.reset();
        other.from.reset();
        other.err.reset();
      }
      down.write.reset();
      up.read.reset();
      err.read.reset();
      if (dup2(err.write.get(), STDERR_FILENO) < 0) _exit(1);
      err.write.reset();
      JobMain(down.read.get(), up.write.get(), check);
    }
    // The job's ends are its own now.
    down.read.reset();
    up.write.reset();
    err.write.reset();
    if (pid < 0) break;
    fcntl(err.read.get(), F_SETFL, fcntl(err.read.get(), F_GETFL) | O_NONBLOCK);
    Job job;
    job.pid = pid;
    job.to = std::move(down.write);
    job.from = std::move(up.read);
    job.err = std::move(err.read);
    pool.push_back(std::move(job));
  }
  // The signal handlers come after the forks: each job has its own.
  CatchStopSignals();
  if (pool.empty()) return CheckInProcess(host, check, todo, progress, done);

  size_t next = 0;
  int stopped = 0;
  bool halted = false;
  const auto handOut = [&](Job& job) {
    if (stopped == 0 && !halted && next < todo.size() && WriteAll(job.to.get(), Format("%zu\n", todo[next]))) {
      progress.Started(files[todo[next]]);
      ++next;
      return;
    }
    job.to.reset();  // no more: the job ends
  };
  const auto open = [&pool]() {
    return std::any_of(pool.begin(), pool.end(), [](const Job& job) { return job.from.valid() || job.err.valid(); });
  };
  for (Job& job : pool) handOut(job);
  while (open()) {
    if (stopped == 0 && (stopped = host.StopSignal()) != 0) {
      for (Job& job : pool) {
        if (job.from.valid()) kill(job.pid, stopped);
        job.to.reset();
      }
    }
    std::vector<pollfd> fds;
    for (const Job& job : pool) {
      fds.push_back(pollfd{job.from.get(), POLLIN, 0});
      fds.push_back(pollfd{job.err.get(), POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    for (size_t j = 0; j < pool.size(); ++j) {
      Job& job = pool[j];
      char buffer[65536];
      if (job.err.valid() && (fds[2 * j + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) DrainErrors(job, progress);
      if (!job.from.valid() || (fds[2 * j].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(job.from.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        job.from.reset();
        job.to.reset();
        // The job has ended; what it wrote is taken now, and a process it
        // left behind that still holds the pipe is waited for no longer.
        waitpid(job.pid, nullptr, 0);
        job.pid = -1;
        DrainErrors(job, progress);
        job.lines.End(progress);
        job.err.reset();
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
        std::string key;
        if (rest != nullptr && *rest == ' ') {
          char* keyEnd = std::strchr(rest + 1, ' ');
          if (keyEnd != nullptr) {
            key.assign(rest + 1, keyEnd);
            rest = keyEnd;
          }
        }
        if (line.rfind("R ", 0) == 0 && i < files.size() && rest != nullptr && ParseJsonLine(rest, &r)) {
          if (key != "-") r.contentKey = key;
          if (!done(i, r)) halted = true;
        }
        handOut(job);
      }
    }
  }
  for (Job& job : pool) {
    job.to.reset();
    job.from.reset();
    job.err.reset();
    if (job.pid > 0) waitpid(job.pid, nullptr, 0);
  }
  return stopped;
}

}  // namespace velmor
