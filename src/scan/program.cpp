// What velmor-scan does with its words: which route, the scan, the result
// lines and the exit status; and --check.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "posix/programs.h"
#include "scan/scan.h"

extern char** environ;

namespace velmor::scan {
namespace {

void Say(const std::string& message) { std::fprintf(stderr, "%s: %s\n", kName, message.c_str()); }

int Fail(const std::string& message) {
  Say(message);
  return 2;
}

std::string Plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// What a scan came to, whichever route: findings, files that could not be
// scanned, and why the scan as a whole broke down.
struct Outcome {
  std::vector<Finding> findings;
  std::vector<std::string> failures;
  bool foundUnnamed = false;  // the scanner said "found" but named nothing we could read
  std::string broke;
};

// The last line on standard error says what VELMOR should log: why the scan
// could not be done, or what was found where.
int Finish(const Outcome& o) {
  if (!o.broke.empty() || !o.failures.empty()) {
    std::string why = !o.broke.empty() ? o.broke : o.failures.front();
    const size_t more = o.failures.size() - (o.broke.empty() ? 1 : 0);
    if (more > 0) why += ", and " + Plural(more, "more file") + " could not be scanned";
    return Fail(why);
  }
  if (!o.findings.empty()) {
    std::string line = "found " + o.findings.front().signature + " in " + o.findings.front().name;
    if (o.findings.size() > 1) line += ", and " + std::to_string(o.findings.size() - 1) + " more";
    Say(line);
    return 1;
  }
  if (o.foundUnnamed) {
    Say("the scanner found something (status 1)");
    return 1;
  }
  return 0;
}

// The daemon's message about a file without the name it puts in front
// (the path, "fd[N]" or "stream") and without its last full stop.
std::string ErrorText(std::string text, const std::string& path) {
  if (text.rfind(path + ": ", 0) == 0) {
    text.erase(0, path.size() + 2);
  } else if (text.rfind("stream: ", 0) == 0) {
    text.erase(0, 8);
  } else if (text.rfind("fd[", 0) == 0 && text.find("]: ") != std::string::npos) {
    text.erase(0, text.find("]: ") + 3);
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The file a program name runs, looked up in PATH; empty when there is none.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

// Empties and removes the scanner's private folder below the held fd
// without following a link; what the scanner left there is its own.
void RemoveBelow(int fd) {
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (unlinkat(dirfd(d), name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    const int sub = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    RemoveBelow(sub);
    unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
  }
  closedir(d);
}

}  // namespace

void RemoveLeftScanFolders(const std::string& tmp, time_t now) {
  const int top = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return;
  DIR* d = fdopendir(top);
  if (d == nullptr) {
    close(top);
    return;
  }
  std::vector<std::string> left;
  const std::string prefix = kTempFolderPrefix;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (st.st_uid == geteuid() && st.st_mtime + kLeftFolderAge < now) left.push_back(name);
  }
  for (const std::string& name : left) {
    const int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A scan that is still running holds its folder's lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    const int emptied = dup(fd);
    if (emptied >= 0) RemoveBelow(emptied);
    unlinkat(dirfd(d), name.c_str(), AT_REMOVEDIR);
    close(fd);
  }
  closedir(d);
}

namespace {

// The scanner's private temporary folder, locked while the scan runs and
// removed with what it holds when it is over. A scan stopped by SIGKILL
// (VELMOR's time limit) cannot remove it: the next scan does, once no scan
// holds its lock.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string top = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
    RemoveLeftScanFolders(top, time(nullptr));
    path_ = top + "/" + kTempFolderPrefix + "XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) {
      error_ = errno;
      path_.clear();
      return;
    }
    lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
  }
  ~TempFolder() {
    if (path_.empty()) return;
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) RemoveBelow(fd);
    rmdir(path_.c_str());
    if (lock_ >= 0) close(lock_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  std::string path_;
  int error_ = 0;
  int lock_ = -1;
};

// This program's environment with TMPDIR pointed at the scanner's folder.
std::vector<std::string> ScannerEnvironment(const std::string& tempDir) {
  std::vector<std::string> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "TMPDIR=", 7) != 0) kept.emplace_back(*entry);
  }
  kept.push_back("TMPDIR=" + tempDir);
  return kept;
}

// What the scanner must read of the target: its folder for a pattern, else
// the one file it names.
std::vector<std::string> TargetReach(const std::string& target, const std::vector<Target>& files) {
  const size_t slash = target.rfind('/');
  const std::string last = slash == std::string::npos ? target : target.substr(slash + 1);
  if (last != "*" && last != "*.*") return {files.front().path};
  const std::string& path = files.front().path;
  const size_t end = path.rfind('/');
  return {end == 0 ? "/" : path.substr(0, end)};
}

