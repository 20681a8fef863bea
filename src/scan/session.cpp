// A session with clamd over its socket: IDSESSION, then one command for
// each file (SCAN by path, FILDES with the open file passed along, or
// INSTREAM with its contents), every reply read as it comes (the daemon
// answers in the order it finishes, each reply with its request number),
// and END. The socket is non-blocking and every wait is bounded by time.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scan/scan.h"

namespace velmor::scan {
namespace {

// Requests sent and not yet answered at most: enough to keep the daemon's
// threads busy, few enough that no daemon queue or passed descriptor piles up.
constexpr size_t kInFlight = 8;
constexpr size_t kChunk = 64 * 1024;
// A reply longer than this without its end is no reply of clamd's.
constexpr size_t kLongestReply = 1024 * 1024;

std::string Errno(int error) { return std::strerror(error); }

// Shows a reply in a message: control characters as "?", cut at 200 bytes.
std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text.substr(0, 200)) shown += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  if (text.size() > 200) shown += "...";
  return shown;
}

bool WaitFor(int fd, short events, int timeoutMs, short* revents) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *revents = p.revents;
    return true;
  }
}

// Finishes a non-blocking connect within the time.
bool Connected(int fd, const sockaddr* address, socklen_t length, int timeoutMs, std::string* error) {
  if (connect(fd, address, length) == 0) return true;
  if (errno != EINPROGRESS) {
    *error = Errno(errno);
    return false;
  }
  short revents = 0;
  if (!WaitFor(fd, POLLOUT, timeoutMs, &revents)) {
    *error = "no connection within " + std::to_string(timeoutMs / 1000) + " s";
    return false;
  }
  int soError = 0;
  socklen_t size = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &size) != 0 || soError != 0) {
    *error = Errno(soError != 0 ? soError : errno);
    return false;
  }
  return true;
}

int ConnectTo(const Endpoint& endpoint, int timeoutMs, std::string* error) {
  if (endpoint.local) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (endpoint.socketPath.size() >= sizeof address.sun_path) {
      *error = "the socket's path is longer than a local socket's name can be";
      return -1;
    }
    std::memcpy(address.sun_path, endpoint.socketPath.c_str(), endpoint.socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *error = Errno(errno);
      return -1;
    }
    if (Connected(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address, timeoutMs, error)) return fd;
    close(fd);
    return -1;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found); rc != 0) {
    *error = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *error = Errno(errno);
      continue;
    }
    if (Connected(fd, a->ai_addr, a->ai_addrlen, timeoutMs, error)) break;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Bytes on their way to the daemon; a descriptor to pass travels with the
// first of them.
struct Outgoing {
  std::string bytes;
  size_t sent = 0;
  int passFd = -1;
};

class Session {
 public:
  Session(Connection* connection, const SessionOptions& options, const std::vector<Target>& files,
          std::vector<FileResult>* results)
      : c_(connection), o_(options), files_(files), results_(results) {
    results_->assign(files.size(), FileResult{});
    firstId_ = c_->nextId;
  }
  ~Session() {
    CloseFile(&out_.passFd);
    CloseFile(&streamFd_);
  }

