// The fence around every tool that reads an upload: resource limits, and a
// file system it can change only inside its own work folder, whatever the
// member names say. The kernel's Landlock does it without privileges; where
// the kernel has none, bubblewrap mounts everything read-only but the work
// folder; where neither is there, no tool runs at all.
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "unpack/unpack.h"

namespace velmor::unpack {

namespace {

// The rights of newer Landlock versions than the system headers may know.
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // version 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // version 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // version 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnix = 1ULL << 0;  // version 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// The ruleset's attributes as version 6 and later know them; older kernels
// get the part they know.
struct RulesetAttr {
  std::uint64_t handledFs = 0;
  std::uint64_t handledNet = 0;
  std::uint64_t scoped = 0;
};

struct PathBeneath {
  std::uint64_t allowed = 0;
  std::int32_t parentFd = -1;
} __attribute__((packed));

constexpr std::uint64_t kReadRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Rights that apply to a file rather than a folder.
constexpr std::uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                      LANDLOCK_ACCESS_FS_READ_FILE | kFsTruncate | kFsIoctlDev;

// Where the programs, their libraries and settings live: readable by every
// tool. Nothing else of the host is (no upload area, no home folder).
const char* const kSystemPaths[] = {"/usr", "/lib",  "/lib32", "/lib64", "/libx32",
                                    "/bin", "/sbin", "/etc",   "/proc",  "/sys"};
// Of the devices only these: no disk, no terminal.
const char* const kDevices[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};

// Test runs may pretend this host lacks Landlock ("bwrap") or both
// Landlock and bubblewrap ("nothing"): each only narrows what is used.
std::string Pretend() {
  const char* value = std::getenv("VELMOR_TEST_CONFINE");
  return value != nullptr ? value : "";
}

bool AddRule(int ruleset, const std::string& path, std::uint64_t rights, std::uint64_t handled) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;  // a system folder this host lacks
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  PathBeneath rule;
  rule.allowed = (S_ISDIR(st.st_mode) ? rights : rights & kFileRights) & handled;
  rule.parentFd = fd;
  const long r = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  close(fd);
  return r == 0;
}

// Bits 0 to 12 are version 1, REFER version 2 and so on.
std::uint64_t HandledFs(int abi) {
  std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) handled |= kFsTruncate;
  if (abi >= 5) handled |= kFsIoctlDev;
  return handled;
}

// The file a program name runs, looked up in PATH as execvp does; empty
// when there is none.
std::string ProgramFile(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end == at ? "." : dirs.substr(at, end - at);
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

bool ApplyLandlock(int abi, const Confinement& c, std::string* why) {
  RulesetAttr attr;
  attr.handledFs = HandledFs(abi);
  std::size_t size = sizeof attr.handledFs;
  if (abi >= 4) {
    // No network at all: no rule allows a port.
    attr.handledNet = kNetBindTcp | kNetConnectTcp;
    size += sizeof attr.handledNet;
  }
  if (abi >= 6) {
    attr.scoped = kScopeAbstractUnix | kScopeSignal;
    size += sizeof attr.scoped;
  }
  const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset < 0) {
    *why = std::string("cannot make a Landlock ruleset: ") + std::strerror(errno);
    return false;
  }
  bool ok = true;
  for (const char* path : kSystemPaths) ok = ok && AddRule(ruleset, path, kReadRights, attr.handledFs);
  for (const std::string& path : c.readable) ok = ok && AddRule(ruleset, path, kReadRights, attr.handledFs);
  // A tool installed outside the system's folders still runs.
  if (!c.program.empty()) {
    const std::string file = ProgramFile(c.program);
    if (!file.empty()) ok = ok && AddRule(ruleset, file, kReadRights, attr.handledFs);
  }
  for (const char* device : kDevices) ok = ok && AddRule(ruleset, device, kReadRights, attr.handledFs);
  // Messages may go to /dev/null.
  ok = ok && AddRule(ruleset, "/dev/null", LANDLOCK_ACCESS_FS_WRITE_FILE, attr.handledFs);
  if (!c.writable.empty()) ok = ok && AddRule(ruleset, c.writable, attr.handledFs, attr.handledFs);
  if (!ok) {
    *why = std::string("cannot set the Landlock rules: ") + std::strerror(errno);
    close(ruleset);
    return false;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    *why = std::string("cannot enter the Landlock domain: ") + std::strerror(errno);
    close(ruleset);
    return false;
  }
  close(ruleset);
  return true;
}

}  // namespace

const char* const kBubblewrap = "/usr/bin/bwrap";

int LandlockAbi() {
  if (!Pretend().empty()) return 0;
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

ConfineMethod ChooseConfinement() {
  if (LandlockAbi() > 0) return ConfineMethod::Landlock;
  if (Pretend() != "nothing" && access(kBubblewrap, X_OK) == 0) return ConfineMethod::Bubblewrap;
  return ConfineMethod::None;
}

std::string NoConfinement() {
  return "cannot confine the tool: this kernel has no Landlock and bubblewrap (" + std::string(kBubblewrap) +
         ") is not installed; nothing is unpacked";
}

bool ApplyLimits(const Limits& limits, std::string* why) {
  // The soft processor limit sends SIGXCPU; a tool that catches it is
  // killed a second later by the hard one.
  const auto seconds = static_cast<rlim_t>(std::min<std::uint64_t>(limits.maxSeconds, 1u << 30));
  const rlimit cpu{seconds, seconds + 1};
  const rlimit memory{static_cast<rlim_t>(limits.maxMemory), static_cast<rlim_t>(limits.maxMemory)};
  const rlimit fsize{static_cast<rlim_t>(limits.maxBytes), static_cast<rlim_t>(limits.maxBytes)};
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_CPU, &cpu) != 0 || setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_FSIZE, &fsize) != 0 ||
      setrlimit(RLIMIT_CORE, &none) != 0) {
    *why = std::string("cannot limit the tool: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ConfineSelf(ConfineMethod method, const Confinement& c, std::string* why) {
  if (method == ConfineMethod::Landlock) return ApplyLandlock(LandlockAbi(), c, why);
  if (method == ConfineMethod::Bubblewrap) return true;  // the words come from BubblewrapWords
  *why = NoConfinement();
  return false;
}

std::vector<std::string> BubblewrapWords(const Confinement& c, const std::vector<std::string>& argv) {
  std::vector<std::string> words{kBubblewrap,
                                 "--die-with-parent",
                                 "--unshare-all",
                                 "--new-session",
                                 "--ro-bind",
                                 "/",
                                 "/",
                                 "--dev",
                                 "/dev",
                                 "--proc",
                                 "/proc"};
  if (!c.writable.empty()) {
    words.insert(words.end(), {"--bind", c.writable, c.writable});
  }
  words.push_back("--");
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

}  // namespace velmor::unpack
