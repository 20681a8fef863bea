// What the helper does to processes and files: the limited run of an
// extracting tool, the walk over what it wrote, the move into TESTDIR.
#include "unpack/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "unpack/confine.h"
#include "unpack/layers.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/session.h"

namespace velmor::unpack {

namespace {

// Whether bubblewrap said on its status descriptor (read to its end) how
// the tool ended: it says nothing of the kind when it could not set the
// fence up, and ends with status 1 then.
bool BubblewrapRanTheTool(int statusFd) {
  std::string said;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(statusFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(chunk, static_cast<std::size_t>(n));
  }
  return said.find("\"exit-code\"") != std::string::npos;
}

std::string NotFenced(int status) {
  return "bubblewrap could not fence the tool in (status " + std::to_string(status) + ")";
}

int StatusOf(int wstatus);

// The confine command under bubblewrap: the helper, limited, starts it and
// waits, so that a fence that could not be set up is 125 and never taken
// for the tool's own status (clamscan's 1 is a finding). bubblewrap dies
// with the helper, the tool with bubblewrap.
int RunBubblewrap(const Confinement& fence, const std::vector<std::string>& argv, const Limits& limits, int filter,
                  std::string* why) {
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    *why = "cannot start " + argv[0];
    return 125;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(status[0]);
    const int reported = fcntl(status[1], F_SETFD, 0) == 0 ? status[1] : -1;
    const std::vector<std::string> words = BubblewrapWords(fence, argv, filter, reported);
    std::vector<char*> args;
    for (const std::string& a : words) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGXCPU, SIG_DFL);
    std::string failed;
    if (reported < 0 || !ApplyLimits(limits, &failed)) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(status[1]);
  if (pid < 0) {
    close(status[0]);
    *why = "cannot start " + argv[0];
    return 125;
  }
  const bool ran = BubblewrapRanTheTool(status[0]);
  close(status[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const int code = StatusOf(wstatus);
  if (!ran && WIFEXITED(wstatus)) {
    *why = NotFenced(code);
    return 125;
  }
  return code;
}

}  // namespace

int ExecConfined(const std::vector<std::string>& argv, const Confinement& confinement, const Limits& limits,
                 std::string* why) {
  const ConfineMethod method = ChooseConfinement();
  if (method == ConfineMethod::None || argv.empty()) {
    *why = NoConfinement();
    return 125;
  }
  Confinement fence = confinement;
  fence.program = argv[0];
  const int filter = method == ConfineMethod::Bubblewrap ? SocketFilterFile(why) : -1;
  if (method == ConfineMethod::Bubblewrap && filter < 0) return 125;
  if (method == ConfineMethod::Bubblewrap) return RunBubblewrap(fence, argv, limits, filter, why);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGXCPU, SIG_DFL);
  if (!ConfineSelf(method, fence, why) || !ApplyLimits(limits, why)) return 125;
  execvp(args[0], args.data());
  *why = "cannot start " + argv[0];
  return 125;
}

namespace {

// Closes a descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// One folder of a walk: its path below the top, its name in its parent,
// and the folders in it still to visit.
struct WalkLevel {
  std::string rel;
  std::string name;
  std::vector<std::string> folders;
};

// Reads the folder dirFd (kept open) into walk and a new level.
WalkLevel ReadLevel(int dirFd, const std::string& rel, const std::string& name, Walk* walk) {
  WalkLevel level{rel, name, {}};
  const int copy = dup(dirFd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    walk->ok = false;
    return level;
  }
  while (const dirent* e = readdir(dir)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    ++walk->entries;
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      walk->ok = false;
      continue;
    }
    const std::string path = rel.empty() ? entry : rel + "/" + entry;
    if (S_ISDIR(st.st_mode)) {
      level.folders.push_back(entry);
    } else if (S_ISREG(st.st_mode)) {
      walk->files.push_back({path, static_cast<std::uint64_t>(st.st_size)});
      walk->bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  closedir(dir);
  return level;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens ".." of dirFd and checks that it holds dirFd's folder as name: the
// way back up of a walk that keeps one descriptor, not one per level.
int OpenParent(int dirFd, const std::string& name) {
  struct stat here, there;
  const int up = openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (up < 0) return -1;
  if (fstat(dirFd, &here) != 0 || fstatat(up, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(here, there)) {
    close(up);
    return -1;
  }
  return up;
}

}  // namespace

Walk WalkFolder(const std::string& folder) {
  Walk walk;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    walk.ok = false;
    return walk;
  }
  // Depth first with one descriptor: down by openat, up by "..".
  std::vector<WalkLevel> path{ReadLevel(fd, "", "", &walk)};
  while (!path.empty()) {
    WalkLevel& top = path.back();
    if (!top.folders.empty()) {
      const std::string name = std::move(top.folders.back());
      top.folders.pop_back();
      const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        walk.ok = false;
        continue;
      }
      close(fd);
      fd = sub;
      const std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
      path.push_back(ReadLevel(fd, rel, name, &walk));
      continue;
    }
    const std::string name = top.name;
    path.pop_back();
    if (path.empty()) break;
    const int up = OpenParent(fd, name);
    close(fd);
    fd = up;
    if (fd < 0) {
      walk.ok = false;
      return walk;
    }
  }
  close(fd);
  std::sort(walk.files.begin(), walk.files.end(),
            [](const Delivered& a, const Delivered& b) { return a.path < b.path; });
  return walk;
}

namespace {

// The limit a folder's contents passed, or empty. Folders count as entries
// too, so that an archive of empty folders is bounded as well.
std::string OverLimit(const Walk& walk, const Limits& limits) {
  if (walk.bytes > limits.maxBytes) {
    return "stopped: the tool wrote more than " + std::to_string(limits.maxBytes) +
           " bytes (--max-bytes), more than the archive lists";
  }
  if (walk.entries > 2 * limits.maxFiles) {
    return "stopped: the tool wrote more than " + std::to_string(limits.maxFiles) +
           " files (--max-files), more than the archive lists";
  }
  return "";
}

int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

volatile sig_atomic_t g_stopSignal = 0;  // written only by the handler

void NoteStop(int signal) { g_stopSignal = signal; }

// Waits up to pause for the tool to end: on its process descriptor, which
// wakes the moment it ends, else (kernels without one) by sleeping. A stop
// signal ends the wait early.
void AwaitExit(int pidFd, std::chrono::milliseconds pause) {
  if (pidFd < 0) {
    std::this_thread::sleep_for(pause);
    return;
  }
  pollfd p{pidFd, POLLIN, 0};
  poll(&p, 1, static_cast<int>(pause.count()));
}

// The names in a folder, "." and ".." aside; the descriptor stays open.
bool ReadNames(int dirFd, std::vector<std::string>* names) {
  const int copy = dup(dirFd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    if (copy >= 0) close(copy);
    return false;
  }
  rewinddir(dir);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  return true;
}

// One folder on the way down: its name in its parent, and what in it
// could not be removed (never tried again).
struct Level {
  std::string name;
  std::set<std::string> stuck;
};

// Empties the folder dirFd (its own descriptor, closed at the end) depth
// first with one descriptor per step, not per level: down by openat, up by
// "..", checked against the folder it left.
bool RemoveEntries(int dirFd) {
  bool ok = true;
  std::vector<Level> path{Level{}};
  int fd = dirFd;
  for (;;) {
    // Folders a tool made without write or search permission are opened
    // up: they are ours to remove.
    fchmod(fd, 0700);
    std::vector<std::string> names;
    if (!ReadNames(fd, &names)) ok = false;
    std::string down;
    for (const std::string& name : names) {
      if (path.back().stuck.count(name) != 0) continue;
      if (unlinkat(fd, name.c_str(), 0) == 0) continue;
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
        down = name;
        break;
      }
      path.back().stuck.insert(name);
      ok = false;
    }
    if (!down.empty()) {
      const int sub = openat(fd, down.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        path.back().stuck.insert(down);
        ok = false;
        continue;
      }
      close(fd);
      fd = sub;
      path.push_back(Level{down, {}});
      continue;
    }
    if (path.size() == 1) break;
    // Up again: ".." must hold this very folder under its name, or the
    // tree was moved meanwhile and the walk ends here.
    const std::string name = path.back().name;
    const int up = OpenParent(fd, name);
    close(fd);
    if (up < 0) return false;
    fd = up;
    path.pop_back();
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
      path.back().stuck.insert(name);
      ok = false;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

void CatchStopSignals() {
  // A signal ignored from the start (nohup) stays ignored; the tools get
  // the default back from exec.
  struct sigaction action {};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(signal, &action, nullptr);
  }
}

int StopSignal() { return g_stopSignal; }

std::string MakeWorkDir(const std::string& prefix) {
  std::string path = prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return "";
  return path;
}

bool RemoveTree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool emptied = RemoveEntries(fd);
  return rmdir(path.c_str()) == 0 && emptied;
}

int RunLimited(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
               const Limits& limits, std::string* why, const std::string& workDir,
               const std::vector<std::string>& readable, const std::string& outputPath) {
  const ConfineMethod method = ChooseConfinement();
  if (method == ConfineMethod::None) {
    *why = NoConfinement();
    return -2;
  }
  const Confinement fence{outDir, readable, argv.empty() ? "" : argv[0]};
  const int filter = method == ConfineMethod::Bubblewrap ? SocketFilterFile(why) : -1;
  if (method == ConfineMethod::Bubblewrap && filter < 0) return -2;
  // Closed here whatever comes; the child has its own copy for bubblewrap.
  const FdCloser closeFilter{filter};
  // bubblewrap says here how the tool ended (see BubblewrapRanTheTool).
  int report[2] = {-1, -1};
  if (method == ConfineMethod::Bubblewrap && pipe2(report, O_CLOEXEC) != 0) {
    *why = "cannot start " + argv[0];
    return -2;
  }
  const FdCloser closeReport{report[0]};
  const std::vector<std::string> words =
      method == ConfineMethod::Bubblewrap ? BubblewrapWords(fence, argv, filter, report[1]) : argv;
  std::vector<char*> args;
  for (const std::string& a : words) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int outFd = outputPath.empty()
                        ? dup(logFd)
                        : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (logFd < 0 || nullFd < 0 || outFd < 0) {
    for (const int fd : {logFd, nullFd, outFd, report[1]}) {
      if (fd >= 0) close(fd);
    }
    *why = "cannot open " + (outFd < 0 && logFd >= 0 ? outputPath : logPath);
    return 127;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The fence, after which the tool can change nothing outside outDir;
    // then no single file past the byte limit (a file-size signal ends the
    // tool), no more processor time and memory than the limits. The limits
    // come last: the address-space one is for the tool, not for the
    // helper's own memory up to exec.
    signal(SIGXFSZ, SIG_DFL);
    signal(SIGXCPU, SIG_DFL);
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(logFd, 2);
    if (report[1] >= 0 && fcntl(report[1], F_SETFD, 0) != 0) _exit(126);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(127);
    std::string failed;
    if (!ConfineSelf(method, fence, &failed) || !ApplyLimits(limits, &failed)) {
      const std::string line = "velmor-unpack-helper: " + failed + "\n";
      if (write(2, line.data(), line.size()) < 0) _exit(126);
      _exit(126);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  close(logFd);
  close(nullFd);
  close(outFd);
  if (report[1] >= 0) close(report[1]);
  if (pid < 0) {
    *why = "cannot start " + argv[0];
    return 127;
  }
  const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Watch what the tool writes; the pause between looks grows with the cost
  // of a look, so many small files do not cost a walk each.
  auto pause = std::chrono::milliseconds(5);
  int wstatus = 0;
  bool passedOn = false;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (StopSignal() != 0 && done == 0 && !passedOn) {
      // The tool's process group got the signal too when VELMOR stopped
      // the adapter; when only the helper got it, the tool gets it now.
      kill(pid, StopSignal());
      passedOn = true;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string over = OverLimit(WalkFolder(outDir), limits);
    if (!over.empty()) {
      if (done == 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
      }
      *why = over;
      status = -2;
      break;
    }
    if (done == pid) {
      status = StatusOf(wstatus);
      if (report[0] >= 0 && !BubblewrapRanTheTool(report[0]) && WIFEXITED(wstatus)) {
        *why = NotFenced(status);
        status = -2;
      }
      break;
    }
    if (done < 0 && errno != EINTR) {
      status = 1;
      break;
    }
    const auto cost = std::chrono::steady_clock::now() - start;
    pause = std::min(std::chrono::milliseconds(50),
                     std::max(pause, std::chrono::duration_cast<std::chrono::milliseconds>(cost * 2)));
    AwaitExit(pidFd, pause);
  }
  if (pidFd >= 0) close(pidFd);
  return status;
}

std::string Deliver(const Listing& listing, const std::vector<Delivered>& all, const DeliverOptions& options) {
  // What the tool unpacked of members that are no members any more (ZOO's
  // deleted ones and older generations) is dropped, by its stored path.
  std::vector<Delivered> delivered = all;
  std::set<std::string> skipped, kept;
  for (const Member& m : listing.members) (m.kind == Member::Kind::Skipped ? skipped : kept).insert(m.name);
  for (const std::string& name : skipped) {
    if (kept.count(name) != 0) return "member " + name + " is both deleted and present";
  }
  if (!skipped.empty()) {
    std::vector<Delivered> current;
    for (const Delivered& d : delivered) {
      if (skipped.count(d.path) == 0) {
        current.push_back(d);
      } else if (unlink((options.fromDir + "/" + d.path).c_str()) != 0) {
        return "cannot remove " + d.path;
      }
    }
    delivered.swap(current);
  }
  const std::string mismatch = CrossCheck(listing, delivered);
  if (!mismatch.empty()) return mismatch;
  std::vector<std::string> listedNames;
  if (options.restoreCase) {
    for (const Member& m : listing.members) listedNames.push_back(FlatName(m.name, false));
  }
  // The dates the listing read from the headers, by path, then by flat name
  // (a tool may unpack without paths); a name of several dates has none.
  std::map<std::string, std::int64_t> dates;
  for (const Member& m : listing.members) {
    if (m.kind != Member::Kind::File || m.date <= 0) continue;
    for (const std::string& key : {"/" + m.name, FlatName(m.name, false)}) {
      const auto [it, fresh] = dates.emplace(key, m.date);
      if (!fresh && it->second != m.date) it->second = 0;
    }
  }
  std::set<std::string> taken;
  if (DIR* dir = opendir(options.toDir.c_str())) {
    while (const dirent* e = readdir(dir)) taken.insert(e->d_name);
    closedir(dir);
  }
  for (const Delivered& d : delivered) {
    const std::string from = options.fromDir + "/" + d.path;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) return "cannot look at " + d.path;
    // A second's slack either way: a file's time may come from a finer
    // clock than time() and lie a moment past it.
    if (st.st_mtime >= options.since - 1 && st.st_mtime <= options.until + 1) {
      // The tool dated it "now": the member stores no date of its own.
      const timespec times[2] = {{options.archiveDate, 0}, {options.archiveDate, 0}};
      if (utimensat(AT_FDCWD, from.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return "cannot date " + d.path;
    }
    auto dated = dates.find("/" + d.path);
    if (dated == dates.end()) dated = dates.find(FlatName(d.path, false));
    if (dated != dates.end() && dated->second > 0 && dated->second != st.st_mtime) {
      // The tool misread the stored date (unar on some level-2 LZH headers).
      const timespec times[2] = {{dated->second, 0}, {dated->second, 0}};
      if (utimensat(AT_FDCWD, from.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return "cannot date " + d.path;
    }
    std::string flat = FlatName(d.path, options.stripGeneration, options.backslashSeparates);
    if (options.restoreCase) flat = RestoreCase(flat, listedNames);
    // The layer walk's names are its own: a member never passes for one.
    if (flat.rfind(kLayerPrefix, 0) == 0) flat.insert(0, "_");
    const bool numbered = IsDescriptionName(flat) && !KeepsDescriptionName(d.path, listing, options);
    for (;;) {
      const std::string name =
          UniqueName(flat, [&](const std::string& n) { return taken.count(n) != 0 || (numbered && n == flat); });
      taken.insert(name);
      const std::string to = options.toDir + "/" + name;
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST) return "cannot move " + d.path + " into " + options.toDir;
    }
  }
  return "";
}

}  // namespace velmor::unpack
