// zip-comment's held ZIP file and the identity VELMOR hands on: what is read
// as one, and which opened file is the one VELMOR checked.
#include "comment/held_zip.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmor::comment {
namespace {

// Checks how the identity text is parsed and how it is compared with an opened file. The text is
// device, inode, size, modification time and change time, joined by colons, with the times in
// nanoseconds. The second test joins both halves: the stat that HoldZip filled is written out as
// text, parsed back and matched by IsCheckedFile, then must fail to match with one field altered.
TEST(CheckedIdentity, FiveDecimalNumbersAndNothingElse) {
  struct Case {
    std::string text;
    bool ok;
    CheckedIdentity id;
  };
  // The edges of the ranges: 18446744073709551615 fits the device and one more is refused, as is a
  // time of 9223372036854775808, one past the signed 64-bit maximum. Times may be negative:
  // -86400000000000 is one day before the epoch.
  const Case cases[] = {
      {"2049:131:4096:1700000000123456789:1700000001000000000",
       true,
       {2049, 131, 4096, 1700000000123456789, 1700000001000000000}},
      {"0:0:0:0:0", true, {}},
      {"18446744073709551615:1:2:-86400000000000:3", true, {UINT64_MAX, 1, 2, -86400000000000, 3}},
      {"", false, {}},
      {"1:2:3:4", false, {}},
      {"1:2:3:4:5:6", false, {}},
      {"1:2:3:4:5:", false, {}},
      {"1::3:4:5", false, {}},
      {"-1:2:3:4:5", false, {}},
      {"1:2:-3:4:5", false, {}},
      {"1:2:3:+4:5", false, {}},
      {"1:2:3:-:5", false, {}},
      {" 1:2:3:4:5", false, {}},
      {"1:2:3:4:5 ", false, {}},
      {"1:2:3:4:5\n", false, {}},
      {"0x1:2:3:4:5", false, {}},
      {"18446744073709551616:2:3:4:5", false, {}},
      {"1:2:3:9223372036854775808:5", false, {}},
  };
  for (const Case& c : cases) {
    // Starts at sevens so that a field the parser left unwritten would show, even for "0:0:0:0:0".
    CheckedIdentity id{7, 7, 7, 7, 7};
    EXPECT_EQ(ParseCheckedIdentity(c.text, &id), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(id.device, c.id.device) << c.text;
    EXPECT_EQ(id.inode, c.id.inode) << c.text;
    EXPECT_EQ(id.size, c.id.size) << c.text;
    EXPECT_EQ(id.modified, c.id.modified) << c.text;
    EXPECT_EQ(id.changed, c.id.changed) << c.text;
  }
}

// The cast comes before the multiplication so that the product is 64 bits wide. 1700000000 s and
// 123456789 ns give 1700000000123456789.
std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The held file is the checked one only when all five agree; the text VELMOR
// writes for it reads back as the same.
TEST(CheckedIdentity, TheHeldFileMatchesOnlyWhenEverythingAgrees) {
  char folder[] = "/tmp/velmor-held-zip.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/UP.ZIP";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("PK\x05\x06", f);
  std::fclose(f);
  HeldZip held;
  int error = 0;
  ASSERT_EQ(HoldZip(path, &held, &error), Hold::Held);
  // Refers into held, so it is used only before ReleaseZip.
  const struct stat& st = held.st;
  const std::string text = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                           std::to_string(st.st_size) + ":" + std::to_string(Nanoseconds(st.st_mtim)) + ":" +
                           std::to_string(Nanoseconds(st.st_ctim));
  CheckedIdentity same;
  ASSERT_TRUE(ParseCheckedIdentity(text, &same)) << text;
  EXPECT_TRUE(IsCheckedFile(st, same));
  const struct {
    const char* what;
    void (*change)(CheckedIdentity*);
  } changes[] = {
      {"device", [](CheckedIdentity* id) { ++id->device; }},
      {"inode", [](CheckedIdentity* id) { ++id->inode; }},
      {"size", [](CheckedIdentity* id) { ++id->size; }},
      {"modified", [](CheckedIdentity* id) { ++id->modified; }},
      {"changed", [](CheckedIdentity* id) { ++id->changed; }},
  };
  for (const auto& c : changes) {
    // A fresh copy for each change, so exactly one field differs by one.
    CheckedIdentity other = same;
    c.change(&other);
    EXPECT_FALSE(IsCheckedFile(st, other)) << c.what;
  }
  ReleaseZip(&held);
  // rmdir removes only an empty folder, so the file goes first.
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace velmor::comment
