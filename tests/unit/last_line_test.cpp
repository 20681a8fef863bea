#include "host/last_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

// What a child wrote, in the pieces a pipe may deliver it in.
TEST(LastLineKeeper, Table) {
  const struct {
    std::vector<std::string> pieces;
    const char* last;
  } cases[] = {
      {{}, ""},
      {{"one\ntwo\n"}, "two"},
      {{"one\ntwo"}, "two"},            // the last line without its line end
      {{"one\nt", "w", "o\n"}, "two"},  // split anywhere
      {{"reason\n\n  \n"}, "reason"},   // blank lines say nothing
      {{"reason\r\n"}, "reason"},       // CR LF
      {{"a\tb\x01"
        "c\n"},
       "a\tb\x01"
       "c"},  // control characters stay (the log shows them as ?)
      {{"\n"}, ""},
  };
  for (const auto& c : cases) {
    LastLineKeeper keeper;
    for (const std::string& p : c.pieces) keeper.Feed(p.data(), p.size());
    EXPECT_EQ(keeper.Last(), c.last) << (c.pieces.empty() ? "" : c.pieces[0]);
  }
}

// However much a line holds, only the first LIMIT bytes are kept.
TEST(LastLineKeeper, LongLinesAreBounded) {
  LastLineKeeper keeper(8);
  const std::string big(1000000, 'x');
  keeper.Feed(big.data(), big.size());
  EXPECT_EQ(keeper.Last(), "xxxxxxxx...");
  keeper.Feed("\nshort\n", 7);
  EXPECT_EQ(keeper.Last(), "short");
  keeper.Feed(big.data(), big.size());
  keeper.Feed("\n", 1);
  EXPECT_EQ(keeper.Last(), "xxxxxxxx...");
}

}  // namespace
}  // namespace velmor
