// Starting a child program by argv and waiting for it.
#pragma once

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

// Redirections for the child; -1 leaves the stream inherited.
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
};

// Runs PATH exactly as named (never along PATH) with ARGV and the caller's
// environment and waits for it.
SpawnOutcome SpawnAndWait(const std::string& path, const std::vector<std::string>& argv,
                          const ChildStreams& streams = {});

// As SpawnAndWait; when PATH cannot be started as named, PATH + ".com",
// ".exe" and ".cmd" are tried in that order.
SpawnOutcome SpawnWithRetries(const std::string& path, const std::vector<std::string>& argv,
                              const ChildStreams& streams = {});

// Looks NAME up along the PATH environment variable; empty when not found.
// With the retries, NAME + ".com"/".exe"/".cmd" count as well.
std::string FindOnPath(const std::string& name);

}  // namespace velmor