// --- Choosing the route -------------------------------------------------------

struct Choice {
  bool clamd = false;
  std::string why;  // for -v and for a failure
  ClamdConf conf;
  Endpoint endpoint;
  bool haveEndpoint = false;
};

// Decides between clamd and clamscan, opening the session when clamd is
// chosen (a session that answers PING is the proof that it runs). False
// when the route the words demand cannot be taken.
bool Choose(const Words& w, Connection* connection, const SessionOptions& options, Choice* c) {
  if (w.route == Route::Clamscan || (w.route == Route::Auto && !w.scanner.empty())) {
    c->why = w.route == Route::Clamscan ? "--no-clamd" : "--scanner= names it";
    return true;
  }
  if (!w.scanner.empty()) {
    c->why = "--clamd and --scanner= go not together";
    return false;
  }
  if (!w.foreign.empty()) {
    c->why = w.foreign.front() + " is clamscan's word, not one for clamd";
    return w.route == Route::Auto;
  }
  std::string error;
  if (ReadClamdConf(w.configFile, &c->conf, &error) && EndpointOf(c->conf, &c->endpoint, &error)) {
    c->haveEndpoint = true;
  }
  if (!c->haveEndpoint || !OpenSession(c->endpoint, options, connection, &error)) {
    c->why = error;
    if (w.route == Route::Clamd && error.rfind("clamd does not answer", 0) == 0) {
      c->why += " (configuration " + w.configFile + ")";
    }
    return w.route == Route::Auto;
  }
  c->clamd = true;
  c->why = "clamd answers on " + c->endpoint.Describe() + " (configuration " + w.configFile + ")";
  return true;
}

SessionOptions OptionsOf(const Words& w) {
  SessionOptions o;
  o.ioTimeoutMs = w.timeoutSeconds * 1000;
  o.connectTimeoutMs = std::min(10, w.timeoutSeconds) * 1000;
  o.confPath = w.configFile;
  return o;
}

// --- Scanning -------------------------------------------------------------------

int ScanWithClamd(const Words& w, Connection* connection, SessionOptions options, const Choice& c,
                  const std::vector<Target>& files) {
  options.method = (w.stream || !c.endpoint.local) ? Method::Stream : w.fdpass ? Method::Fildes : Method::Path;
  if (w.verbose) {
    const char* how = options.method == Method::Stream   ? "streamed"
                      : options.method == Method::Fildes ? "passed as open files"
                                                         : "named by path";
    Say(std::string("the files go to clamd, ") + how);
  }
  if (options.method == Method::Stream) {
    const std::string value = c.conf.Get("StreamMaxLength").value_or("100M");
    const auto most = ConfBytes(value);
    if (!most) return Fail(c.conf.path + ": StreamMaxLength " + value + " is no size");
    options.streamMax = *most;
    for (const Target& f : files) {
      if (f.size > *most) {
        return Fail(f.name + " is longer than StreamMaxLength (" + std::to_string(*most) + " bytes) of " + c.conf.path +
                    ": clamd takes no longer stream");
      }
    }
  }
  std::vector<FileResult> results;
  Outcome o;
  if (!ScanFiles(connection, options, files, &results, &o.broke)) o.broke += " (configuration " + c.conf.path + ")";
  size_t scanned = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const FileResult& r = results[i];
    const Target& f = files[i];
    if (!r.answered) {
      if (!r.failure.empty()) o.failures.push_back(r.failure);
      continue;
    }
    ++scanned;
    switch (r.reply.kind) {
      case Reply::Kind::Found:
        if (!w.quiet) std::printf("%s: %s FOUND\n", f.path.c_str(), r.reply.text.c_str());
        o.findings.push_back({f.name, r.reply.text});
        break;
      case Reply::Kind::Ok:
        if (!w.quiet && !w.infected) std::printf("%s: OK\n", f.path.c_str());
        break;
      default: {
        Say(f.path + ": " + r.reply.text + " ERROR");
        o.failures.push_back("clamd could not scan " + f.name + ": " + ErrorText(r.reply.text, f.path));
        break;
      }
    }
    if (!r.failure.empty()) o.failures.push_back(r.failure);
  }
  if (!w.quiet && !w.noSummary) {
    std::printf("\n----------- SCAN SUMMARY -----------\nScanned files: %zu\nInfected files: %zu\n", scanned,
                o.findings.size());
    if (!o.failures.empty()) std::printf("Total errors: %zu\n", o.failures.size());
  }
  std::fflush(stdout);
  return Finish(o);
}

