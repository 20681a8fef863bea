// The command line, the target pattern and the running daemon's own
// configuration file.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "posix/programs.h"
#include "scan/scan.h"

namespace velmor::scan {
namespace {

// A text shorter than the start compares unequal, since substr cuts the count to what is there.
bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// A regular file, not a link: what VELMOR checks and cleans in TESTDIR.
bool RegularFile(const std::string& path, std::uint64_t* size) {
  struct stat st;
  // lstat looks at the name itself, so a link fails S_ISREG even when it leads to a regular file.
  // The size is written on success only.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

// Reads to the end instead of asking for the size first, because files under /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return text.str();
}

// readlink reports neither a missing end nor a cut, so a result that fills the buffer may be
// incomplete: exactly 256 bytes lead to a second try with 512. Any failure gives an empty string.
std::string ReadLink(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) return buffer.substr(0, static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string Usage() {
  return std::string("usage: ") + kName +
         " [--clamd | --no-clamd] [--fdpass | --stream] [--config-file=FILE] [--scanner=PROGRAM]\n"
         "                   [--timeout=SECONDS] [-v] [OPTION...] DIR/*.*\n"
         "       " +
         kName + " --check [WORD...]\n       " + kName + " --help | --version\n";
}

bool ParseWords(const std::vector<std::string>& args, Words* words, std::string* error) {
  std::vector<std::string> list = args;
  // Help wins from any position and before other words are judged, so "--timeout=0 --help"
  // succeeds.
  if (std::find(list.begin(), list.end(), "--help") != list.end()) {
    words->help = true;
    return true;
  }
  if (list.size() == 1 && list[0] == "--version") {
    words->version = true;
    return true;
  }
  if (list.empty()) {
    *error = "no target given";
    return false;
  }
  // The check mode is settled before the loop, because --unpack-words= is refused unless it is
  // set. Without it the last word is the target, whatever it looks like, and never reaches the
  // loop.
  if (list[0] == "--check") {
    words->check = true;
    list.erase(list.begin());
  } else {
    words->target = list.back();
    list.pop_back();
  }
  // Words are taken in order and a later one overrides: "--clamd --no-clamd" ends with
  // Route::Clamscan.
  for (const std::string& w : list) {
    if (w == "--clamd") {
      words->route = Route::Clamd;
    } else if (w == "--no-clamd") {
      words->route = Route::Clamscan;
    } else if (w == "--check" || w == "--version") {
      *error = w + " must stand alone or first";
      return false;
    } else if (StartsWith(w, "--scanner=")) {
      words->scanner = w.substr(10);
      if (words->scanner.empty()) {
        *error = "--scanner= names no program";
        return false;
      }
    } else if (StartsWith(w, "--config-file=")) {
      words->configFile = w.substr(14);
      words->configGiven = true;
    } else if (StartsWith(w, "--timeout=")) {
      const auto n = ConfNumber(std::string_view(w).substr(10));
      // The upper bound also keeps the cast to int below within range.
      if (!n || *n == 0 || *n > 86400) {
        *error = "--timeout= takes seconds from 1 to 86400: " + w;
        return false;
      }
      words->timeoutSeconds = static_cast<int>(*n);
    } else if (StartsWith(w, "--unpack-words=")) {
      if (!words->check) {
        *error = "--unpack-words= goes with --check only";
        return false;
      }
      words->unpackWords.push_back(w.substr(15));
    } else if (w == "-v" || w == "--verbose") {
      words->verbose = true;
    } else if (w == "--fdpass") {
      words->fdpass = true;
    } else if (w == "--stream") {
      words->stream = true;
    } else {
      // The words both routes take; everything else is clamscan's.
      if (w == "-i" || w == "--infected") {
        words->infected = true;
      } else if (w == "--no-summary") {
        words->noSummary = true;
      } else if (w == "--quiet") {
        words->quiet = true;
      } else {
        // Unknown words go into both lists, known ones into clamscanWords only: "-i -r" gives
        // clamscanWords -i and -r, but foreign just -r.
        words->foreign.push_back(w);
      }
      words->clamscanWords.push_back(w);
    }
  }
  return true;
}

// Takes the largest value of each limit separately over all the texts: 100 bytes with 9 files and
// 300 bytes with 5 files give 300 and 9. A text that names no limit counts with the defaults of
// UnpackLimits, which is why the maximum starts from zero and not from them.
UnpackLimits UnpackLimitsOf(const std::vector<std::string>& adapterWords) {
  if (adapterWords.empty()) return UnpackLimits{};
  UnpackLimits most{0, 0};
  for (const std::string& text : adapterWords) {
    UnpackLimits own;
    std::istringstream words(text);
    std::string w;
    while (words >> w) {
      if (StartsWith(w, "--max-bytes=")) {
        // A value that is no number leaves the limit as it stood.
        own.bytes = ConfNumber(std::string_view(w).substr(12)).value_or(own.bytes);
      } else if (StartsWith(w, "--max-files=")) {
        own.files = ConfNumber(std::string_view(w).substr(12)).value_or(own.files);
      }
    }
    most.bytes = std::max(most.bytes, own.bytes);
    most.files = std::max(most.files, own.files);
  }
  return most;
}

bool ExpandTarget(const std::string& target, std::vector<Target>* files, std::string* error) {
  const size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string pattern = slash == std::string::npos ? target : target.substr(slash + 1);
  if (dir.empty()) dir = "/";
  struct stat st;
  // stat follows links, so the directory may be reached through one, while the files in it may not
  // be links.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "no such directory: " + dir;
    return false;
  }
  // Absolute names: the daemon needs them, and none reads as an option.
  if (dir.front() != '/') dir = CurrentDirectory() + "/" + dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string prefix = dir == "/" ? "/" : dir + "/";
  files->clear();
  // Both patterns mean every regular file, including names without a dot and names that begin with
  // one, which a shell would leave out.
  if (pattern == "*" || pattern == "*.*") {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      *error = "cannot read the directory " + dir + ": " + std::strerror(errno);
      return false;
    }
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      Target t{prefix + name, name, 0};
      if (RegularFile(t.path, &t.size)) files->push_back(std::move(t));
    }
    closedir(d);
    // readdir promises no order; sorting by name makes the list repeatable.
    std::sort(files->begin(), files->end(), [](const Target& a, const Target& b) { return a.name < b.name; });
    return true;
  }
  if (pattern.find_first_of("*?") != std::string::npos) {
    *error = "only * and *.* are understood as patterns: " + target;
    return false;
  }
  // A name that is missing, empty or not a regular file is no error here: the call succeeds with
  // an empty list, so callers must expect one.
  Target t{prefix + pattern, pattern, 0};
  if (!pattern.empty() && RegularFile(t.path, &t.size)) files->push_back(std::move(t));
  return true;
}

