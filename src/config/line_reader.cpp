#include "config/line_reader.h"

#include <algorithm>

namespace velmor {

namespace {

constexpr char kCtrlZ = 0x1a;

// A carriage return (never part of a line), a line feed or a Ctrl-Z.
bool EndsOrSkipped(char c) { return c == '\r' || c == '\n' || c == kCtrlZ; }

}  // namespace

bool ConfigLineReader::Next(ConfigLine* line) {
  line->text.clear();
  line->hadLineFeed = false;
  line->ctrlZAtStart = false;
  line->number = number_;
  // Carriage returns are no part of any line, not even of its start.
  while (pos_ < bytes_.size() && bytes_[pos_] == '\r') ++pos_;
  if (pos_ >= bytes_.size()) return false;
  if (bytes_[pos_] == kCtrlZ) {
    ++pos_;
    line->ctrlZAtStart = true;
    return true;
  }
  size_t counted = 0;
  const size_t size = bytes_.size();
  while (pos_ < size && counted < kPieceBytes) {
    // Ordinary bytes go into the text a run at a time, up to what the piece
    // still holds.
    const size_t limit = std::min(size, pos_ + (kPieceBytes - counted));
    size_t end = pos_;
    while (end < limit && !EndsOrSkipped(bytes_[end])) ++end;
    line->text.append(bytes_, pos_, end - pos_);
    counted += end - pos_;
    pos_ = end;
    if (pos_ == limit) continue;  // the bytes or the piece ran out
    const char c = bytes_[pos_++];
    if (c == '\r') continue;
    if (c == kCtrlZ) return true;  // ends this line; what follows starts a further one
    ++counted;
    ++number_;
    line->hadLineFeed = true;
    return true;
  }
  return true;
}

}  // namespace velmor
