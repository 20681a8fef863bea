/*
 * Starts child programs with posix_spawn and turns the status waitpid gives into a SpawnOutcome.
 * SpawnAndWait and SpawnWithRetries block until the child has ended, while SpawnGroupLeader
 * returns once it is started and leaves the waiting to its caller, who can decode the status with
 * OutcomeOfStatus. Both ways go through Start, which hands back an error number as its result.
 * FindOnPath starts nothing: it resolves a name to a file, trying the same endings as the retries.
 */
#include "host/posix_spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "host/program_path.h"

extern char** environ;

namespace velmor {

// Signal 9 gives 137, the same number as a child that exits with 137. The error number of a failed
// start is dropped in favour of -1, which no exit status (0 to 255) can equal.
int SpawnOutcome::ToExitCode() const {
  switch (kind) {
    case Kind::Exited:
      return value;
    case Kind::Signaled:
      return 128 + value;
    case Kind::NotStarted:
      break;
  }
  return -1;
}

namespace {

// An entry without '=' is its own name, as find then gives npos. The view points into the entry,
// which must outlive it.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The caller's environment with EXTRA in place of the entries of its names.
std::vector<std::string> MergedEnvironment(const ExtraEnvironment& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = NameOf(*entry);
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [name](const std::string& e) { return NameOf(e) == name; });
    if (!replaced) merged.emplace_back(*entry);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// Starts PATH with ARGV; 0 and the child's id, or the error number.
int Start(const std::string& path, const std::vector<std::string>& argv, const ChildStreams& streams, bool ownGroup,
          pid_t* pid, const ExtraEnvironment& extra = {}) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow the strings of argv; the cast only suits the signature, as posix_spawn
  // does not write to them.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  posix_spawnattr_t attr;
  rc = posix_spawnattr_init(&attr);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  if (ownGroup) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own id the group id, so one signal to the group also reaches
    // descendants that stay in it.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  }
  // A negative descriptor leaves that stream inherited. The dup2 copy loses close-on-exec, so a
  // source opened with O_CLOEXEC works here.
  if (rc == 0 && streams.in >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
  if (rc == 0 && streams.out >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  if (rc == 0 && streams.err >= 0) rc = posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  std::vector<std::string> merged;
  std::vector<char*> envp;
  if (!extra.empty()) {
    merged = MergedEnvironment(extra);
    // Taken only once merged is complete, since growing it would move the strings. It is declared
    // outside this block to live until the spawn.
    for (std::string& e : merged) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  if (rc == 0) rc = posix_spawn(pid, path.c_str(), &actions, &attr, args.data(), extra.empty() ? environ : envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

SpawnOutcome SpawnAndWait(const std::string& path, const std::vector<std::string>& argv, const ChildStreams& streams) {
  SpawnOutcome outcome;
  pid_t pid = -1;
  const int rc = Start(path, argv, streams, false, &pid);
  if (rc != 0) {
    outcome.value = rc;
    return outcome;
  }

  int status = 0;
  pid_t waited;
  // A signal handler can interrupt the wait; giving up then would leave the child unreaped.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    outcome.value = errno;
    return outcome;
  }
  return OutcomeOfStatus(status);
}

SpawnOutcome OutcomeOfStatus(int status) {
  SpawnOutcome outcome;
  if (WIFEXITED(status)) {
    outcome.kind = SpawnOutcome::Kind::Exited;
    outcome.value = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.kind = SpawnOutcome::Kind::Signaled;
    outcome.value = WTERMSIG(status);
  }
  return outcome;
}

SpawnOutcome SpawnWithRetries(const std::string& path, const std::vector<std::string>& argv,
                              const ChildStreams& streams) {
  SpawnOutcome outcome = SpawnAndWait(path, argv, streams);
  for (const char* ext : kProgramEndings) {
    if (outcome.kind != SpawnOutcome::Kind::NotStarted) break;
    std::string candidate = path;
    candidate.append(ext);
    outcome = SpawnAndWait(candidate, argv, streams);
  }
  return outcome;
}

int SpawnGroupLeader(const std::string& path, const std::vector<std::string>& argv, bool retries, pid_t* pid,
                     const ChildStreams& streams, const ExtraEnvironment& extra) {
  int rc = Start(path, argv, streams, true, pid, extra);
  if (!retries) return rc;
  // The result is that of the last attempt: EACCES for the plain path is lost if a later ending
  // gives ENOENT.
  for (const char* ext : kProgramEndings) {
    if (rc == 0) break;
    rc = Start(path + ext, argv, streams, true, pid, extra);
  }
  return rc;
}

namespace {
// A regular file we may execute (access alone also accepts directories).
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string FindOnPath(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/bin:" the last round has start 5, equal to the size, and yields the empty entry after
  // the colon, which stands for the current directory.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir(path, start, end - start);
    if (dir.empty()) dir.assign(1, '.');
    dir.push_back('/');
    dir.append(name);
    if (IsExecutableFile(dir)) return dir;
    for (const char* ext : kProgramEndings) {
      if (IsExecutableFile(dir + ext)) return dir + ext;
    }
    start = end + 1;
  }
  return std::string();
}

}  // namespace velmor
