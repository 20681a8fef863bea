// Fuzzes how velmor-scan reads what clamd sends and its configuration file.
// What must hold for any bytes: a reply is clean only in the shape
// "SUBJECT: OK", a finding always names a signature, and nothing is lost or
// made up when replies are taken out of the received bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "scan/scan.h"

namespace velmor::scan {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace
}  // namespace velmor::scan

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace velmor::scan;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string buffer = bytes;
  std::string line;
  size_t taken = 0;
  while (TakeReply(&buffer, &line)) {
    taken += line.size() + 1;
    for (bool session : {true, false}) {
      const Reply r = ParseReply(line, session);
      switch (r.kind) {
        case Reply::Kind::Ok:
          Require(EndsWith(line, ": OK") && !r.subject.empty(), "clean only as SUBJECT: OK");
          break;
        case Reply::Kind::Found:
          Require(EndsWith(line, " FOUND") && !r.text.empty(), "a finding names a signature");
          Require(r.text.find(' ') == std::string::npos, "a signature holds no blank");
          break;
        case Reply::Kind::Error:
          Require(EndsWith(line, " ERROR"), "an error ends with ERROR");
          break;
        case Reply::Kind::Pong:
          Require(EndsWith(line, "PONG"), "PONG is PONG");
          break;
        case Reply::Kind::Garbage:
          Require(r.text == line, "garbage is kept whole for the message");
          break;
      }
      Require(!session || r.kind == Reply::Kind::Garbage || r.id > 0, "a session reply has its request number");
    }
  }
  Require(taken + buffer.size() == bytes.size(), "replies plus the rest are the bytes received");
  const ClamdConf conf = ParseClamdConf(bytes, "fuzz.conf");
  for (const auto& [key, value] : conf.lines) {
    Require(!key.empty(), "a key is never empty");
    (void)ConfBytes(value);
    (void)ConfBool(value);
  }
  return 0;
}
