/*
 * Runs a command's verb as a child process and turns the outcome into a status. The redirections
 * are opened first, then the verb is started as written, and a verb without a slash that did not
 * start is looked up along PATH and started once more. A local object owns the opened descriptors,
 * so they stay open while the child runs and are closed on every return. The starter is a
 * parameter, so this order of steps does not depend on how a process is made.
 */
#include "cmd/programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cmd/messages.h"
#include "host/posix_spawn.h"

namespace velmor::cmd {

namespace {

// The descriptors that the redirections opened, closed when done.
class RedirectedStreams {
 public:
  RedirectedStreams() = default;
  // A copy would close the same descriptor numbers a second time.
  RedirectedStreams(const RedirectedStreams&) = delete;
  RedirectedStreams& operator=(const RedirectedStreams&) = delete;
  ~RedirectedStreams() {
    for (const int fd : opened_) close(fd);
  }

  // Opens every redirection in order; the last one of each direction counts.
  bool Open(const std::vector<Redirection>& redirections) {
    for (const Redirection& r : redirections) {
      int flags = O_CLOEXEC | O_NOCTTY;
      const char* purpose = "reading";
      switch (r.kind) {
        case Redirection::Kind::Input:
          flags |= O_RDONLY;
          break;
        case Redirection::Kind::Output:
          flags |= O_WRONLY | O_CREAT | O_TRUNC;
          purpose = "writing";
          break;
        case Redirection::Kind::Append:
          flags |= O_WRONLY | O_CREAT | O_APPEND;
          purpose = "appending";
          break;
      }
      // Files are opened from left to right, so with two output redirections the first file is
      // created or emptied too, although only the second receives the output. The umask narrows
      // 0666.
      int fd = open(r.path.c_str(), flags, 0666);
      // The child's streams are 0 and 1: keep ours above 2, so that placing
      // them never clashes with a standard stream velmor-cmd lacked.
      if (fd >= 0 && fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // close may change errno, and the message below needs the one from fcntl when the move
        // failed.
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = moved;
      }
      if (fd < 0) {
        ReportError("cannot open " + ShowName(r.path) + " for " + purpose + ": " + ErrorText(errno));
        return false;
      }
      // Descriptors replaced by a later redirection stay in this list, so the destructor closes
      // them too.
      opened_.push_back(fd);
      if (r.kind == Redirection::Kind::Input) {
        streams_.in = fd;
      } else {
        streams_.out = fd;
      }
    }
    return true;
  }

  const ChildStreams& streams() const { return streams_; }

 private:
  std::vector<int> opened_;
  ChildStreams streams_;
};

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Chooses the message by what the name shows: an existing "./notes.txt" is "not an executable
// program", while "notes" or a missing "./x" is an "unknown program".
int NotStarted(const std::string& name) {
  if (!name.empty() && name.find('/') != std::string::npos && Exists(name)) {
    ReportError("cannot run " + ShowName(name) + ": not an executable program");
  } else {
    ReportError("unknown program " + ShowName(name));
  }
  return 1;
}

}  // namespace

int RunExternalProgram(const Command& command) {
  return RunExternalProgram(command, [](const std::string& path, const std::vector<std::string>& argv, bool retries,
                                        const ChildStreams& streams) {
    return retries ? SpawnWithRetries(path, argv, streams) : SpawnAndWait(path, argv, streams);
  });
}

int RunExternalProgram(const Command& command, const ProgramStarter& start) {
  const std::string& name = command.verb.text;
  std::vector<std::string> argv{name};
  for (const Word& w : command.operands) argv.push_back(w.text);

  RedirectedStreams redirected;
  if (!redirected.Open(command.redirections)) return 1;
  // Tested only after the redirections, so a command with an empty verb still creates or empties
  // its output files.
  if (name.empty()) return NotStarted(name);

  SpawnOutcome outcome = start(name, argv, true, redirected.streams());
  // Only a program that never started leads to the PATH search; one that ran and failed keeps its
  // own status.
  if (outcome.kind == SpawnOutcome::Kind::NotStarted && name.find('/') == std::string::npos) {
    const std::string found = FindOnPath(name);
    if (found.empty()) return NotStarted(name);
    // The path found is started exactly as it is, without trying further endings.
    outcome = start(found, argv, false, redirected.streams());
    if (outcome.kind == SpawnOutcome::Kind::NotStarted) return NotStarted(found);
  }
  if (outcome.kind == SpawnOutcome::Kind::NotStarted) return NotStarted(name);
  return outcome.ToExitCode();
}

}  // namespace velmor::cmd
