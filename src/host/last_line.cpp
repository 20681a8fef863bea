/*
 * Keeps only the newest line worth repeating: Feed gathers bytes in current_, EndLine moves them
 * to last_ unless blank, and Last prefers an unfinished line over last_.
 */
#include "host/last_line.h"

namespace velmor {

namespace {

bool HoldsSomething(const std::string& line) { return line.find_first_not_of(" \t\r\f\v") != std::string::npos; }

}  // namespace

void LastLineKeeper::Feed(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n') {
      EndLine();
    } else if (current_.size() < limit_) {
      current_ += c;
    } else {
      // With a limit of 4, "abcdef" keeps "abcd" and is later given as "abcd...".
      cut_ = true;
    }
  }
}

void LastLineKeeper::EndLine() {
  if (!current_.empty() && current_.back() == '\r') current_.pop_back();
  if (HoldsSomething(current_)) {
    last_ = current_;
    if (cut_) last_ += "...";
  }
  current_.clear();
  cut_ = false;
}

std::string LastLineKeeper::Last() const {
  if (!HoldsSomething(current_)) return last_;
  std::string line = current_;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return cut_ ? line + "..." : line;
}

}  // namespace velmor