  bool Run(std::string* error) {
    while (answered_ + unsent_ < files_.size()) {
      Produce();
      const bool writing = out_.sent < out_.bytes.size();
      short revents = 0;
      if (!WaitFor(c_->fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), o_.ioTimeoutMs, &revents)) {
        *error = "clamd did not answer within " + std::to_string(o_.ioTimeoutMs / 1000) + " s";
        return false;
      }
      if ((revents & (POLLIN | POLLHUP | POLLERR)) && !Receive(error)) return false;
      if ((revents & POLLOUT) && !Send(error)) return false;
    }
    return true;
  }

 private:
  static void CloseFile(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }

  // Fills the outgoing bytes with the next piece of work, if they are empty.
  void Produce() {
    if (out_.sent < out_.bytes.size()) return;
    out_ = Outgoing{};
    if (streamFd_ >= 0) {
      ProduceChunk();
      return;
    }
    while (next_ < files_.size() && next_ - answered_ - unsent_ < kInFlight) {
      const size_t i = next_++;
      const Target& file = files_[i];
      if (o_.method == Method::Path) {
        Issue(i, "zSCAN " + file.path + '\0');
        return;
      }
      const int fd = open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd < 0) {
        (*results_)[i].failure = "cannot open " + file.name + ": " + Errno(errno);
        ++unsent_;
        continue;
      }
      if (o_.method == Method::Fildes) {
        // The command and one byte more in one message, the file with them.
        Issue(i, std::string("zFILDES\0\0", 9));
        out_.passFd = fd;
        return;
      }
      Issue(i, std::string("zINSTREAM\0", 10));
      streamFd_ = fd;
      streamFile_ = i;
      streamed_ = 0;
      return;
    }
  }

  void Issue(size_t file, std::string bytes) {
    out_.bytes = std::move(bytes);
    ids_.push_back(file);
    ++c_->nextId;
  }

  // The next chunk of the file being streamed: its length in four bytes,
  // most significant first, then the bytes; a chunk of length 0 ends it.
  void ProduceChunk() {
    std::string chunk(4 + kChunk, '\0');
    ssize_t n = 0;
    do {
      n = read(streamFd_, chunk.data() + 4, kChunk);
    } while (n < 0 && errno == EINTR);
    FileResult& result = (*results_)[streamFile_];
    if (n < 0) {
      result.failure = "cannot read " + files_[streamFile_].name + ": " + Errno(errno);
      n = 0;
    } else if (streamed_ + static_cast<std::uint64_t>(n) > o_.streamMax) {
      // Grown since it was measured: clamd would see only its start.
      result.failure = files_[streamFile_].name + " is longer than StreamMaxLength (" + std::to_string(o_.streamMax) +
                       " bytes) of " + o_.confPath;
      n = 0;
    }
    const auto length = static_cast<std::uint32_t>(n);
    chunk[0] = static_cast<char>(length >> 24);
    chunk[1] = static_cast<char>(length >> 16);
    chunk[2] = static_cast<char>(length >> 8);
    chunk[3] = static_cast<char>(length);
    chunk.resize(4 + static_cast<size_t>(n));
    streamed_ += static_cast<std::uint64_t>(n);
    out_.bytes = std::move(chunk);
    if (n == 0) CloseFile(&streamFd_);
  }

  bool Send(std::string* error) {
    const char* data = out_.bytes.data() + out_.sent;
    const size_t size = out_.bytes.size() - out_.sent;
    ssize_t n;
    if (out_.passFd >= 0) {
      iovec iov{const_cast<char*>(data), size};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &iov;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &out_.passFd, sizeof(int));
      n = sendmsg(c_->fd, &message, MSG_NOSIGNAL);
      if (n > 0) CloseFile(&out_.passFd);
    } else {
      n = send(c_->fd, data, size, MSG_NOSIGNAL);
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
      *error = "clamd closed the connection while " +
               std::string(o_.method == Method::Stream ? "a file was streamed to it" : "commands were sent") + " (" +
               Errno(errno) + ")";
      return false;
    }
    out_.sent += static_cast<size_t>(n);
    return true;
  }

  bool Receive(std::string* error) {
    char buffer[16384];
    ssize_t n;
    do {
      n = recv(c_->fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      const size_t open = files_.size() - answered_ - unsent_;
      *error = "clamd closed the connection before it answered for " + std::to_string(open) + " file" +
               (open == 1 ? "" : "s") + (n < 0 ? " (" + Errno(errno) + ")" : "");
      return false;
    }
    in_.append(buffer, static_cast<size_t>(n));
    std::string line;
    while (TakeReply(&in_, &line)) {
      if (!Take(line, error)) return false;
    }
    if (in_.size() > kLongestReply) {
      *error = "clamd answered something unexpected: '" + Shown(in_) + "'";
      return false;
    }
    return true;
  }

  bool Take(const std::string& line, std::string* error) {
    Reply reply = ParseReply(line, true);
    const bool known = reply.id >= firstId_ && reply.id - firstId_ < ids_.size();
    if (reply.kind == Reply::Kind::Garbage || reply.kind == Reply::Kind::Pong || !known) {
      *error = "clamd answered something unexpected: '" + Shown(line) + "'";
      return false;
    }
    const size_t file = ids_[reply.id - firstId_];
    // An error names no subject of its own and fails the file anyway; a
    // verdict counts only for what it was asked about.
    if (reply.kind != Reply::Kind::Error && !AnswersFor(o_.method, files_[file].path, reply.subject)) {
      *error = "clamd answered for something it was not asked about: '" + Shown(line) + "'";
      return false;
    }
    FileResult& result = (*results_)[file];
    if (result.answered) {
      *error = "clamd answered twice for one file: '" + Shown(line) + "'";
      return false;
    }
    result.reply = std::move(reply);
    result.answered = true;
    ++answered_;
    return true;
  }

  Connection* c_;
  const SessionOptions& o_;
  const std::vector<Target>& files_;
  std::vector<FileResult>* results_;
  std::uint64_t firstId_ = 0;
  std::vector<size_t> ids_;  // the file of each request, from firstId_ on
  size_t next_ = 0;          // the next file to issue
  size_t answered_ = 0;
  size_t unsent_ = 0;  // files that could not be issued
  Outgoing out_;
  int streamFd_ = -1;
  size_t streamFile_ = 0;
  std::uint64_t streamed_ = 0;
  std::string in_;
};

}  // namespace

