// The fence around every tool that reads an upload: resource limits, no
// network and no reach. A fenced tool
//   - reads only the system's folders (/usr, /lib*, /bin, /sbin, /etc,
//     /proc, /sys), four devices (/dev/null, zero, random, urandom), its
//     own program and the paths it is given to read (the upload, its work
//     folder);
//   - changes nothing but its output folder (and writes to /dev/null);
//   - opens no socket of any kind (socket, socketpair, the 32-bit
//     socketcall and io_uring fail with EACCES), so it reaches no network
//     and no local daemon, whatever its member names or its own code say.
// The kernel's Landlock draws the file system part without privileges;
// where the kernel has none, bubblewrap mounts the same folders alone into
// an empty root, in namespaces of their own (network included). A seccomp
// filter denies the sockets under both. Where neither Landlock nor
// bubblewrap is there, no tool runs at all.
#include "unpack/confine.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "unpack/limits.h"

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
// tool. Nothing else of the host is (no upload area, no home folder, no
// /run or /tmp with their sockets).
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

// Whether path lies in one of the system's folders every fenced tool reads.
bool InSystemPaths(const std::string& path) {
  for (const char* folder : kSystemPaths) {
    const std::size_t n = std::strlen(folder);
    if (path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/')) return true;
  }
  return false;
}

// The path of file with every link resolved; empty for none or no path
// from the root.
std::string RealPath(const std::string& file) {
  if (file.empty() || file[0] != '/') return "";
  char* real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string path = real;
  free(real);
  return path;
}

}  // namespace

std::string ProgramFile(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end == at ? "." : dirs.substr(at, end - at);
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    at = end + 1;
  }
  return "";
}

namespace {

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

// The architecture the filter is written for: a call made through another
// (a 32-bit call on a 64-bit kernel) has other numbers and ends the tool.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#else
constexpr std::uint32_t kAuditArch = 0;  // no filter here: the fence refuses
#endif

// The calls that would give a tool a socket, or one of another process's.
std::vector<long> DeniedCalls() {
  std::vector<long> calls{SYS_socket, SYS_socketpair};
#ifdef SYS_socketcall
  calls.push_back(SYS_socketcall);
#endif
#ifdef SYS_io_uring_setup
  calls.push_back(SYS_io_uring_setup);  // io_uring makes sockets of its own
#endif
#ifdef SYS_pidfd_getfd
  calls.push_back(SYS_pidfd_getfd);
#endif
  return calls;
}

// The seccomp program: the architecture checked first, then each denied
// call answered EACCES, everything else allowed.
std::vector<sock_filter> SocketFilter() {
  std::vector<sock_filter> p;
  p.push_back(sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  p.push_back(sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0));
  p.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
  p.push_back(sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
  // x32 calls carry the same architecture and numbers from bit 30 up.
  p.push_back(sock_filter BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
  p.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
#endif
  for (const long call : DeniedCalls()) {
    p.push_back(sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    p.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)));
  }
  p.push_back(sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return p;
}

// Installs the socket filter on this process and what it runs.
bool DenySockets(std::string* why) {
  if (kAuditArch == 0) {
    *why = "cannot confine the tool: no socket filter for this architecture";
    return false;
  }
  std::vector<sock_filter> program = SocketFilter();
  const sock_fprog prog{static_cast<unsigned short>(program.size()), program.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
    *why = std::string("cannot deny the tool sockets: ") + std::strerror(errno);
    return false;
  }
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
         ") is not installed; no tool runs unfenced";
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

int SocketFilterFile(std::string* why) {
  if (kAuditArch == 0) {
    *why = "cannot confine the tool: no socket filter for this architecture";
    return -1;
  }
  // Not closed on exec: bubblewrap reads it.
  const int fd = memfd_create("velmor-socket-filter", 0);
  const std::vector<sock_filter> program = SocketFilter();
  const auto size = static_cast<ssize_t>(program.size() * sizeof(sock_filter));
  if (fd < 0 || write(fd, program.data(), static_cast<size_t>(size)) != size || lseek(fd, 0, SEEK_SET) != 0) {
    *why = std::string("cannot write the socket filter: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool ConfineSelf(ConfineMethod method, const Confinement& c, std::string* why) {
  if (method == ConfineMethod::Landlock) return ApplyLandlock(LandlockAbi(), c, why) && DenySockets(why);
  // Bubblewrap's words are the fence, the filter handed to it (BubblewrapWords).
  if (method == ConfineMethod::Bubblewrap) return true;
  *why = NoConfinement();
  return false;
}

std::vector<std::string> BubblewrapWords(const Confinement& c, const std::vector<std::string>& argv, int socketFilter,
                                         int statusFd) {
  // Namespaces of its own (no network but an empty one of its own), a root
  // of nothing but what Landlock would let it read.
  std::vector<std::string> words{kBubblewrap, "--die-with-parent", "--unshare-all", "--new-session"};
  if (statusFd >= 0) words.insert(words.end(), {"--json-status-fd", std::to_string(statusFd)});
  for (const char* path : kSystemPaths) {
    struct stat st;
    const std::string p = path;
    if (p == "/proc" || lstat(path, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // /bin -> usr/bin where /usr is merged: the same link inside.
      std::string target(4096, '\0');
      const ssize_t n = readlink(path, target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) continue;
      target.resize(static_cast<size_t>(n));
      words.insert(words.end(), {"--symlink", target, p});
    } else {
      words.insert(words.end(), {"--ro-bind", p, p});
    }
  }
  // A new /proc of its own processes; a /dev of the plain devices alone.
  words.insert(words.end(), {"--proc", "/proc", "--dev", "/dev"});
  for (const std::string& path : c.readable) words.insert(words.end(), {"--ro-bind-try", path, path});
  // A tool installed outside the system's folders still runs: its file
  // where it lies, and under the name it is run by where that is a link.
  // One in the system's folders is there already, its links with it
  // (/bin/sh where /bin -> usr/bin, python3 -> python3.11); a bind onto a
  // link would stop bubblewrap.
  const std::string file = c.program.empty() ? "" : ProgramFile(c.program);
  const std::string real = RealPath(file);
  if (!real.empty() && !InSystemPaths(real)) words.insert(words.end(), {"--ro-bind-try", real, real});
  if (!real.empty() && file != real && !InSystemPaths(file)) words.insert(words.end(), {"--ro-bind-try", real, file});
  if (!c.writable.empty()) words.insert(words.end(), {"--bind", c.writable, c.writable});
  // Nothing new in the empty root or /dev.
  words.insert(words.end(), {"--remount-ro", "/dev", "--remount-ro", "/"});
  words.insert(words.end(), {"--seccomp", std::to_string(socketFilter), "--"});
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

}  // namespace velmor::unpack
