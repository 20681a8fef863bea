/*
 * Tests how a command line is cut into words, how a value is quoted so that it comes back as one
 * word, and how wildcard patterns are split and matched. The quoting tests run their result
 * through the splitter, so the two sides must agree on the quote rules.
 */
#include "host/words.h"

#include <gtest/gtest.h>

#include "host/wildcard.h"

namespace velmor {
namespace {

// Blanks and tabs separate words only outside quotes, and a quoted run joins what touches it: a"b
// c"d is the one word "ab cd". Inside a run, two quote marks stand for one; by themselves they
// make an empty word. A run left open reaches to the end of the text.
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

// The third word is quoted in part: its > stands before the quote, so startsUnquoted holds
// although quoted does too.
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

TEST(SplitWords, UnquotedTail) {
  const auto words = SplitWords("/t/*.* \"/t d\"/*.* \"/t/*.*\" a\"b\"\"c\" \"open");
  ASSERT_EQ(words.size(), 5u);
  EXPECT_EQ(words[0].unquotedTailLength, 6u);
  EXPECT_EQ(words[1].text, "/t d/*.*");
  EXPECT_EQ(words[1].unquotedTailLength, 4u);
  EXPECT_EQ(words[2].unquotedTailLength, 0u);
  EXPECT_EQ(words[3].text, "ab\"c");
  EXPECT_EQ(words[3].unquotedTailLength, 0u);
  EXPECT_EQ(words[4].unquotedTailLength, 0u);
}

// Quoted only when the value would not stay one word as it stands, so that
// every command line with a plain directory keeps its text.
TEST(QuoteWordIfNeeded, Cases) {
  struct Case {
    const char* value;
    const char* word;
  } cases[] = {
      {"/srv/test", "/srv/test"},
      {"/srv/test dir", "\"/srv/test dir\""},
      {"/srv/tab\there", "\"/srv/tab\there\""},
      {"/srv/a\"b", "\"/srv/a\"\"b\""},
      {"<bad", "\"<bad\""},
      {">bad", "\">bad\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteWordIfNeeded(c.value), c.word) << c.value;
    // Sets the value between two plain words, so one that falls apart or disappears changes the
    // count of 3.
    const auto words = SplitWordTexts("DEL " + QuoteWordIfNeeded(c.value) + " /N");
    ASSERT_EQ(words.size(), 3u) << c.value;
    EXPECT_EQ(words[1], c.value);
  }
}

TEST(QuoteWord, RoundTripsThroughSplitting) {
  // Quote marks in the value must be doubled, or the splitter would take them as the end of the
  // run.
  for (const std::string value : {"/up/my \"best\".zip", "a", "", "\"", "x\"\"y", "a b\tc", "&|<>%$"}) {
    const auto words = SplitWordTexts("copy " + QuoteWord(value) + " dest");
    ASSERT_EQ(words.size(), 3u) << value;
    EXPECT_EQ(words[1], value);
  }
  EXPECT_EQ(QuoteWord("/up/my \"best\".zip"), "\"/up/my \"\"best\"\".zip\"");
}

// The pattern must cover the whole name and case counts. *.* also matches a name without a dot,
// and so does A*.* with "A". The last case offers many ways to place the stars before it fails.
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

// Cuts at the last separator. A name directly under the root keeps "/" as its directory, and a
// name without a separator has an empty one.
TEST(SplitPattern, Parts) {
  EXPECT_EQ(SplitPattern("/t/*.*", '/').dir, "/t");
  EXPECT_EQ(SplitPattern("/t/*.*", '/').last, "*.*");
  EXPECT_EQ(SplitPattern("/x", '/').dir, "/");
  EXPECT_EQ(SplitPattern("x", '/').dir, "");
  EXPECT_EQ(SplitPattern("\\w\\t\\*.*", '\\').dir, "\\w\\t");
}

}  // namespace
}  // namespace velmor