int ScanWithClamscan(const Words& w, const std::vector<Target>& files) {
  const std::string name = w.scanner.empty() ? "clamscan" : w.scanner;
  std::string program = FindProgram(name);
  if (program.empty()) return Fail(name + " is not installed");
  // The fence lets the scanner's own file be read by its absolute name.
  if (program.front() != '/') program = CurrentDirectory() + "/" + program;
  // Never unfenced: without the helper nothing is scanned.
  const std::string helper = FindVelmorProgram(kHelperName);
  if (helper.empty()) {
    return Fail(std::string(kHelperName) + " is not installed beside " + kName + " or in ../lib/velmor: " + name +
                " is not run unfenced");
  }
  const TempFolder temp;
  if (temp.path().empty()) {
    return Fail("cannot make a temporary folder for " + name + ": " + std::strerror(temp.error()));
  }
  std::vector<std::string> readable = TargetReach(w.target, files);
  for (const std::string& database : DatabasePaths(w.clamscanWords, CurrentDirectory())) readable.push_back(database);
  const std::vector<std::string> environment = ScannerEnvironment(temp.path());
  // The names reach the scanner in a list on its standard input, so that
  // any number fits; a name a line cannot carry goes on its command line.
  std::string list;
  std::vector<std::string> odd;
  for (const Target& f : files) {
    if (f.path.find('\n') != std::string::npos || f.path.back() == '\r') {
      odd.push_back(f.path);
      continue;
    }
    // No line break after the last name: clamscan would take an empty line
    // for a file it cannot find.
    if (!list.empty()) list += '\n';
    list += f.path;
  }
  Outcome o;
  int worst = 0;
  const auto run = [&](std::vector<std::string> args, const std::string& input) {
    std::string error;
    const int status = RunClamscan(name, FencedScannerArgs(helper, temp.path(), readable, args), environment, input,
                                   &o.findings, &error);
    if (status < 0) {
      o.failures.push_back(error);
      worst = 2;
    } else if (status > 1) {
      o.failures.push_back(error);
      worst = 2;
    } else if (status == 1 && worst == 0) {
      worst = 1;
    }
  };
  if (!list.empty()) {
    std::vector<std::string> args = ClamscanArgs(program, temp.path(), w.clamscanWords);
    args.push_back("--file-list=/dev/stdin");
    run(args, list);
  }
  if (!odd.empty()) {
    std::vector<std::string> args = ClamscanArgs(program, temp.path(), w.clamscanWords);
    args.push_back("--");
    args.insert(args.end(), odd.begin(), odd.end());
    run(args, "");
  }
  if (worst == 1 && o.findings.empty()) o.foundUnnamed = true;
  if (worst == 0) o.findings.clear();  // a status 0 is clean whatever the output looked like
  return Finish(o);
}

// --- --check ------------------------------------------------------------------

struct Problems {
  int count = 0;
  void Add(const std::string& message) {
    Say(message);
    ++count;
  }
};

bool HasDatabase(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISDIR(st.st_mode)) return false;
  static const char* const kKinds[] = {"cvd", "cld", "cud",  "hdb", "hdu",  "hsb", "hsu", "mdb", "mdu",
                                       "msb", "msu", "ndb",  "ndu", "ldb",  "ldu", "cdb", "cbc", "pdb",
                                       "gdb", "wdb", "ftm",  "yar", "yara", "sdb", "zmd", "rmd", "fp",
                                       "sfp", "ign", "ign2", "imp", "crb",  "cat", "pwdb"};
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    for (const char* kind : kKinds) {
      struct stat f;
      if (name.compare(dot + 1, std::string::npos, kind) == 0 && stat((path + "/" + name).c_str(), &f) == 0 &&
          S_ISREG(f.st_mode)) {
        found = true;
      }
    }
  }
  closedir(d);
  return found;
}

void CheckClamscan(const Words& w, Problems* p) {
  const std::string program = w.scanner.empty() ? "clamscan" : w.scanner;
  if (FindProgram(program).empty()) p->Add(program + " is not installed");
  if (FindVelmorProgram(kHelperName).empty()) {
    p->Add(std::string(kHelperName) + " is not installed beside it or in ../lib/velmor (" + program +
           " runs in its fence)");
  }
  if (!w.scanner.empty() || FindProgram(program).empty()) return;
  const std::string database = DatabasePaths(w.clamscanWords, CurrentDirectory()).front();
  if (!HasDatabase(database)) p->Add("clamscan has no virus database in " + database);
}

