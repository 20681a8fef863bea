// The last line a child program writes on standard error: the reason an
// unpacker or the scanner gives, which the log repeats. Everything the child
// writes passes on unchanged; only the last line is kept, and only so much
// of it, so that a child that writes without end costs no memory.
#pragma once

#include <cstddef>
#include <string>

namespace velmor {

// A longer line keeps its first kLastLineLimit bytes and ends in "...".
inline constexpr size_t kLastLineLimit = 8192;

class LastLineKeeper {
 public:
  explicit LastLineKeeper(size_t limit = kLastLineLimit) : limit_(limit) {}

  // Takes the next bytes the child wrote.
  void Feed(const char* data, size_t size);
  // The last line that holds more than blanks, without its line end (a
  // last line without a line end counts too); "" when there was none.
  std::string Last() const;

 private:
  void EndLine();

  size_t limit_;
  std::string current_;  // the line being written, at most limit_ bytes
  bool cut_ = false;     // current_ lost bytes beyond the limit
  std::string last_;     // the last complete line that holds something
};

}  // namespace velmor
