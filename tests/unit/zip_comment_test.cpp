// zip-comment's banner: what zip reads of it, and the bounded read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "comment/comment.h"

namespace velmor::comment {
namespace {

TEST(ZipComment, BannerIsCleanedIntoWhatZipReads) {
  struct Case {
    std::string banner;
    std::string zipReads;
  };
  const Case cases[] = {
      {"", ""},
      {"x", "x\n"},
      {"x\n", "x\n"},
      {"x\n\n", "x\n\n"},
      {"\n", "\n"},
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"a\rb", "ab\n"},
      {"\r", ""},
      {std::string("one\0two", 7), "one\n"},
      {std::string("\0two", 4), ""},
      {"one\n.\nthree", "one\n.\nthree\n"},  // zip itself stops at the "." line
  };
  for (const Case& c : cases) EXPECT_EQ(ZipInput(c.banner), c.zipReads) << c.banner;
}

// Writes text into a pipe and reads it back with ReadBanner.
BannerRead ReadThroughPipe(const std::string& text, std::size_t most, std::string* raw) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(ends[1]);
  int error = 0;
  const BannerRead result = ReadBanner(ends[0], most, raw, &error);
  close(ends[0]);
  return result;
}

TEST(ZipComment, BannerReadStopsAtNulAndAtItsBound) {
  std::string raw;
  EXPECT_EQ(ReadThroughPipe("abcd", 4, &raw), BannerRead::Ok);
  EXPECT_EQ(raw, "abcd");
  EXPECT_EQ(ReadThroughPipe("abcde", 4, &raw), BannerRead::TooLong);
  // A NUL byte ends the banner, so what follows it counts for nothing.
  EXPECT_EQ(ReadThroughPipe(std::string("ab\0cdefgh", 9), 4, &raw), BannerRead::Ok);
  EXPECT_EQ(raw, "ab");
  EXPECT_EQ(ReadThroughPipe("", 4, &raw), BannerRead::Ok);
  EXPECT_EQ(raw, "");

  int error = 0;
  EXPECT_EQ(ReadBanner(-1, 4, &raw, &error), BannerRead::Failed);
  EXPECT_EQ(error, EBADF);
}

}  // namespace
}  // namespace velmor::comment
