// Waiting for a child program or a lock within a time limit, and hearing the
// signals that tell VELMOR to stop. No wait spins: it sleeps in poll() until
// a signal (SIGCHLD or a stop signal) or the time limit wakes it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/last_line.h"
#include "host/posix_spawn.h"

namespace velmor {

// How long a child that was sent SIGTERM gets before SIGKILL, and after
// SIGKILL before VELMOR stops waiting for it.
inline constexpr int kStopGraceSeconds = 2;

// From now on SIGTERM, SIGHUP and SIGINT tell VELMOR to stop, each unless it
// was ignored when VELMOR started (a caller that ignores hangups, a
// background job that ignores interrupts keeps it so).
void CatchStopSignals();
// The first stop signal that came, or 0.
int StopSignalReceived();

// Why a wait was cut short.
enum class WaitCut { None, TimeLimit, StopSignal };

struct BoundedOutcome {
  SpawnOutcome outcome;
  WaitCut cut = WaitCut::None;
};

// Runs PATH (with the extension retries when RETRIES) as the leader of a
// process group of its own and waits at most SECONDS for it. Past them, or
// when a stop signal comes, the whole group gets SIGTERM (and SIGCONT, so
// that stopped members see it), then SIGKILL after the grace; the child
// counts as killed by the last of those signals, whatever its own status.
// A child that ends on its own takes whatever it left running in its group
// with it, and whatever left the group (setsid): VELMOR takes in orphaned
// descendants and ends them once the child has ended. After a stop signal
// nothing starts: the outcome is that signal. STREAMS as for SpawnAndWait.
// With ERRORS, the child's standard error reaches VELMOR's through a pipe,
// unchanged, and ERRORS keeps its last line. The child's environment is
// VELMOR's with EXTRA.
BoundedOutcome RunBounded(const std::string& path, const std::vector<std::string>& argv, bool retries, int seconds,
                          const ChildStreams& streams = {}, LastLineKeeper* errors = nullptr,
                          const ExtraEnvironment& extra = {});

enum class LockWait { Locked, TimedOut, Stopped, Failed };

// An exclusive flock() on FD, waiting at most SECONDS for it, and no longer
// than until a stop signal comes.
LockWait LockBounded(int fd, int seconds);

}  // namespace velmor