// A daemon setting VELMOR depends on, and what it needs.
struct Need {
  const char* key;
  enum Kind { Yes, Bytes, Count, ScanTime } kind;
  enum Least { Fixed, UnpackBytes, UnpackFiles } from;  // where the least value comes from
  std::uint64_t least;                                  // Fixed: the least value
  std::uint64_t ceiling;                                // Bytes: the most ClamAV takes, in MiB
  const char* byDefault;                                // clamd's value when the file does not set it
  const char* needs;                                    // Yes, ScanTime: what it needs, in words
  const char* why;                                      // "%s": the unpack adapters' limit in words
};

const Need kNeeds[] = {
    {"AlertExceedsMax", Need::Yes, Need::Fixed, 0, 0, "no", "yes", "files over clamd's limits would count as clean"},
    {"AlertEncryptedArchive", Need::Yes, Need::Fixed, 0, 0, "no", "yes",
     "an archive clamd cannot open would count as clean"},
    {"MaxFileSize", Need::Bytes, Need::UnpackBytes, 0, 2047, "100M", "",
     "the unpack adapters let files of up to %s into TESTDIR"},
    {"MaxScanSize", Need::Bytes, Need::UnpackBytes, 0, 4095, "400M", "",
     "the unpack adapters let files of up to %s into TESTDIR"},
    {"MaxFiles", Need::Count, Need::UnpackFiles, 0, 0, "10000", "",
     "an archive in an upload may hold as many files as an upload"},
    {"PCREMaxFileSize", Need::Bytes, Need::UnpackBytes, 0, 2047, "100M", "",
     "larger files would skip the regular-expression signatures"},
    {"StreamMaxLength", Need::Bytes, Need::UnpackBytes, 0, 2047, "100M", "",
     "a longer file cannot be streamed to clamd"},
    {"MaxScanTime", Need::ScanTime, Need::Fixed, 120000, 0, "120000", "0 (no limit) or at least 120000 (ms)",
     "a larger upload would be reported as over a limit"},
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// A size as a person reads it: 1 GiB, 300 MiB, 5000 bytes.
std::string SizeText(std::uint64_t bytes) {
  if (bytes != 0 && bytes % (1024 * kMiB) == 0) return std::to_string(bytes / (1024 * kMiB)) + " GiB";
  if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

std::string WithLimit(const char* text, const std::string& limit) {
  std::string out = text;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, limit);
  return out;
}

}  // namespace

std::vector<std::string> ClamdSettingProblems(const ClamdConf& conf, const UnpackLimits& limits) {
  std::vector<std::string> problems;
  for (const Need& need : kNeeds) {
    std::optional<std::string> value = conf.Get(need.key);
    if (!value && std::string(need.key) == "AlertEncryptedArchive") value = conf.Get("AlertEncrypted");
    const std::string shown =
        value ? "\"" + *value + "\"" : std::string("not set (clamd's default: ") + need.byDefault + ")";
    const std::string v = value.value_or(need.byDefault);
    const std::uint64_t least = need.from == Need::UnpackBytes   ? limits.bytes
                                : need.from == Need::UnpackFiles ? limits.files
                                                                 : need.least;
    std::string needs = need.needs;
    bool good = false;
    switch (need.kind) {
      case Need::Yes:
        good = ConfBool(v).value_or(false);
        break;
      case Need::Bytes: {
        // clamd's sizes are whole MiB at most: what is needed, rounded up.
        const std::uint64_t mib = (least + kMiB - 1) / kMiB;
        const std::string ceiling = std::to_string(need.ceiling) + "M";
        const auto n = ConfBytes(v);
        if (mib <= need.ceiling) {
          needs = "at least " + std::to_string(mib) + "M (" + ceiling + " is ClamAV's ceiling)";
          good = n && *n >= least;
        } else {
          needs = "at least " + std::to_string(mib) + "M, more than ClamAV's ceiling of " + ceiling +
                  " (lower --max-bytes of the unpackers to " + ceiling + " or less)";
        }
        break;
      }
      case Need::Count: {
        needs = "at least " + std::to_string(least);
        const auto n = ConfNumber(v);
        good = n && *n >= least;
        break;
      }
      case Need::ScanTime: {
        const auto n = ConfNumber(v);
        good = n && (*n == 0 || *n >= least);
        break;
      }
    }
    if (!good) {
      problems.push_back(conf.path + ": " + need.key + " is " + shown + ", needs " + needs + ": " +
                         WithLimit(need.why, SizeText(limits.bytes)));
    }
  }
  return problems;
}