// The first matching word wins, and word 0, the program, is skipped. "-c FILE", "-cFILE",
// "--config-file FILE" and "--config-file=FILE" are understood; a final "-c" with nothing after it
// falls through to the default.
std::string ConfigOfCommandLine(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if ((a == "-c" || a == "--config-file") && i + 1 < argv.size()) return argv[i + 1];
    if (StartsWith(a, "--config-file=")) return a.substr(14);
    if (StartsWith(a, "-c") && a.size() > 2 && a[2] != '-') return a.substr(2);
  }
  return kDefaultClamdConf;
}

// Looks through /proc for a process named clamd whose configuration leads to the given endpoint,
// and returns that configuration's path. The first match ends the search; without one the result
// is empty and *pid stays untouched.
std::string RunningDaemonConfig(const Endpoint& endpoint, long* pid) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return "";
  std::string found;
  while (const dirent* e = readdir(proc)) {
    const auto number = ConfNumber(e->d_name);
    if (!number) continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    std::string comm = ReadWhole(dir + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != "clamd") continue;
    const std::string cmdline = ReadWhole(dir + "/cmdline");
    std::vector<std::string> argv;
    // Arguments are separated by NUL bytes. For "clamd", "-c", "/a", each with its NUL, the last
    // step puts start at the end of the text, so no empty fourth word appears.
    for (size_t start = 0; start < cmdline.size();) {
      const size_t end = cmdline.find('\0', start);
      argv.push_back(cmdline.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::string conf = ConfigOfCommandLine(argv);
    if (conf.front() != '/') {
      // Relative to where the daemon was started.
      const std::string cwd = ReadLink(dir + "/cwd");
      // Without the working directory a relative name cannot be resolved, so the search moves on
      // to the next process.
      if (cwd.empty()) continue;
      conf = cwd + "/" + conf;
    }
    ClamdConf parsed;
    std::string error;
    Endpoint theirs;
    // A process may end or its file be unreadable at any moment; that rules out this candidate
    // only, and its error text is dropped.
    if (!ReadClamdConf(conf, &parsed, &error) || !EndpointOf(parsed, &theirs, &error)) continue;
    if (!SameEndpoint(theirs, endpoint)) continue;
    found = conf;
    *pid = static_cast<long>(*number);
    break;
  }
  closedir(proc);
  return found;
}

std::string AntivirusTestFile() {
  // Put together at run time, so that this program holds no copy of it that
  // a scanner would report.
  std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  // Scanners know the EICAR test file by its exact bytes, so the pieces must join in this order
  // with nothing between them.
  text += "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!";
  text += "$H+H*";
  return text;
}

}  // namespace velmor::scan
