// The clamscan route: the program runs in the unpack helper's fence with
// the alerts and raised limits around the words of VIRPARA, the file list
// on its standard input, and its output passes through this program, which
// keeps what it found.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "posix/io.h"
#include "posix/unique_fd.h"
#include "scan/scan.h"

namespace velmor::scan {
namespace {

// ClamAV cannot scan a file of 2 GiB or more; 2047M is the largest it reads
// whole. The scan size counts a container and what it holds.
const char* const kAlerts[] = {"--alert-exceeds-max=yes", "--alert-encrypted-archive=yes"};
const char* const kLimits[] = {"--max-filesize=2047M", "--max-scansize=4095M", "--max-files=10000",
                               "--pcre-max-filesize=2047M"};

void KeepFinding(const std::string& line, std::vector<Finding>* findings) {
  std::string path;
  std::string signature;
  if (!ParseFoundLine(line, &path, &signature)) return;
  const size_t slash = path.rfind('/');
  findings->push_back({slash == std::string::npos ? path : path.substr(slash + 1), signature});
}

}  // namespace

std::vector<std::string> DatabasePaths(const std::vector<std::string>& words, const std::string& cwd) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string path;
    if (w.rfind("--database=", 0) == 0) {
      path = w.substr(11);
    } else if ((w == "--database" || w == "-d") && i + 1 < words.size()) {
      path = words[++i];
    } else if (w.rfind("-d", 0) == 0 && w.size() > 2 && w[2] != '-') {
      path = w.substr(2);
    } else {
      continue;
    }
    if (path.empty()) continue;
    paths.push_back(path.front() == '/' ? path : cwd + "/" + path);
  }
  if (paths.empty()) paths.emplace_back(kDefaultDatabase);
  return paths;
}

std::vector<std::string> ClamscanArgs(const std::string& program, const std::string& tempDir,
                                      const std::vector<std::string>& words) {
  std::vector<std::string> args{program, "--tempdir=" + tempDir};
  args.insert(args.end(), std::begin(kAlerts), std::end(kAlerts));
  args.insert(args.end(), words.begin(), words.end());
  args.insert(args.end(), std::begin(kLimits), std::end(kLimits));
  return args;
}

std::vector<std::string> FencedScannerArgs(const std::string& helper, const std::string& tempDir,
                                           const std::vector<std::string>& readable,
                                           const std::vector<std::string>& scannerArgs) {
  std::vector<std::string> args{helper, std::string("--as=") + kName, "confine", "--write=" + tempDir};
  for (const std::string& path : readable) args.push_back("--read=" + path);
  args.insert(args.end(),
              {"--max-memory=" + std::to_string(kScannerMemory), "--max-bytes=" + std::to_string(kScannerFileBytes),
               "--max-seconds=" + std::to_string(kScannerSeconds), "--"});
  args.insert(args.end(), scannerArgs.begin(), scannerArgs.end());
  return args;
}

int RunClamscan(const std::string& name, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& input, std::vector<Finding>* findings,
                std::string* error) {
  // Standard input, output and error of the scanner, each a pipe.
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    if (!MakePipe(p)) {
      *error = std::string("no pipe: ") + std::strerror(errno);
      return -1;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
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
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends are its own now.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) {
    *error = args[0] + ": " + std::strerror(rc);
    return -1;
  }
  UniqueFd& toChild = in.write;
  // The list goes in while the output comes out, so that no pipe fills up
  // with the other side waiting. Both outputs pass through unchanged; the
  // findings and the scanner's first error line are kept.
  fcntl(toChild.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) toChild.reset();
  std::string pendingOut;
  std::string pendingErr;
  std::string firstError;
  std::string lastLine;
  const auto keepError = [&firstError, &lastLine](const std::string& line) {
    if (firstError.empty() && (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos)) {
      firstError = line;
    }
    if (!line.empty()) lastLine = line;
  };
  while (out.read.valid() || err.read.valid()) {
    pollfd p[3] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {toChild.get(), POLLOUT, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (toChild.valid() && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(toChild.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) toChild.reset();
    }
    for (int i = 0; i < 2; ++i) {
      UniqueFd& fd = i == 0 ? out.read : err.read;
      if (!fd.valid() || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[16384];
      const ssize_t n = read(fd.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        fd.reset();
        continue;
      }
      // Passed on as it came; a stream that cannot take it loses it.
      (void)WriteAll(i == 0 ? 1 : 2, std::string_view(buffer, static_cast<size_t>(n)));
      std::string& pending = i == 0 ? pendingOut : pendingErr;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        if (i == 0) {
          KeepFinding(pending.substr(0, end), findings);
        } else {
          keepError(pending.substr(0, end));
        }
        pending.erase(0, end + 1);
      }
    }
  }
  if (!pendingOut.empty()) KeepFinding(pendingOut, findings);
  if (!pendingErr.empty()) keepError(pendingErr);
  toChild.reset();
  out.read.reset();
  err.read.reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = name + ": " + std::strerror(errno);
      return -1;
    }
  }
  if (WIFSIGNALED(status)) {
    *error = name + " was stopped by signal " + std::to_string(WTERMSIG(status));
    return -1;
  }
  if (WEXITSTATUS(status) == kFenceFailed) {
    // The helper's last line says why, signed with this program's name.
    const std::string sign = std::string(kName) + ": ";
    if (lastLine.rfind(sign, 0) == 0) lastLine.erase(0, sign.size());
    *error = name + " could not be run in its fence" + (lastLine.empty() ? "" : ": " + lastLine);
  } else if (WEXITSTATUS(status) > 1) {
    *error = name + " ended with status " + std::to_string(WEXITSTATUS(status)) +
             (firstError.empty() ? "" : ": " + firstError);
  }
  return WEXITSTATUS(status);
}

}  // namespace velmor::scan
