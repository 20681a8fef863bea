#include "config/line_reader.h"

namespace velmor {

namespace {
constexpr char kCtrlZ = 0x1a;
}

bool ConfigLineReader::Next(ConfigLine* line) {
  line->text.clear();
  line->hadLineFeed = false;
  line->ctrlZAtStart = false;
  // Carriage returns are no part of any line, not even of its start.
  while (pos_ < bytes_.size() && bytes_[pos_] == '\r') ++pos_;
  if (pos_ >= bytes_.size()) return false;
  if (bytes_[pos_] == kCtrlZ) {
    ++pos_;
    line->ctrlZAtStart = true;
    return true;
  }
  size_t counted = 0;
  while (pos_ < bytes_.size() && counted < kPieceBytes) {
    const char c = bytes_[pos_];
    if (c == '\r') {
      ++pos_;
      continue;
    }
    if (c == kCtrlZ) {
      ++pos_;  // ends this line; what follows starts a further one
      return true;
    }
    ++pos_;
    ++counted;
    if (c == '\n') {
      line->hadLineFeed = true;
      return true;
    }
    line->text += c;
  }
  return true;
}

}  // namespace velmor
