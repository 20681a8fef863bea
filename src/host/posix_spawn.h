// Starting a child program by argv and waiting for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmor {

struct SpawnOutcome {
  enum class Kind { Exited, Signaled, NotStarted };
  Kind kind = Kind::NotStarted;
  int value = 0;  // exit status, signal number or errno

  // The child's exit status 0..255, 128 + N for signal N, -1 when nothing
  // started.
  int ToExitCode() const;
};

// The outcome that a wait status of an ended child stands for.
SpawnOutcome OutcomeOfStatus(int status);

// Redirections for the child; -1 leaves the stream inherited.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// "NAME=value" entries a child gets besides the caller's environment, each in
// place of the caller's entry of that name.
using ExtraEnvironment = std::vector<std::string>;

// Runs PATH exactly as named (never along PATH) with ARGV and the caller's
// environment and waits for it.
SpawnOutcome SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                          const ChildStreams& streams = {});

// As SpawnAndWait; when PATH cannot be started as named, PATH + ".com",
// ".exe" and ".cmd" are tried in that order.
SpawnOutcome SpawnWithRetries(const std::string& path, const std::vector<std::string>& argv,
                              const ChildStreams& streams = {});

// Starts PATH as SpawnWithRetries does (with the extension retries when
// RETRIES), without waiting, as the leader of a process group of its own, so
// that it can be stopped with everything it starts. 0 and the child's id in
// *PID, or the error number. STREAMS as for SpawnAndWait; the child's
// environment is the caller's with EXTRA.
int SpawnGroupLeader(const std::string& path, const std::vector<std::string>& argv, bool retries, pid_t* pid,
                     const ChildStreams& streams = {}, const ExtraEnvironment& extra = {});

// Looks NAME up along the PATH environment variable; empty when not found.
// With the retries, NAME + ".com"/".exe"/".cmd" count as well.
std::string FindOnPath(const std::string& name);

}  // namespace velmor
