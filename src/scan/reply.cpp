// The daemon's replies and its configuration file: text that comes from
// outside VELMOR, parsed strictly so that nothing unexpected reads as clean.
#include <charconv>
#include <fstream>
#include <sstream>

#include "scan/scan.h"

namespace velmor::scan {
namespace {

// The size test comes first because the subtraction is unsigned: for a text shorter than end it
// would wrap, and substr would throw.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Kind keeps its default, Garbage, and id stays 0, even when a valid request number was read
// before the parse failed.
Reply Garbage(std::string_view line) {
  Reply r;
  r.text = std::string(line);
  return r;
}

// The carriage return counts as blank, so configuration lines ending in CR LF give the same values
// as lines ending in LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Reply ParseReply(std::string_view line, bool session) {
  const std::string_view whole = line;
  std::uint64_t id = 0;
  if (session) {
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), id);
    const size_t digits = static_cast<size_t>(end - line.data());
    // from_chars takes no sign or leading space and reports a number that overflows. Numbers start
    // at 1, so 0 is refused. For "2: /dir/FILE: OK", digits is 1 and three characters are dropped,
    // leaving "/dir/FILE: OK".
    if (ec != std::errc() || digits == 0 || id == 0 || line.substr(digits, 2) != ": ") return Garbage(whole);
    line.remove_prefix(digits + 2);
  }
  Reply r;
  r.id = id;
  if (line == "PONG") {
    r.kind = Reply::Kind::Pong;
    return r;
  }
  // Tested before the split at a colon, since an error may have no subject; subject then stays
  // empty and any path remains in text.
  if (EndsWith(line, " ERROR")) {
    // "PATH: MESSAGE ERROR", or a message alone ("INSTREAM size limit exceeded. ERROR").
    r.kind = Reply::Kind::Error;
    r.text = std::string(line.substr(0, line.size() - 6));
    return r;
  }
  // The last ": " separates, because a path may contain one itself: "/d/a: b: OK" has the subject
  // "/d/a: b".
  const size_t colon = line.rfind(": ");
  if (colon == std::string_view::npos || colon == 0) return Garbage(whole);
  const std::string_view subject = line.substr(0, colon);
  const std::string_view rest = line.substr(colon + 2);
  if (rest == "OK") {
    r.kind = Reply::Kind::Ok;
  } else if (EndsWith(rest, " FOUND") && rest.size() > 6) {
    r.kind = Reply::Kind::Found;
    r.text = std::string(rest.substr(0, rest.size() - 6));
    // A signature is a single word here; a blank in it makes the whole line Garbage instead of a
    // finding.
    if (r.text.find_first_of(" \t") != std::string::npos || r.text.empty()) return Garbage(whole);
  } else {
    return Garbage(whole);
  }
  r.subject = std::string(subject);
  return r;
}

// ParseReply accepts any non-empty subject, so an Ok says nothing about a given file until this
// comparison holds.
bool AnswersFor(Method method, const std::string& sentPath, const std::string& subject) {
  switch (method) {
    case Method::Path:
      return subject == sentPath;
    case Method::Fildes:
      // More than four characters means at least one digit between the brackets. In "fd[12]" the
      // first non-digit from index 3 is at 5, the closing bracket; "fd[1x]" stops at 4 and fails.
      return subject.size() > 4 && subject.compare(0, 3, "fd[") == 0 && subject.back() == ']' &&
             subject.find_first_not_of("0123456789", 3) == subject.size() - 1;
    case Method::Stream:
      return subject == "stream";
  }
  return false;
}

bool TakeReply(std::string* buffer, std::string* reply) {
  const size_t end = buffer->find('\0');
  if (end == std::string::npos) return false;
  reply->assign(*buffer, 0, end);
  // The terminator goes too, while bytes after it stay for the next call. An incomplete reply
  // leaves both strings untouched.
  buffer->erase(0, end + 1);
  return true;
}

