#include "run/words.h"

#include <gtest/gtest.h>

#include "run/wildcard.h"

namespace velmor {
namespace {

TEST(SplitWords, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"-x -o -j", {"-x", "-o", "-j"}},
      {"e /o ", {"e", "/o"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"/up/my \"\"best\"\".zip\" x", {"/up/my \"best\".zip", "x"}},
      {"\"unterminated run", {"unterminated run"}},
      {"\"\"", {""}},
      {"a&b|c", {"a&b|c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWordTexts(c.text), c.words) << c.text;
}

TEST(SplitWords, QuotedFlags) {
  const auto words = SplitWords("*.* \"*.*\" >\"out file\"");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_FALSE(words[0].quoted);
  EXPECT_TRUE(words[1].quoted);
  EXPECT_FALSE(words[1].startsUnquoted);
  EXPECT_TRUE(words[2].quoted);
  EXPECT_TRUE(words[2].startsUnquoted);
  EXPECT_EQ(words[2].text, ">out file");
}

TEST(QuoteWord, RoundTripsThroughSplitting) {
  for (const std::string value : {"/up/my \"best\".zip", "a", "", "\"", "x\"\"y", "a b\tc", "&|<>%$"}) {
    const auto words = SplitWordTexts("copy " + QuoteWord(value) + " dest");
    ASSERT_EQ(words.size(), 3u) << value;
    EXPECT_EQ(words[1], value);
  }
  EXPECT_EQ(QuoteWord("/up/my \"best\".zip"), "\"/up/my \"\"best\"\".zip\"");
}

TEST(WildcardMatch, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "FILE.ZIP", true},
      {"*.*", "noext", true},
      {"*.*", ".hidden", true},
      {"*.ZIP", "A.ZIP", true},
      {"*.ZIP", "A.ZIPX", false},
      {"?.ZIP", "AB.ZIP", false},
      {"A*", "ABC", true},
      {"A*.*", "A", true},
      {"*.txt", "a.TXT", false},
      {"F?LE.*", "FILE", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(SplitPattern, Parts) {
  EXPECT_EQ(SplitPattern("/t/*.*", '/').dir, "/t");
  EXPECT_EQ(SplitPattern("/t/*.*", '/').last, "*.*");
  EXPECT_EQ(SplitPattern("/x", '/').dir, "/");
  EXPECT_EQ(SplitPattern("x", '/').dir, "");
  EXPECT_EQ(SplitPattern("\\w\\t\\*.*", '\\').dir, "\\w\\t");
}

}  // namespace
}  // namespace velmor
