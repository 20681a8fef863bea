/*
 * Checks how BBS display files are decoded and drawn, as terminal text and as an HTML page. Whole
 * fixture files are compared with stored renderings, while tables of short byte strings pin down
 * single codes, malformed sequences and escaping. Other tests work on the decoded items or the
 * glyph table directly, so a failure there points below the two renderers. Small helpers cut a
 * rendering or an item list down to the part a test compares. The tests share only constants and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "view/render.h"

namespace velmor::view {
namespace {

using namespace std::string_literals;

// Binary mode keeps CR, LF and other bytes exactly as stored, which byte-for-byte comparison
// needs. A missing file records a failure but does not stop the test: the caller goes on with an
// empty string.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/view/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The golden verdicts, with the renderings spelled independently by
// tests/fixtures/view/make_fixtures.py.
struct Golden {
  // Base name shared by the input (.bbs) and its two expected renderings (.ansi and .html).
  const char* stem;
  // Used by the HTML test alone; it must match the title stored in the .html fixture, or the
  // whole-page comparison fails.
  const char* title;
};
const Golden kGoldens[] = {
    {"ok", "FILE_OK.BBS"}, {"unwanted", "FILE_BAD.BBS"}, {"found", "FILE_BAD.BBS"}, {"not_checked", "FILE_BAD.BBS"}};

TEST(ViewGolden, TerminalRenderingMatches) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.stem);
    EXPECT_EQ(RenderTerminal(ReadFixture(std::string(g.stem) + ".bbs")), ReadFixture(std::string(g.stem) + ".ansi"));
  }
}

TEST(ViewGolden, HtmlRenderingMatches) {
  for (const Golden& g : kGoldens) {
    SCOPED_TRACE(g.stem);
    EXPECT_EQ(RenderHtml(ReadFixture(std::string(g.stem) + ".bbs"), g.title),
              ReadFixture(std::string(g.stem) + ".html"));
  }
}

// Columns per screen line as the decoder counts them.
std::vector<int> LineColumns(const std::string& bytes) {
  // Starts with one open line, so empty input gives {0}, and a file that ends in a line end gives
  // a final 0 for the line after it.
  std::vector<int> columns(1, 0);
  for (const DisplayItem& item : DecodeDisplayFile(bytes)) {
    if (item.kind == ItemKind::kLineEnd) {
      columns.push_back(0);
    } else {
      columns.back() += item.columns;
    }
  }
  return columns;
}

TEST(ViewDecode, BoxLinesOfTheVerdictsAre78Columns) {
  const struct {
    const char* file;
    int boxLines;  // screen lines 1 to boxLines belong to the box
  } cases[] = {{"ok.bbs", 15}, {"unwanted.bbs", 9}, {"found.bbs", 9}, {"not_checked.bbs", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<int> columns = LineColumns(ReadFixture(c.file));
    // Must be an ASSERT, because the checks below index up to boxLines + 1. For ok.bbs that is
    // index 16, so at least 17 lines are needed.
    ASSERT_GT(columns.size(), static_cast<size_t>(c.boxLines + 1));
    EXPECT_EQ(columns[0], 0);
    for (int line = 1; line <= c.boxLines; ++line) EXPECT_EQ(columns[static_cast<size_t>(line)], 78) << line;
    EXPECT_EQ(columns[static_cast<size_t>(c.boxLines + 1)], 0);  // the empty line under the box
  }
}

struct TerminalCase {
  const char* name;
  // A std::string, since inputs may hold NUL bytes. A plain literal converts only up to its first
  // NUL, so such cases give a length or use the s suffix.
  std::string bytes;
  std::string expected;
};

// Light grey on black, the attribute before any code, and reverse video
// around a marked byte.
const std::string kGrey = "\x1b[37;40m";
// Expected at the end of each rendering, even that of an empty file.
const std::string kReset = "\x1b[0m";
// Code 27 ends reverse video only, so the colours stay in force and the expected text after a
// marked byte does not set them again.
std::string Marked(const std::string& picture) { return "\x1b[7m" + picture + "\x1b[27m"; }

// A sequence that is unknown or incomplete is not swallowed: its control bytes are marked one by
// one and its printable bytes appear as text. So 0x16 0x01 "A" gives two marks and a plain A.
TEST(ViewTerminal, BytesAndCodes) {
  // The attribute's low four bits are the foreground and the next three the background, in PC
  // colour order, which swaps red and blue compared with SGR. 0x4e is foreground 14 and background
  // 4, hence 93;41; 0x71 is foreground 1 on 7, hence 34;47. Literals are split before "A" because
  // a hex escape would otherwise take the A as another digit.
  const std::vector<TerminalCase> cases = {
      {"plain text", "AB", kGrey + "AB" + kReset},
      {"empty file", "", kReset},
      {"line feed alone needs no colour", "\n", "\n" + kReset},
      {"NUL", std::string(1, '\0'), kGrey + Marked("␀") + kReset},
      {"escape never reaches the terminal", "\x1b[31m", kGrey + Marked("␛") + "[31m" + kReset},
      {"carriage return", "A\r\n", kGrey + "A" + Marked("␍") + "\n" + kReset},
      {"tab", "\t", kGrey + Marked("␉") + kReset},
      {"bell", "\a", kGrey + Marked("␇") + kReset},
      {"delete", "\x7f", kGrey + Marked("␡") + kReset},
      {"lone 0x06", "\x06x", kGrey + Marked("␆") + "x" + kReset},
      {"BBS code", "\x06\x06", kGrey + "♠♠" + kReset},
      {"BBS code and a lone 0x06", "\x06\x06\x06", kGrey + "♠♠" + Marked("␆") + kReset},
      {"set attribute",
       "\x16\x01\x10\x8f"
       "A",
       "\x1b[97;40mA" + kReset},
      {"attribute byte that is ESC",
       "\x16\x01\x10\x1b"
       "A",
       "\x1b[96;44mA" + kReset},
      {"attribute yellow on red",
       "\x16\x01\x10\x4e"
       "A",
       "\x1b[93;41mA" + kReset},
      {"attribute blue on grey",
       "\x16\x01\x10\x71"
       "A",
       "\x1b[34;47mA" + kReset},
      {"blink is shown steady",
       "\x16\x01\x10\x80"
       "A",
       "\x1b[30;40mA" + kReset},
      {"same attribute twice",
       "\x16\x01\x10\x07"
       "A\x16\x01\x10\x07"
       "B",
       kGrey + "AB" + kReset},
      {"attribute with nothing shown", "\x16\x01\x10\x8f\n", "\n" + kReset},
      {"clear to end of line", "\x16\x07", kGrey + "\x1b[K" + kReset},
      {"set attribute cut short", "\x16\x01\x10", kGrey + Marked("␖") + Marked("␁") + Marked("␐") + kReset},
      {"set attribute without 0x10",
       "\x16\x01"
       "A",
       kGrey + Marked("␖") + Marked("␁") + "A" + kReset},
      {"unknown AVATAR command", "\x16\x02", kGrey + Marked("␖") + Marked("␂") + kReset},
      {"AVATAR lead at the end", "A\x16", kGrey + "A" + Marked("␖") + kReset},
      {"repeat", "\x19x\x03", kGrey + "xxx" + kReset},
      {"repeat of a code page 437 byte", "\x19\xcd\x02", kGrey + "══" + kReset},
      {"repeat zero times",
       "\x19x\x00"
       "A"s,
       kGrey + "A" + kReset},
      {"repeat of a control byte", "\x19\x1b\x02", kGrey + Marked("␙") + Marked("␛") + Marked("␂") + kReset},
      {"repeat cut short", "\x19x", kGrey + Marked("␙") + "x" + kReset},
      {"code page 437 high bytes", "\x80\xb0\xe1\xff", kGrey + "Ç░ß\u00a0" + kReset},
  };
  for (const TerminalCase& c : cases) {
    EXPECT_EQ(RenderTerminal(c.bytes), c.expected) << c.name;
  }
}

// TEXT without the SGR and clear sequences that the renderer writes itself.
std::string WithoutOwnSequences(const std::string& text) {
  std::string left;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    if (text.compare(i, 2, "\x1b[") == 0) {
      // With no parameters, as in the clear sequence, this stops at once on the final letter.
      end = text.find_first_not_of("0123456789;", i + 2);
      if (end != std::string::npos && (text[end] == 'm' || text[end] == 'K')) {
        i = end + 1;
        continue;
      }
    }
    // An escape that does not start a complete m or K sequence is kept, so the caller's check sees
    // it.
    left += text[i++];
  }
  return left;
}

// Whatever the file holds, the only control bytes in the rendering are line
// feeds and the escapes of our own sequences.
TEST(ViewTerminal, NoRawControlByteReachesTheTerminal) {
  // Puts each byte value after both lead bytes, 0x16 and 0x19. The first byte of the next round
  // also serves as the repeat count: "A" after 0x19 is followed by 0x42, so it is repeated 66
  // times. The last round has no count, which covers a repeat cut short.
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
    every += "\x16";
    every += static_cast<char>(b);
    every += "\x19";
    every += static_cast<char>(b);
  }
  for (char c : WithoutOwnSequences(RenderTerminal(every))) {
    // Where char is signed, the UTF-8 bytes of the glyphs would be negative and fail the
    // comparison with 0x20.
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE((u >= 0x20 && u != 0x7f) || u == '\n') << "raw byte " << static_cast<int>(u);
  }
}

TEST(ViewCp437, TableSpotChecks) {
  // 0x06 has its picture glyph here, the one drawn for the doubled BBS code, although the terminal
  // rendering marks a lone 0x06 as a control byte.
  const struct {
    std::uint8_t byte;
    const char* glyph;
  } cases[] = {{0x41, "A"}, {0x7e, "~"}, {0x06, "♠"}, {0x80, "Ç"}, {0x9b, "¢"},     {0x9d, "¥"}, {0xa8, "¿"},
               {0xb0, "░"}, {0xb3, "│"}, {0xb9, "╣"}, {0xba, "║"}, {0xbb, "╗"},     {0xbc, "╝"}, {0xc4, "─"},
               {0xc8, "╚"}, {0xc9, "╔"}, {0xcc, "╠"}, {0xcd, "═"}, {0xdb, "█"},     {0xe1, "ß"}, {0xe3, "π"},
               {0xf9, "∙"}, {0xfa, "·"}, {0xfb, "√"}, {0xfe, "■"}, {0xff, "\u00a0"}};
  for (const auto& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.glyph) << static_cast<int>(c.byte);
}

// Code page 437 gives every byte its own character.
TEST(ViewCp437, PrintableBytesHaveDistinctGlyphs) {
  std::set<std::string> seen;
  // Starts at 0x20 to leave out the control bytes below it. The counter is an int because an 8-bit
  // one would wrap to 0 and never reach 0x100.
  for (int b = 0x20; b < 0x100; ++b) {
    const std::string glyph = Cp437Glyph(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(glyph.empty()) << b;
    EXPECT_TRUE(seen.insert(glyph).second) << "duplicate glyph for byte " << b;
  }
}

// The part of the page inside <pre>.
std::string PageBody(const std::string& page) {
  // The newline belongs to the marker: HTML parsers drop one newline right after <pre>, so without
  // it a file's own leading empty line would vanish.
  const std::string open = "<pre>\n";
  const size_t start = page.find(open);
  const size_t end = page.rfind("</pre>");
  // Returns text that no expected body equals, so a page without the element fails even where
  // little output is expected.
  if (start == std::string::npos || end == std::string::npos) return "(no pre)";
  return page.substr(start + open.size(), end - start - open.size());
}

struct HtmlCase {
  const char* name;
  std::string bytes;
  std::string body;
};

TEST(ViewHtml, BytesAndCodes) {
  // Classes carry the colour numbers: 0x4e gives f14 b4, a black background adds no b class, and
  // the top bit adds bl, as 0x8f shows. A clear on a coloured background becomes a separate span
  // of spaces up to column 80. After "AB" that is 78 spaces, and the count is the same when the
  // clear comes before the text, since the fill covers only what the text leaves free.
  const std::vector<HtmlCase> cases = {
      {"text is escaped", "<a href=\"x\">&", "<span class=\"f7\">&lt;a href=&quot;x&quot;&gt;&amp;</span>"},
      {"runs split at attributes and lines",
       "AB\x16\x01\x10\x8f"
       "C\nD",
       "<span class=\"f7\">AB</span><span class=\"f15 bl\">C</span>\n<span class=\"f15 bl\">D</span>"},
      {"background class",
       "\x16\x01\x10\x4e"
       "A",
       "<span class=\"f14 b4\">A</span>"},
      {"control byte",
       "A\x1b"
       "B",
       "<span class=\"f7\">A</span><span class=\"ctl\" title=\"byte 0x1B\">␛</span><span class=\"f7\">B</span>"},
      {"delete", "\x7f", "<span class=\"ctl\" title=\"byte 0x7F\">␡</span>"},
      {"BBS code", "\x06\x06", "<span class=\"f7 bbs\" title=\"BBS code 0x06 0x06\">♠♠</span>"},
      {"cleared line end on black draws nothing", "A\x16\x07\n", "<span class=\"f7\">A</span>\n"},
      {"cleared line end on blue fills to column 80",
       "\x16\x01\x10\x1f"
       "AB\x16\x07\n",
       "<span class=\"f15 b1\">AB</span><span class=\"b1\">" + std::string(78, ' ') + "</span>\n"},
      {"text after a clear keeps the fill behind it",
       "\x16\x01\x10\x1f\x16\x07"
       "AB",
       "<span class=\"f15 b1\">AB</span><span class=\"b1\">" + std::string(78, ' ') + "</span>"},
      {"a leading empty line survives", "\nA", "\n<span class=\"f7\">A</span>"},
  };
  for (const HtmlCase& c : cases) {
    EXPECT_EQ(PageBody(RenderHtml(c.bytes, "T")), c.body) << c.name;
  }
}

TEST(ViewHtml, TitleIsEscapedAndPageIsStandalone) {
  const std::string page = RenderHtml("A", "a<b&\"c");
  EXPECT_NE(page.find("<title>a&lt;b&amp;&quot;c</title>"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // Together with the script check below, this keeps linked stylesheets and scripts out of the
  // page.
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("width: 80ch"), std::string::npos);
}

}  // namespace
}  // namespace velmor::view
