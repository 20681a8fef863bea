// Fuzzes the cleaning of an archive's description with any bytes and checks
// what every description handed to the BBS must hold: at most 10 lines of
// at most 45 columns, each ending in CR LF, no control character and no
// ESC, no blank line at the end; nothing past 4 KiB counts, and a cleaned
// description cleans to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "report/description.h"

namespace velmor {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void CheckShape(const CleanDescriptionResult& r) {
  size_t lines = 0, start = 0;
  bool lastBlank = false;
  while (start < r.text.size()) {
    const size_t end = r.text.find("\r\n", start);
    Require(end != std::string::npos, "a line does not end in CR LF");
    const std::string line = r.text.substr(start, end - start);
    Require(line.size() <= kDescriptionMaxColumns, "a line is wider than 45 columns");
    for (char c : line) {
      const auto b = static_cast<unsigned char>(c);
      Require(b >= 0x20 && b != 0x7f, "a control character is left");
    }
    Require(line.empty() || line.back() != ' ', "a line ends in a blank");
    lastBlank = line.empty();
    ++lines;
    start = end + 2;
  }
  Require(lines == r.lines, "the line count is wrong");
  Require(lines <= kDescriptionMaxLines, "more than 10 lines");
  Require(!lastBlank, "a blank line at the end");
  Require(r.lines != 0 || r.text.empty(), "text without lines");
}

}  // namespace
}  // namespace velmor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CleanDescriptionResult r = CleanDescription(bytes);
  CheckShape(r);
  Require(CleanDescription(r.text).text == r.text, "a cleaned description changes when cleaned again");
  if (bytes.size() > kDescriptionReadLimit) {
    Require(CleanDescription(bytes.substr(0, kDescriptionReadLimit)).text == r.text, "bytes past 4 KiB counted");
  }
  return 0;
}
