// Fuzzes how zip-comment judges the end of an uploaded ZIP before it sets a
// comment itself, and the banner lines it takes. What must hold for any
// bytes: a plain end is exactly one end record whose comment ends the file,
// and a comment taken in place has its lines joined by CR LF only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comment/comment_in_place.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace velmor::comment;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The whole input as a file, and its end as the window of a longer one.
  for (const size_t cut : {size_t{0}, size / 3}) {
    const std::string_view tail = bytes.substr(cut);
    std::uint64_t offset = 0;
    if (!FindPlainEndRecord(tail, size, &offset)) continue;
    Require(offset >= cut && offset + 22 <= size, "end record inside the file");
    const size_t at = static_cast<size_t>(offset) - cut;
    Require(tail.substr(at, 4) == std::string_view("PK\x05\x06", 4), "signature at the end record");
    Require(tail.find(std::string_view("PK\x05\x06", 4)) == at, "the only end record");
    const size_t commentLength =
        static_cast<unsigned char>(tail[at + 20]) | static_cast<size_t>(static_cast<unsigned char>(tail[at + 21])) << 8;
    Require(offset + 22 + commentLength == size, "the comment ends the file");
  }
  std::string comment;
  if (CommentZipStores(bytes, &comment)) {
    Require(comment.size() <= kMostInPlace, "comment within the bound");
    for (size_t i = comment.find('\n'); i != std::string::npos; i = comment.find('\n', i + 1)) {
      Require(i > 0 && comment[i - 1] == '\r', "line ends are CR LF");
    }
  }
  return 0;
}
