// The clamscan route: the program runs with the alerts and raised limits
// around the words of VIRPARA, the file list on its standard input, and its
// output passes through this program, which keeps what it found.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "scan/scan.h"

extern char** environ;

namespace velmor::scan {
namespace {

// ClamAV cannot scan a file of 2 GiB or more; 2047M is the largest it reads
// whole. The scan size counts a container and what it holds.
const char* const kAlerts[] = {"--alert-exceeds-max=yes", "--alert-encrypted-archive=yes"};
const char* const kLimits[] = {"--max-filesize=2047M", "--max-scansize=4095M", "--max-files=10000",
                               "--pcre-max-filesize=2047M"};

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void KeepFinding(const std::string& line, std::vector<Finding>* findings) {
  std::string path;
  std::string signature;
  if (!ParseFoundLine(line, &path, &signature)) return;
  const size_t slash = path.rfind('/');
  findings->push_back({slash == std::string::npos ? path : path.substr(slash + 1), signature});
}

}  // namespace

std::vector<std::string> ClamscanArgs(const std::string& program, const std::vector<std::string>& words) {
  std::vector<std::string> args{program};
  args.insert(args.end(), std::begin(kAlerts), std::end(kAlerts));
  args.insert(args.end(), words.begin(), words.end());
  args.insert(args.end(), std::begin(kLimits), std::end(kLimits));
  return args;
}

int RunClamscan(const std::vector<std::string>& args, const std::string& input, std::vector<Finding>* findings,
                std::string* error) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    *error = std::string("no pipe: ") + std::strerror(errno);
    return -1;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    *error = std::string("no pipe: ") + std::strerror(errno);
    close(toChild[0]);
    close(toChild[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // This program ignores SIGPIPE (it writes to pipes whose reader may end);
  // the scanner gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    *error = args[0] + (rc == ENOENT ? std::string(" is not installed") : ": " + std::string(std::strerror(rc)));
    return -1;
  }
  // The list goes in while the output comes out, so that neither pipe fills
  // up with the other side waiting.
  fcntl(toChild[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(toChild[1]);
    toChild[1] = -1;
  }
  std::string pending;
  for (;;) {
    pollfd p[2] = {{fromChild[0], POLLIN, 0}, {toChild[1], POLLOUT, 0}};
    if (poll(p, toChild[1] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (toChild[1] >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(toChild[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(toChild[1]);
        toChild[1] = -1;
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      WriteAll(1, buffer, static_cast<size_t>(n));
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        KeepFinding(pending.substr(0, end), findings);
        pending.erase(0, end + 1);
      }
    }
  }
  if (!pending.empty()) KeepFinding(pending, findings);
  if (toChild[1] >= 0) close(toChild[1]);
  close(fromChild[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = args[0] + ": " + std::strerror(errno);
      return -1;
    }
  }
  if (WIFSIGNALED(status)) {
    *error = args[0] + " was stopped by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace velmor::scan
