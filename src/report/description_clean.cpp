// The cleaning of a description: bytes of an upload in, text for the
// callers' terminals out. Apart from the run, so that it is fuzzed alone.
#include <algorithm>
#include <vector>

#include "report/description.h"

namespace velmor {

namespace {

constexpr char kEsc = 0x1b;
constexpr char kCtrlZ = 0x1a;
constexpr char kAvatarCode = 0x16;    // ^V: an AVATAR command follows
constexpr char kAvatarRepeat = 0x19;  // ^Y CHAR COUNT
constexpr size_t kTabWidth = 8;

unsigned char Byte(std::string_view bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Where the escape sequence that starts with the ESC at I ends (one past
// it). A sequence cut off by the end of the bytes runs to their end; one
// that is not well formed ends before the byte that breaks it, which is
// then read as text or removed as a control character.
size_t SkipEscape(std::string_view bytes, size_t i) {
  size_t j = i + 1;
  if (j >= bytes.size()) return j;
  const unsigned char kind = Byte(bytes, j);
  if (kind == '[') {
    // Control sequence: parameter bytes, intermediate bytes, a final byte.
    ++j;
    while (j < bytes.size() && InRange(Byte(bytes, j), 0x30, 0x3f)) ++j;
    while (j < bytes.size() && InRange(Byte(bytes, j), 0x20, 0x2f)) ++j;
    if (j < bytes.size() && InRange(Byte(bytes, j), 0x40, 0x7e)) ++j;
    return j;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // A string (a window title, device control) up to BEL or ESC \; a line
    // end ends it here too, so that one broken string costs one line only.
    for (++j; j < bytes.size(); ++j) {
      const unsigned char c = Byte(bytes, j);
      if (c == 0x07) return j + 1;
      if (c == kEsc && j + 1 < bytes.size() && bytes[j + 1] == '\\') return j + 2;
      if (c == '\r' || c == '\n') return j;
    }
    return j;
  }
  if (InRange(kind, 0x20, 0x2f)) {
    // Intermediate bytes, then one final byte (character set choices).
    while (j < bytes.size() && InRange(Byte(bytes, j), 0x20, 0x2f)) ++j;
    if (j < bytes.size() && InRange(Byte(bytes, j), 0x30, 0x7e)) ++j;
    return j;
  }
  if (InRange(kind, 0x30, 0x7e)) return j + 1;  // ESC and one byte
  return j;
}

// Where the AVATAR command that starts with the ^V at I ends: ^V ^A takes
// an attribute byte, ^V ^H a row and a column, ^V ^B to ^V ^G nothing more.
size_t SkipAvatar(std::string_view bytes, size_t i) {
  size_t length = 1;
  if (i + 1 < bytes.size()) {
    const unsigned char command = Byte(bytes, i + 1);
    if (command == 0x01) {
      length = 3;
    } else if (command == 0x08) {
      length = 4;
    } else if (InRange(command, 0x02, 0x07)) {
      length = 2;
    }
  }
  return std::min(bytes.size(), i + length);
}

// The lines of a description as they are built.
class Lines {
 public:
  bool Full() const { return lines_.size() >= kDescriptionMaxLines; }
  void Add(char c) {
    if (current_.size() < kDescriptionMaxColumns) current_ += c;
  }
  void Tab() {
    const size_t blanks = kTabWidth - current_.size() % kTabWidth;
    for (size_t n = 0; n < blanks; ++n) Add(' ');
  }
  void End() {
    const size_t kept = current_.find_last_not_of(' ');
    current_.resize(kept == std::string::npos ? 0 : kept + 1);
    lines_.push_back(current_);
    current_.clear();
  }
  CleanDescriptionResult Finish() {
    if (!current_.empty() && !Full()) End();
    while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    CleanDescriptionResult result;
    for (const std::string& line : lines_) result.text += line + "\r\n";
    result.lines = lines_.size();
    return result;
  }

 private:
  std::vector<std::string> lines_;
  std::string current_;
};

}  // namespace

CleanDescriptionResult CleanDescription(std::string_view bytes) {
  bytes = bytes.substr(0, kDescriptionReadLimit);
  Lines lines;
  size_t i = 0;
  while (i < bytes.size() && !lines.Full()) {
    const char c = bytes[i];
    if (c == kCtrlZ) break;
    if (c == '\r' || c == '\n') {
      lines.End();
      i += c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
    } else if (c == kEsc) {
      i = SkipEscape(bytes, i);
    } else if (c == kAvatarCode) {
      i = SkipAvatar(bytes, i);
    } else if (c == kAvatarRepeat) {
      // The character COUNT times, as the terminal would show it.
      if (i + 2 < bytes.size() && Byte(bytes, i + 1) >= 0x20 && Byte(bytes, i + 1) != 0x7f) {
        for (unsigned n = 0; n < Byte(bytes, i + 2); ++n) lines.Add(bytes[i + 1]);
      }
      i = std::min(bytes.size(), i + 3);
    } else if (c == '\t') {
      lines.Tab();
      ++i;
    } else {
      // Code page 437 shows every byte from 0x20 on but DEL as a character.
      if (Byte(bytes, i) >= 0x20 && Byte(bytes, i) != 0x7f) lines.Add(c);
      ++i;
    }
  }
  return lines.Finish();
}

}  // namespace velmor
