/*
 * Builds the text of error messages and writes it to standard error. Failures keeps the first
 * message and a count, so a command that fails on many files still makes a single report through
 * ReportError.
 */
#include "cmd/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor::cmd {

std::string ShowName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : name) {
    // Unsigned, so bytes from 0x80 up are not taken for control characters and pass unchanged;
    // 0x1b becomes \x1b.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string ErrorText(int error) { return std::strerror(error); }

void ReportError(const std::string& text) {
  const std::string line = "velmor-cmd: " + text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    // write may take only part of the line, so the loop goes on from the first unwritten byte.
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    done += static_cast<size_t>(n);
  }
}

void Failures::Add(std::string message) {
  if (count_ == 0) first_ = std::move(message);
  ++count_;
}

int Failures::Finish() const {
  if (count_ == 0) return 0;
  std::string line = first_;
  // The first message is already in the line, so three failures end in "(and 2 more)".
  if (count_ > 1) line += " (and " + std::to_string(count_ - 1) + " more)";
  ReportError(line);
  return 1;
}

}  // namespace velmor::cmd
