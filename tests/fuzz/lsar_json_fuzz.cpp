// Fuzzes the reading of lsar's JSON listing (what a tool printed about an
// upload's archive): nothing aborts, at most the lines asked for come back,
// each with the listing's seven columns, and they read back as a listing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "unpack/listing.h"

namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::unpack;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  std::string why;
  const std::string lines = LsarListing(json, "LZH", 8, &why);
  Require(why.empty() || lines.empty(), "lines beside a reason");
  std::istringstream in(lines);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    int tabs = 0;
    for (char c : line) tabs += c == '\t';
    Require(tabs == 6, "a line without its seven columns");
  }
  Require(count <= 8, "more lines than asked for");
  ParseListing(lines, nullptr);
  return 0;
}
