#include "host/bounded_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace velmor {

namespace {

// A signal handler reaches only static storage: the pipe whose read end a
// wait sleeps on (each signal writes a byte into it, so one that comes just
// before the wait starts still wakes it), and the first stop signal.
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnSignal(int sig) {
  const int saved = errno;
  if (sig != SIGCHLD && stopSignal == 0) stopSignal = sig;
  if (wakePipe[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wakePipe[1], &byte, 1);
  }
  errno = saved;
}

struct sigaction HandlerAction() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  return sa;
}

// The pipe and the SIGCHLD handler, once. A SIGCHLD that was ignored (which
// would reap children before they can be waited for) is caught too.
bool EnsureWakePipe() {
  if (wakePipe[0] >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakePipe[0] = fds[0];
  wakePipe[1] = fds[1];
  const struct sigaction sa = HandlerAction();
  sigaction(SIGCHLD, &sa, nullptr);
  return true;
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The read end of the pipe a child's standard error goes into. What comes
// is passed on to VELMOR's own standard error as it is and fed to KEEPER.
struct ErrorPipe {
  int fd = -1;  // -1: none, or the child's end was closed
  LastLineKeeper* keeper = nullptr;

  // Reads what is there now, without waiting; closes the pipe at its end.
  void Drain() {
    char buffer[4096];
    while (fd >= 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        close(fd);
        fd = -1;
        return;
      }
      keeper->Feed(buffer, static_cast<size_t>(n));
      PassOn(buffer, static_cast<size_t>(n));
    }
  }

  // A standard error that nobody reads any more (a closed pipe) must not end
  // VELMOR by SIGPIPE, as it would have ended the child: the signal is held
  // back while writing and taken back if the write raised it.
  static void PassOn(const char* data, size_t size) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    size_t done = 0;
    bool broken = false;
    while (done < size) {
      const ssize_t n = write(STDERR_FILENO, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken = errno == EPIPE;
        break;
      }
      done += static_cast<size_t>(n);
    }
    if (broken && !sigismember(&old, SIGPIPE)) {
      const struct timespec now = {0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

// Sleeps until a signal comes, the child writes on its standard error
// (ERRORS, when not null) or the monotonic time UNTIL (-1: no limit), then
// empties the pipe(s).
void SleepUntilWoken(int64_t until, ErrorPipe* errors = nullptr) {
  int timeout = -1;
  if (until >= 0) timeout = static_cast<int>(std::clamp<int64_t>(until - NowMs(), 0, INT_MAX));
  struct pollfd p[2];
  p[0].fd = wakePipe[0];
  p[0].events = POLLIN;
  p[0].revents = 0;
  nfds_t count = 1;
  if (errors != nullptr && errors->fd >= 0) {
    p[1].fd = errors->fd;
    p[1].events = POLLIN;
    p[1].revents = 0;
    count = 2;
  }
  poll(p, count, timeout);
  char buffer[64];
  while (read(wakePipe[0], buffer, sizeof buffer) > 0) {
  }
  if (errors != nullptr) errors->Drain();
}

// Signals the process group PGID; SIGTERM also continues stopped members,
// which would otherwise not see it.
void SignalGroup(pid_t pgid, int sig) {
  kill(-pgid, sig);
  if (sig == SIGTERM) kill(-pgid, SIGCONT);
}

// Waits for the child PID, the leader of its own process group, as
// RunBounded describes, passing on what it writes into ERRORS meanwhile.
BoundedOutcome WaitBounded(pid_t pid, int seconds, ErrorPipe* errors = nullptr) {
  BoundedOutcome result;
  const int64_t deadline = NowMs() + static_cast<int64_t>(seconds) * 1000;
  int64_t nextStep = deadline;
  int sent = 0;
  for (;;) {
    // WNOWAIT leaves the ended child a zombie: until it is reaped its id,
    // and the process group named after it, cannot pass to another process,
    // so signalling the group can never reach a stranger.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (rc == 0 && info.si_pid == pid) break;
    if (rc != 0 && errno != EINTR) break;

    const int64_t now = NowMs();
    if (sent == 0 && (StopSignalReceived() != 0 || now >= deadline)) {
      result.cut = StopSignalReceived() != 0 ? WaitCut::StopSignal : WaitCut::TimeLimit;
      sent = SIGTERM;
      SignalGroup(pid, sent);
      nextStep = now + kStopGraceSeconds * 1000;
    } else if (sent == SIGTERM && now >= nextStep) {
      sent = SIGKILL;
      SignalGroup(pid, sent);
      nextStep = now + kStopGraceSeconds * 1000;
    } else if (sent == SIGKILL && now >= nextStep) {
      // Not even SIGKILL ended it (stuck in the kernel): it is left for
      // init to reap, and counts as killed.
      result.outcome = SpawnOutcome{SpawnOutcome::Kind::Signaled, SIGKILL};
      return result;
    }
    SleepUntilWoken(nextStep, errors);
  }

  // Whatever the child started must not outlive it.
  kill(-pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (sent != 0) {
    // Stopped: never success, whatever it chose to exit with.
    result.outcome = SpawnOutcome{SpawnOutcome::Kind::Signaled, sent};
  } else if (waited < 0) {
    result.outcome = SpawnOutcome{SpawnOutcome::Kind::NotStarted, errno};
  } else {
    result.outcome = OutcomeOfStatus(status);
  }
  return result;
}

// A descendant that leaves the child's process group (setsid) is out of
// reach of the group's signals. VELMOR takes in every orphaned descendant
// instead of init, so that it can end those when the child has ended.
void AdoptOrphans() {
  static bool adopting = false;
  if (!adopting) adopting = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

// VELMOR's live children; between two runs of children these are only
// orphans it took in. Empty where the kernel does not tell.
std::vector<pid_t> OwnChildren() {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
  long pid;
  while (list >> pid) children.push_back(static_cast<pid_t>(pid));
  return children;
}

// Ends the orphans taken in while a child ran, and those they leave in turn.
void EndAdoptedOrphans() {
  for (int round = 0; round < 100; ++round) {
    const std::vector<pid_t> orphans = OwnChildren();
    if (orphans.empty()) break;
    for (const pid_t orphan : orphans) kill(orphan, SIGKILL);
    std::size_t ended = 0;
    for (int tries = 0; tries < 200 && ended < orphans.size(); ++tries) {
      if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ended = 0;
      for (const pid_t orphan : orphans) ended += waitpid(orphan, nullptr, WNOHANG) != 0 ? 1 : 0;
    }
    // One that not even SIGKILL ends (stuck in the kernel) is left for
    // later: no round waits for it again.
    if (ended < orphans.size()) break;
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

void CatchStopSignals() {
  EnsureWakePipe();
  const struct sigaction sa = HandlerAction();
  for (const int sig : kStopSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

int StopSignalReceived() { return stopSignal; }

BoundedOutcome RunBounded(const std::string& path, const std::vector<std::string>& argv, bool retries, int seconds,
                          const ChildStreams& given, LastLineKeeper* errors, const ExtraEnvironment& extra) {
  BoundedOutcome result;
  if (const int sig = StopSignalReceived()) {
    result.outcome = SpawnOutcome{SpawnOutcome::Kind::Signaled, sig};
    result.cut = WaitCut::StopSignal;
    return result;
  }
  if (!EnsureWakePipe()) {
    result.outcome.value = errno;
    return result;
  }
  ErrorPipe errorPipe;
  ChildStreams streams = given;
  if (errors != nullptr) {
    int fds[2];
    // Without the pipe the child still runs, its standard error VELMOR's.
    if (pipe2(fds, O_CLOEXEC) == 0) {
      fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
      errorPipe.fd = fds[0];
      errorPipe.keeper = errors;
      streams.err = fds[1];
    }
  }
  AdoptOrphans();
  pid_t pid = -1;
  const int rc = SpawnGroupLeader(path, argv, retries, &pid, streams, extra);
  if (streams.err >= 0 && streams.err != given.err) close(streams.err);
  if (rc != 0) {
    if (errorPipe.fd >= 0) close(errorPipe.fd);
    result.outcome.value = rc;
    return result;
  }
  result = WaitBounded(pid, seconds, &errorPipe);
  EndAdoptedOrphans();
  // What the child wrote before it ended is still in the pipe; whatever it
  // left behind that still holds the pipe was ended above, so this never
  // waits.
  errorPipe.Drain();
  if (errorPipe.fd >= 0) close(errorPipe.fd);
  return result;
}

LockWait LockBounded(int fd, int seconds) {
  if (StopSignalReceived() != 0) return LockWait::Stopped;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return LockWait::Locked;
  if (errno != EWOULDBLOCK || !EnsureWakePipe()) return LockWait::Failed;

  // A blocking flock() has no time limit, so a forked helper waits in it,
  // stopped like any child when the time is up. The lock belongs to the open
  // directory, which the helper shares: once it has the lock and ends, the
  // lock stays with VELMOR's descriptor.
  const pid_t pid = fork();
  if (pid < 0) return LockWait::Failed;
  if (pid == 0) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (const int sig : kStopSignals) sigaction(sig, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    setpgid(0, 0);
    int locked;
    do {
      locked = flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    _exit(locked == 0 ? 0 : 1);
  }
  setpgid(pid, pid);  // also here: the group must exist before it is signalled
  const BoundedOutcome waited = WaitBounded(pid, seconds);
  switch (waited.cut) {
    case WaitCut::TimeLimit:
      return LockWait::TimedOut;
    case WaitCut::StopSignal:
      return LockWait::Stopped;
    case WaitCut::None:
      break;
  }
  const SpawnOutcome& o = waited.outcome;
  return o.kind == SpawnOutcome::Kind::Exited && o.value == 0 ? LockWait::Locked : LockWait::Failed;
}

}  // namespace velmor