Connection::~Connection() {
  if (fd >= 0) {
    // Ends the session politely; the daemon copes with a plain close too.
    send(fd, "zEND", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
  }
}

bool OpenSession(const Endpoint& endpoint, const SessionOptions& options, Connection* connection, std::string* error) {
  std::string why;
  connection->fd = ConnectTo(endpoint, options.connectTimeoutMs, &why);
  if (connection->fd < 0) {
    *error = "clamd does not answer on " + endpoint.Describe() + ": " + why;
    return false;
  }
  static const char kStart[] = "zIDSESSION\0zPING";
  const std::string start(kStart, sizeof kStart);
  size_t sent = 0;
  std::string in;
  std::string line;
  while (!TakeReply(&in, &line)) {
    short revents = 0;
    const short events = static_cast<short>(POLLIN | (sent < start.size() ? POLLOUT : 0));
    if (!WaitFor(connection->fd, events, options.connectTimeoutMs, &revents)) {
      *error = "clamd does not answer on " + endpoint.Describe() + ": no PONG within " +
               std::to_string(options.connectTimeoutMs / 1000) + " s";
      return false;
    }
    if (revents & POLLOUT) {
      const ssize_t n = send(connection->fd, start.data() + sent, start.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = recv(connection->fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        *error = "clamd does not answer on " + endpoint.Describe() + ": it closed the connection";
        return false;
      }
      if (n > 0) in.append(buffer, static_cast<size_t>(n));
      if (in.size() > kLongestReply) break;
    }
  }
  const Reply reply = ParseReply(line, true);
  if (reply.kind != Reply::Kind::Pong || reply.id != 1) {
    *error = "clamd does not answer on " + endpoint.Describe() + " as clamd does: '" + Shown(line) + "'";
    return false;
  }
  connection->nextId = 2;
  return true;
}

bool ScanFiles(Connection* connection, const SessionOptions& options, const std::vector<Target>& files,
               std::vector<FileResult>* results, std::string* error) {
  Session session(connection, options, files, results);
  return session.Run(error);
}

}  // namespace velmor::scan