// Splits like ParseReply but allows blanks in the signature. The outputs are written only on
// success.
bool ParseFoundLine(std::string_view line, std::string* path, std::string* signature) {
  if (!EndsWith(line, " FOUND")) return false;
  line.remove_suffix(6);
  const size_t colon = line.rfind(": ");
  if (colon == std::string_view::npos || colon == 0 || colon + 2 >= line.size()) return false;
  *path = std::string(line.substr(0, colon));
  *signature = std::string(line.substr(colon + 2));
  return true;
}

// --- Configuration ----------------------------------------------------------

std::optional<std::string> ClamdConf::Get(std::string_view key) const {
  for (const auto& [k, v] : lines) {
    if (k == key) return v;
  }
  return std::nullopt;
}

ClamdConf ParseClamdConf(std::string_view text, std::string path) {
  ClamdConf conf;
  conf.path = std::move(path);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a newline end is npos, and substr takes the rest, so an unterminated last line still
    // counts.
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    size_t blank = 0;
    while (blank < line.size() && !IsBlank(line[blank])) ++blank;
    // A key standing alone gets an empty value, which Get returns as set. A '#' after the key
    // remains part of the value.
    conf.lines.emplace_back(std::string(line.substr(0, blank)), std::string(Trim(line.substr(blank))));
  }
  return conf;
}

bool ReadClamdConf(const std::string& path, ClamdConf* conf, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the clamd configuration " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  *conf = ParseClamdConf(text.str(), path);
  return true;
}

std::optional<std::uint64_t> ConfNumber(std::string_view value) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // All of value must be consumed: "12x" gives none, as do an empty value and a number beyond 64
  // bits.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return n;
}

std::optional<std::uint64_t> ConfBytes(std::string_view value) {
  std::uint64_t unit = 1;
  if (!value.empty() && (value.back() == 'k' || value.back() == 'K')) unit = 1024;
  if (!value.empty() && (value.back() == 'm' || value.back() == 'M')) unit = 1024 * 1024;
  if (unit != 1) value.remove_suffix(1);
  const auto n = ConfNumber(value);
  // Dividing the maximum checks for overflow before multiplying. "100M" becomes 100 * 1048576 =
  // 104857600; a lone "K" leaves no digits and gives none.
  if (!n || *n > UINT64_MAX / unit) return std::nullopt;
  return *n * unit;
}

// Case matters: "Yes" gives none, which callers must keep apart from false.
std::optional<bool> ConfBool(std::string_view value) {
  for (const char* yes : {"yes", "true", "on", "1"}) {
    if (value == yes) return true;
  }
  for (const char* no : {"no", "false", "off", "0"}) {
    if (value == no) return false;
  }
  return std::nullopt;
}

std::string Endpoint::Describe() const {
  if (local) return socketPath;
  return host + " port " + port;
}

bool EndpointOf(const ClamdConf& conf, Endpoint* endpoint, std::string* error) {
  // A LocalSocket line without a value is passed over in favour of TCPSocket.
  if (const auto socket = conf.Get("LocalSocket"); socket && !socket->empty()) {
    endpoint->local = true;
    endpoint->socketPath = *socket;
    return true;
  }
  const auto port = conf.Get("TCPSocket");
  // The port must be all digits but is kept as text.
  if (!port || !ConfNumber(*port)) {
    *error = conf.path + " names no LocalSocket and no TCPSocket: where does clamd listen?";
    return false;
  }
  endpoint->local = false;
  endpoint->port = *port;
  endpoint->host = conf.Get("TCPAddr").value_or("127.0.0.1");
  return true;
}

bool SameEndpoint(const Endpoint& a, const Endpoint& b) {
  if (a.local != b.local) return false;
  if (a.local) return a.socketPath == b.socketPath;
  return a.port == b.port && a.host == b.host;
}

}  // namespace velmor::scan