namespace {

void CheckSettings(const ClamdConf& conf, const Words& w, Problems* p) {
  for (const std::string& problem : ClamdSettingProblems(conf, UnpackLimitsOf(w.unpackWords))) p->Add(problem);
}

// Writes the standard anti-virus test file into a private directory and has
// the daemon scan it: proof that it reads what it is given and finds things.
void LiveScan(const Words& w, Connection* connection, SessionOptions options, const Choice& c, Problems* p) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmor-scan-check.XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    p->Add("cannot make a directory for the anti-virus test file: " + std::string(std::strerror(errno)));
    return;
  }
  const std::string path = dir + "/antivirus-test-file.com";
  const std::string text = AntivirusTestFile();
  FILE* f = std::fopen(path.c_str(), "wbx");
  const bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr && std::fclose(f) != 0) p->Add("cannot write " + path);
  if (!written) {
    p->Add("cannot write the anti-virus test file " + path + ": " + std::strerror(errno));
  } else {
    // The file is this process's alone: the daemon gets it passed or streamed.
    options.method = (w.stream || !c.endpoint.local) ? Method::Stream : Method::Fildes;
    std::vector<FileResult> results;
    std::string error;
    const std::vector<Target> files{{path, "the anti-virus test file", text.size()}};
    if (!ScanFiles(connection, options, files, &results, &error)) {
      p->Add("the scan of the anti-virus test file failed: " + error);
    } else if (results[0].reply.kind == Reply::Kind::Ok) {
      p->Add("clamd found nothing in the standard anti-virus test file (" + c.endpoint.Describe() +
             "): its virus database lacks the standard signatures; run freshclam");
    } else if (results[0].reply.kind != Reply::Kind::Found) {
      p->Add("clamd could not scan the anti-virus test file: " + results[0].reply.text);
    } else if (w.verbose) {
      Say("clamd found " + results[0].reply.text + " in the anti-virus test file");
    }
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

void CheckClamd(const Words& w, Connection* connection, const SessionOptions& options, const Choice& c, Problems* p) {
  // The settings that count are those of the running daemon: the file it
  // was started with, where it can be found.
  long pid = 0;
  std::string daemonConf = RunningDaemonConfig(c.endpoint, &pid);
  ClamdConf conf = c.conf;
  if (!daemonConf.empty() && daemonConf != c.conf.path) {
    std::string error;
    if (!ReadClamdConf(daemonConf, &conf, &error)) {
      p->Add(error + " (the configuration of clamd, process " + std::to_string(pid) + ")");
      conf = c.conf;
    }
  }
  if (w.verbose) {
    Say("the settings of " + conf.path +
        (daemonConf.empty() ? std::string(" (no running clamd found on this machine that listens there)")
                            : " (the running clamd's, process " + std::to_string(pid) + ")"));
  }
  CheckSettings(conf, w, p);
  LiveScan(w, connection, options, c, p);
}

}  // namespace

int RunScan(const Words& w) {
  std::vector<Target> files;
  std::string error;
  if (!ExpandTarget(w.target, &files, &error)) return Fail(error);
  // VELMOR always puts TEST.DAT there: no file at all only happens when it
  // could not, and then there is nothing to find.
  if (files.empty()) return 0;
  const SessionOptions options = OptionsOf(w);
  Connection connection;
  Choice c;
  if (!Choose(w, &connection, options, &c)) return Fail(c.why);
  if (w.verbose) Say(std::string(c.clamd ? "clamd: " : "clamscan: ") + c.why);
  if (c.clamd) return ScanWithClamd(w, &connection, options, c, files);
  return ScanWithClamscan(w, files);
}

int RunCheck(const Words& w) {
  const SessionOptions options = OptionsOf(w);
  Connection connection;
  Choice c;
  Problems p;
  if (!Choose(w, &connection, options, &c)) {
    p.Add(c.why);
    // The settings can be looked at even when the daemon does not answer.
    if (c.haveEndpoint) {
      long pid = 0;
      const std::string daemonConf = RunningDaemonConfig(c.endpoint, &pid);
      ClamdConf conf = c.conf;
      std::string error;
      if (!daemonConf.empty()) ReadClamdConf(daemonConf, &conf, &error);
      CheckSettings(conf, w, &p);
    }
  } else {
    if (w.verbose) Say(std::string(c.clamd ? "clamd: " : "clamscan: ") + c.why);
    if (c.clamd) {
      CheckClamd(w, &connection, options, c, &p);
    } else {
      CheckClamscan(w, &p);
    }
  }
  return p.count == 0 ? 0 : 1;
}

}  // namespace velmor::scan
