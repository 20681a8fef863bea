// Setting a ZIP comment without zip: which banners and archive ends the
// program handles itself, and what it writes.
#include "comment/comment_in_place.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmor::comment {
namespace {

// LF ends a line and CR LF goes between lines, with none after the last: "a\n\n" is the lines "a"
// and "", which give "a\r\n". A line holding just "." ends the input, while " . " and ".." are
// ordinary text.
TEST(CommentZipStores, LinesJoinedByCrLfUpToADotLine) {
  struct Case {
    std::string input;
    bool certain;
    std::string comment;
  };
  const Case cases[] = {
      {"", true, ""},
      {"a", true, "a"},
      {"a\n", true, "a"},
      {"ab\ncd\n", true, "ab\r\ncd"},
      {"a\n\nb\n", true, "a\r\n\r\nb"},
      {"a\n\n", true, "a\r\n"},
      {"a\n.\nb\n", true, "a"},
      {".\n", true, ""},
      {" . \nb\n", true, " . \r\nb"},
      {"a\n..\nb\n", true, "a\r\n..\r\nb"},
      {"\xB0\xB1\t\x1B[1m\n", true, "\xB0\xB1\t\x1B[1m"},
      {std::string(255, 'x') + "\nb\n", true, std::string(255, 'x') + "\r\nb"},
      // zip reads these otherwise: left to it.
      {"\n", false, ""},
      {"\na\n", false, ""},
      {std::string(256, 'x') + "\n", false, ""},
  };
  for (const Case& c : cases) {
    // The leftover value shows that empty input really sets the comment to empty. Where the answer
    // is false the output is not compared.
    std::string comment = "stale";
    EXPECT_EQ(CommentZipStores(c.input, &comment), c.certain) << c.input;
    if (c.certain) {
      EXPECT_EQ(comment, c.comment) << c.input;
    }
  }
  std::string comment;
  std::string many;
  // Each line is short enough by itself, so the refusal comes from the total: 200 lines of 201
  // bytes are 40,200 bytes of input.
  for (int i = 0; i < 200; ++i) many += std::string(200, 'x') + "\n";
  EXPECT_FALSE(CommentZipStores(many, &comment));
}

// An end record: disk numbers, entries, central directory size and
// offset, comment length; then the comment.
std::string EndRecord(std::uint32_t cdSize, std::uint32_t cdOffset, const std::string& comment, std::uint16_t disk = 0,
                      std::uint16_t entries = 1) {
  std::string r("PK\x05\x06", 4);
  // Writes the low 16 bits, low byte first. A 32-bit field takes two calls, low half first, so a
  // size of 40 becomes 28 00 00 00.
  auto le16 = [&r](std::uint32_t v) {
    r += static_cast<char>(v & 0xFF);
    r += static_cast<char>((v >> 8) & 0xFF);
  };
  le16(disk);
  le16(disk);
  le16(entries);
  le16(entries);
  le16(cdSize & 0xFFFF);
  le16(cdSize >> 16);
  le16(cdOffset & 0xFFFF);
  le16(cdOffset >> 16);
  le16(static_cast<std::uint32_t>(comment.size()));
  return r + comment;
}

TEST(FindPlainEndRecord, OnlyAnEndThatNothingElseCouldBeTakenFor) {
  // Offset 60 plus size 40 is 100, just where the record starts. The case with offset 50 ends at
  // 90 instead and is refused.
  const std::string body(100, 'm');  // members 0..59, central directory 60..99
  struct Case {
    const char* what;
    std::string file;
    bool plain;
  };
  const Case cases[] = {
      {"plain", body + EndRecord(40, 60, ""), true},
      {"plain with an old comment", body + EndRecord(40, 60, "old words"), true},
      {"bytes after the comment", body + EndRecord(40, 60, "") + "\x1A", false},
      {"comment length past the end", body + EndRecord(40, 60, "ab").substr(0, 23), false},
      {"a second record in the comment", body + EndRecord(40, 60, EndRecord(0, 0, "")), false},
      {"a record in the data", "PK\x05\x06" + body.substr(4) + EndRecord(40, 60, ""), false},
      {"data before the first member", body + EndRecord(40, 50, ""), false},
      {"a disk other than 0", body + EndRecord(40, 60, "", 1), false},
      {"Zip64 placeholders", body + EndRecord(0xFFFFFFFF, 0xFFFFFFFF, "", 0, 0xFFFF), false},
      {"too short", std::string("PK\x05\x06", 4), false},
  };
  for (const Case& c : cases) {
    std::uint64_t offset = 0;
    EXPECT_EQ(FindPlainEndRecord(c.file, c.file.size(), &offset), c.plain) << c.what;
    if (c.plain) {
      EXPECT_EQ(offset, 100u) << c.what;
    }
  }
  // Only the window at the end is looked at.
  const std::string file = body + EndRecord(40, 60, "");
  std::uint64_t offset = 0;
  // The window starts at byte 50 of the file and holds the record at its own byte 50. The full
  // file size passed with it lets the result count from the file's start: 50 + 50 = 100.
  EXPECT_TRUE(FindPlainEndRecord(std::string_view(file).substr(50), file.size(), &offset));
  EXPECT_EQ(offset, 100u);
}

}  // namespace
}  // namespace velmor::comment
