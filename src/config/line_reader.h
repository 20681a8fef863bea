// Splits the bytes of the configuration file into the lines the reader
// handles: carriage returns dropped, Ctrl-Z ending a line, and pieces of at
// most 255 bytes with the line feed counted.
#pragma once

#include <string>

namespace velmor {

struct ConfigLine {
  std::string text;  // without its line feed
  bool hadLineFeed = false;
  bool ctrlZAtStart = false;  // a Ctrl-Z stood where this line would begin
  int number = 0;             // the file's line (counted by line feeds) this piece starts in
};

class ConfigLineReader {
 public:
  explicit ConfigLineReader(const std::string& bytes) : bytes_(bytes) {}
  // False at the end of the bytes.
  bool Next(ConfigLine* line);

  static constexpr size_t kPieceBytes = 255;

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
  int number_ = 1;
};

}  // namespace velmor
