// The helper's own walks over ARC and ZOO headers: on archives built here,
// byte by byte, on hostile variants of them, and on the corpus's real
// archives against what a complete unpack of each gives (expected.tsv).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {
namespace {

// Appends the low n bytes of v, lowest first, and drops the rest: Put(&s, 0x1234, 2) adds 34 12.
// The dropping is what lets a negative number cast to 64 bits be written as a 4-byte field.
void Put(std::string* s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Overwrites n bytes at offset at, little-endian.
void Patch(std::string* s, std::size_t at, std::uint64_t v, int n) {
  // The string keeps its length, so at + n must lie within it, and offsets worked out before a
  // patch still hold after it.
  for (int i = 0; i < n; ++i) (*s)[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Two MS-DOS dates the corpus's archives store, and their seconds (UTC).
constexpr std::uint64_t kDate1991 = 0x166F, kTime1991 = 0x528F;  // 1991-03-15 10:20:30
// 0x166F is 11 << 9 | 3 << 5 | 15: year 1980 + 11, month 3, day 15. 0x528F is 10 << 11 | 20 << 5 |
// 15: 10:20 and 15 two-second steps, so 30 seconds.
constexpr std::int64_t kSeconds1991 = 669032430;
constexpr std::uint64_t kDate2003 = 0x2F9F, kTime2003 = 0xBF7D;  // 2003-12-31 23:59:58
// Two seconds before 2004 began. DOS times count in steps of two seconds, so 23:59:58 is the last
// time a day can hold.
constexpr std::int64_t kSeconds2003 = 1072915198;

// ---- ARC ----

struct ArcMember {
  // Goes into the header as a single byte. It also decides the header's length, since method 1 has
  // no field for the original size.
  int method = 2;
  std::string name;
  std::string data;      // as packed
  std::uint64_t size{};  // the original size (method 1: none stored)
  std::uint64_t date = kDate1991, time = kTime1991;
};

// A member's header and data; the name field is 13 bytes, junk after the
// NUL as old archivers left it.
std::string ArcHeader(const ArcMember& m) {
  // Thirteen junk letters follow the NUL so that the cut to 13 bytes always has enough to take,
  // even for an empty name. README.TXT becomes its ten letters, the NUL and "JU". A name must have
  // at most 12 characters to keep its NUL.
  std::string field = m.name + std::string(1, '\0') + "JUNKJUNKJUNKJ";
  std::string s = "\x1a" + std::string(1, static_cast<char>(m.method)) + field.substr(0, 13);
  Put(&s, m.data.size(), 4);
  Put(&s, m.date, 2);
  Put(&s, m.time, 2);
  Put(&s, 0x1234, 2);  // CRC-16: the tool's to check
  // A method 1 header thus takes 25 bytes (2 + 13 + 4 + 2 + 2 + 2) and the others 29. The data
  // follows at once, so a walk that takes the wrong length looks for the next member in the wrong
  // place.
  if (m.method != 1) Put(&s, m.size, 4);
  return s + m.data;
}

// The length is given because the second byte is a NUL, at which a plain literal would end.
const std::string kArcEnd("\x1a\0", 2);

// The end is a parameter so that a test can leave the end mark out or put something else in its
// place.
std::string Arc(const std::vector<ArcMember>& members, const std::string& end = kArcEnd) {
  std::string s;
  for (const ArcMember& m : members) s += ArcHeader(m);
  return s + end;
}

// Each member brings a case of its own: a stored size, a method 1 member whose size can only come
// from its packed length (2 bytes), and a zero date and time, which must list as 0. The 30000 is
// just what the header claims; its data is 8 bytes that no walk unpacks.
const std::vector<ArcMember> kArcMembers = {
    {2, "README.TXT", "hello\n", 6},
    {1, "OLD.COM", "\xcd\x20", 0, kDate2003, kTime2003},
    {8, "PROGRAM.EXE", "crunched", 30000, 0, 0},
};

TEST(ArcWalk, ListsEveryMemberWithItsSizeAndDate) {
  const std::string arc = Arc(kArcMembers);
  const Listing listing = WalkArc(arc);
  ASSERT_EQ(listing.refusal, "");
  ASSERT_EQ(listing.members.size(), 3u);
  const std::vector<std::tuple<std::string, std::uint64_t, std::int64_t>> want = {
      {"README.TXT", 6, kSeconds1991}, {"OLD.COM", 2, kSeconds2003}, {"PROGRAM.EXE", 30000, 0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Member& m = listing.members[i];
    EXPECT_EQ(m.kind, Member::Kind::File);
    EXPECT_EQ(std::make_tuple(m.name, m.size, m.date), want[i]) << i;
  }
  // What follows the end mark is inert, as for the adapters.
  EXPECT_EQ(WalkArc(arc + ArcHeader({2, "LATER.COM", "x", 1}) + "junk").members.size(), 3u);
  EXPECT_EQ(WalkArc(arc + std::string(300, '\0')).refusal, "");
  // An end mark alone is a valid archive without members, not a refusal.
  const Listing empty = WalkArc(kArcEnd);
  EXPECT_EQ(empty.refusal, "");
  EXPECT_TRUE(empty.members.empty());
  // A limit equal to the member count must pass; one less must give the limit's own refusal, not a
  // shortened list that looks complete.
  EXPECT_EQ(WalkArc(arc, 3).refusal, "");
  EXPECT_EQ(WalkArc(arc, 2).refusal, TooManyMembers(2));
}

TEST(ArcWalk, RefusesEveryCutAndEveryHostileHeader) {
  const std::string arc = Arc(kArcMembers);
  // The end mark is the archive's last two bytes, so even the longest cut, which lacks only the
  // final zero, must be refused. Cut 0 tries the empty file.
  for (std::size_t cut = 0; cut < arc.size(); ++cut) {
    EXPECT_NE(WalkArc(arc.substr(0, cut)).refusal, "") << "cut at " << cut;
  }
  std::string huge = arc;
  // Offset 15 is the mark and method (2 bytes) plus the 13-byte name field.
  Patch(&huge, 15, 0xFFFFFFFF, 4);  // the first member's packed size
  std::string unending = Arc({{2, "NAME", "x", 1}});
  // Bytes 2 to 9 here and 10 to 14 in the next call fill the whole name field with the letter A.
  // Two calls are needed because v holds at most 8 bytes. The packed size at 15 stays as it was,
  // so the name is the only thing wrong.
  Patch(&unending, 2, 0x4141414141414141, 8);
  Patch(&unending, 10, 0x4141414141, 5);  // no NUL in the name's 13 bytes
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no ARC mark at the start", "PK" + arc},
      {"no end mark", Arc(kArcMembers, "")},
      {"junk instead of the end mark", Arc(kArcMembers, "garbage")},
      {"packed data past the end", huge},
      {"a name without its end", unending},
      {"an empty name", Arc({{2, "", "x", 1}})},
      {"a control character in a name", Arc({{2, "EVIL\nNAME", "x", 1}})},
      {"ARC 6 information record", Arc({{0x14, "INFO", "x", 1}})},
      {"ARC 6 sub-folder", Arc({{0x1E, "SUBDIR", Arc({{2, "IN.TXT", "x", 1}}), 40}})},
      {"ARC 6 end of sub-folder", Arc({{2, "A.TXT", "x", 1}}, "\x1a\x1f")},
      {"method past PAK's", Arc({{12, "X.TXT", "x", 1}})},
      {"Spark member", Arc({{0x82, "X.TXT", "x", 1}})},
  };
  for (const auto& c : cases) EXPECT_NE(WalkArc(c.bytes).refusal, "") << c.what;
  // The loop above accepts any refusal; this pins the wording once, with the method in decimal:
  // 0x14 is 20.
  EXPECT_EQ(WalkArc(Arc({{0x14, "INFO", "x", 1}})).refusal, "an ARC header of an unknown method (20)");
}

// ---- ZOO ----

struct ZooMember {
  // At most 12 characters, so that ZooEntry's 13-byte field still ends in a NUL.
  std::string shortName;
  std::string data;  // as packed
  std::uint64_t size{};
  std::string longName{}, dirName{};
  // Type 2 entries carry the variable part with long name, folder and generation. For type 1
  // ZooEntry leaves that part out, so those fields have no effect there.
  int type = 2;
  int method = 0;
  bool deleted = false;
  int generation = -1;  // -1: the version flag is off
};

// The archive header as ZOO 2.10 writes it: 42 bytes, the first entry
// right behind it.
std::string ZooHeader() {
  // The text takes 18 bytes and the padding 2, which puts the tag at 20, the first entry's offset
  // at 24 and its negation at 28. The hostile cases patch these places by number.
  std::string s = std::string("ZOO 2.10 Archive.\x1a") + std::string(2, '\0');
  Put(&s, 0xFDC4A7DC, 4);
  Put(&s, 42, 4);
  // The negated offset is the header's check: as 32-bit numbers the two fields add up to zero
  // (0x2A + 0xFFFFFFD6). Whoever changes one must change the other.
  Put(&s, static_cast<std::uint64_t>(-42), 4);
  s += std::string("\x02\x00\x01", 3);
  Put(&s, 0, 4);  // archive comment
  Put(&s, 0, 2);
  s.push_back(0);  // no versions by default
  return s;
}

// An entry whose member data follows it, the next entry after that data;
// the terminating entry (next 0) for a null member.
std::string ZooEntry(const ZooMember* m, std::uint64_t at) {
  std::string var;
  if (m != nullptr) {
    // The two length bytes count the closing NUL, so "docs/old" gives 9, while 0 means no such
    // name. Both lengths come first, then the long name, then the folder.
    var.push_back(static_cast<char>(m->longName.empty() ? 0 : m->longName.size() + 1));
    var.push_back(static_cast<char>(m->dirName.empty() ? 0 : m->dirName.size() + 1));
    if (!m->longName.empty()) var += m->longName + std::string(1, '\0');
    if (!m->dirName.empty()) var += m->dirName + std::string(1, '\0');
    Put(&var, 0, 2);         // system
    Put(&var, 0x4001A4, 3);  // attributes
    // The 0x80 flag says that the number after it counts. Without it the walk must report
    // generation 0.
    var.push_back(static_cast<char>(m->generation >= 0 ? 0x80 : 0));
    Put(&var, m->generation >= 0 ? static_cast<std::uint64_t>(m->generation) : 0, 2);
  }
  const int type = m != nullptr ? m->type : 2;
  // 51 is the sum of the fixed fields written below, up to the 13-byte name. Type 2 adds 5 bytes
  // (length, time zone, CRC) and the variable part. For README.TXT at 42 that is 51 + 5 + 10 = 66,
  // so its data starts at 108 and the next entry at 114. A field added below must be counted here
  // too, or both offsets point wrong.
  const std::uint64_t entrySize = 51 + (type == 2 ? 5 + var.size() : 0);
  const std::uint64_t dataAt = at + entrySize;
  std::string s;
  Put(&s, 0xFDC4A7DC, 4);
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(m != nullptr ? m->method : 0));
  Put(&s, m != nullptr ? dataAt + m->data.size() : 0, 4);  // next
  Put(&s, m != nullptr ? dataAt : 0, 4);                   // offset
  Put(&s, m != nullptr ? kDate2003 : 0, 2);
  Put(&s, m != nullptr ? kTime2003 : 0, 2);
  Put(&s, 0, 2);  // CRC-16
  Put(&s, m != nullptr ? m->size : 0, 4);
  Put(&s, m != nullptr ? m->data.size() : 0, 4);
  s += std::string("\x02\x01", 2);  // version needed
  s.push_back(static_cast<char>(m != nullptr && m->deleted ? 1 : 0));
  s.push_back(0);  // struc
  Put(&s, 0, 4);   // comment
  Put(&s, 0, 2);
  const std::string name = m != nullptr ? m->shortName : "";
  s += name + std::string(13 - name.size(), '\0');
  if (type == 2) {
    Put(&s, var.size(), 2);
    s.push_back(0x7F);  // no time zone
    Put(&s, 0, 2);      // the entry's CRC: the tool's to check
    s += var;
  }
  return m != nullptr ? s + m->data : s;
}

std::string Zoo(const std::vector<ZooMember>& members) {
  std::string s = ZooHeader();
  // Offsets in ZOO entries count from the start of the file, so each entry is built with the
  // archive's length so far as its position.
  for (const ZooMember& m : members) s += ZooEntry(&m, s.size());
  return s + ZooEntry(nullptr, s.size());
}

// Tests refer to these by index: 0 and 1 make the two-member archive of the hostile cases, 3 and 4
// are the two generations of one name.
const std::vector<ZooMember> kZooMembers = {
    {"README.TXT", "hello\n", 6},
    {"LONGFI~1.TXT", "packed", 900, "Long File Name.txt", "docs/old", 2, 1},
    {"GONE.EXE", "gone", 4, "", "", 2, 0, true},
    {"SAME.TXT", "one", 3, "", "", 2, 2, false, 1},
    {"SAME.TXT", "two", 3, "", "", 2, 0, false, 2},
    {"OLDZOO.TXT", "first version", 13, "", "", 1},
};

TEST(ZooWalk, ListsFoldersLongNamesDeletedMembersAndGenerations) {
  const std::string zoo = Zoo(kZooMembers);
  Listing listing = WalkZoo(zoo);
  ASSERT_EQ(listing.refusal, "");
  ASSERT_EQ(listing.members.size(), 6u);
  const struct {
    const char* name;
    std::uint64_t size;
    Member::Kind kind;
    long generation;
  } want[] = {
      {"README.TXT", 6, Member::Kind::File, 0},  {"docs/old/Long File Name.txt", 900, Member::Kind::File, 0},
      {"GONE.EXE", 4, Member::Kind::Skipped, 0}, {"SAME.TXT", 3, Member::Kind::File, 1},
      {"SAME.TXT", 3, Member::Kind::File, 2},    {"OLDZOO.TXT", 13, Member::Kind::File, 0},
  };
  for (std::size_t i = 0; i < listing.members.size(); ++i) {
    const Member& m = listing.members[i];
    EXPECT_EQ(m.name, want[i].name);
    EXPECT_EQ(m.size, want[i].size) << m.name;
    EXPECT_EQ(m.kind, want[i].kind) << m.name;
    EXPECT_EQ(m.generation, want[i].generation) << m.name;
    EXPECT_EQ(m.date, kSeconds2003) << m.name;
  }
  KeepNewestGenerations(&listing);
  // The older generation is marked, not removed, so the indexes of the members after it do not
  // move.
  EXPECT_EQ(listing.members[3].kind, Member::Kind::Skipped) << "the older generation";
  EXPECT_EQ(listing.members[4].kind, Member::Kind::File);
  const Listing empty = WalkZoo(Zoo({}));
  EXPECT_EQ(empty.refusal, "");
  EXPECT_TRUE(empty.members.empty());
  // Deleted members and older generations count towards the limit as well: all six are needed
  // here.
  EXPECT_EQ(WalkZoo(zoo, 6).refusal, "");
  EXPECT_EQ(WalkZoo(zoo, 5).refusal, TooManyMembers(5));
}

TEST(ZooWalk, RefusesEveryCutAndEveryHostileChain) {
  const std::string zoo = Zoo(kZooMembers);
  // The terminating entry comes last, so every cut damages at least that one. A chain that merely
  // stops must not pass for a complete listing.
  for (std::size_t cut = 0; cut < zoo.size(); ++cut) {
    EXPECT_NE(WalkZoo(zoo.substr(0, cut)).refusal, "") << "cut at " << cut;
  }
  // Offsets into a two-member archive: the first entry at 42, its fields.
  const std::string two = Zoo({kZooMembers[0], kZooMembers[1]});
  // These follow the field order in ZooEntry: tag 4 bytes, type 1, method 1, then next at 6, data
  // offset at 10 and packed size at 24.
  constexpr std::size_t kFirst = 42, kNext = kFirst + 6, kOffset = kFirst + 10, kPacked = kFirst + 24;
  // The second entry's position is read from the first one's next field. Two of its four bytes are
  // enough, as the archive is far shorter than 64 KiB.
  const std::uint64_t second = static_cast<unsigned char>(two[kNext]) | static_cast<unsigned char>(two[kNext + 1]) << 8;
  // Works on a copy, so each case differs from the valid archive in its own damage only.
  const auto patched = [&two](std::size_t at, std::uint64_t v, int n) {
    std::string s = two;
    Patch(&s, at, v, n);
    return s;
  };
  // The two cases that move the first entry also replace its negation at 28, so that the header's
  // check holds and the bad position itself has to be caught: 0x7FFFFFF0 + 0x80000010 is zero in
  // 32 bits.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no tag in the archive header", patched(20, 0, 4)},
      {"the header's check fails", patched(28, 0, 4)},
      {"the first entry past the end", patched(24, 0x7FFFFFF0, 4).replace(28, 4, std::string("\x10\x00\x00\x80", 4))},
      {"the first entry inside the header", patched(24, 8, 4).replace(28, 4, std::string("\xf8\xff\xff\xff", 4))},
      {"no tag in an entry", patched(kFirst, 0, 4)},
      {"a loop back to the first entry", patched(second + 6, kFirst, 4)},
      {"a next pointing to the entry itself", patched(kNext, kFirst, 4)},
      {"a next inside the entry's own bytes", patched(kNext, kFirst + 20, 4)},
      {"a next past the end", patched(kNext, two.size() + 100, 4)},
      {"data offset past the end", patched(kOffset, two.size() + 1, 4)},
      {"packed data past the end", patched(kPacked, 0xFFFFFFFF, 4)},
      {"a comment past the end",
       patched(kFirst + 36, 10, 2).replace(kFirst + 32, 4, std::string("\xff\xff\x00\x00", 4))},
      {"an unknown method", patched(kFirst + 5, 3, 1)},
      {"an unknown entry type", patched(kFirst + 4, 3, 1)},
      {"names longer than the variable part", patched(second + 51 + 5, 0xF0, 1)},
      {"no name at all", Zoo({{"", "x", 1}})},
      {"a control character in a folder", Zoo({{"A.TXT", "x", 1, "", "a\x1b[2Jb"}})},
  };
  for (const auto& c : cases) EXPECT_NE(WalkZoo(c.bytes).refusal, "") << c.what;
  EXPECT_EQ(WalkZoo(patched(kFirst + 5, 3, 1)).refusal, "member README.TXT is packed by an unknown method (3)");
}

// ---- The corpus ----

std::string CorpusPath(const std::string& file) {
  return std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/corpus/" + file;
}

// What a complete unpack of a whole and valid archive leaves (expected.tsv):
// flat name, size, date; sorted.
using Found = std::vector<std::tuple<std::string, std::uint64_t, std::int64_t>>;
Found ExpectedOf(const std::string& file) {
  // If the table cannot be opened, the result is simply empty; the corpus test checks for that.
  std::ifstream in(CorpusPath("expected.tsv"));
  Found found;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string path, name, size, date;
    if (!std::getline(fields, path, '\t') || path != file) continue;
    std::getline(fields, name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, date, '\t');
    found.emplace_back(name, std::stoull(size), std::stoll(date));
  }
  // Both sides are sorted, so the order of members does not matter, but duplicates do: two
  // generations with one name need two rows.
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ArcZooWalk, TheCorpusArchivesListWhatTheirCompleteUnpackGives) {
  // Every member, deleted ones and older generations too (the adapters
  // deliver them all for the scan); the dates are local time, here UTC.
  const struct {
    const char* file;
    bool zoo;
    const char* refusal;  // nullptr: listed, and complete as expected.tsv says
  } cases[] = {
      {"arc/patool__t.arc", false, nullptr}, {"mk/mk-auto.arc", false, nullptr},
      {"mk/mk-store.arc", false, nullptr},   {"arc/patool__t.freearc.arc", false, "not an ARC archive"},
      {"zoo/patool__t.zoo", true, nullptr},  {"zoo/troglobit-zoo__sample.zoo", true, nullptr},
      {"mk/mk-deleted.zoo", true, nullptr},  {"mk/mk-generations.zoo", true, nullptr},
      {"mk/mk-lzh.zoo", true, nullptr},      {"mk/mk-lzw.zoo", true, nullptr},
      {"mk/mk-store.zoo", true, nullptr},
  };
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_TRUE(ReadBytes(CorpusPath(c.file), &bytes)) << c.file;
    const Listing listing = c.zoo ? WalkZoo(bytes) : WalkArc(bytes);
    if (c.refusal != nullptr) {
      EXPECT_EQ(listing.refusal, c.refusal) << c.file;
      continue;
    }
    EXPECT_EQ(listing.refusal, "") << c.file;
    Found found;
    // Skipped members are included on purpose; no kind is filtered out here.
    for (const Member& m : listing.members) found.emplace_back(FlatName(m.name, false), m.size, m.date);
    std::sort(found.begin(), found.end());
    const Found expected = ExpectedOf(c.file);
    // Without this, an archive with no rows in the table would pass whenever the walk listed
    // nothing.
    EXPECT_FALSE(expected.empty()) << c.file;
    EXPECT_EQ(found, expected) << c.file;
  }
}

TEST(ArcZooWalk, TheCorpusDeletedMembersAndGenerationsAreMarked) {
  std::string bytes;
  ASSERT_TRUE(ReadBytes(CorpusPath("mk/mk-deleted.zoo"), &bytes));
  Listing listing = WalkZoo(bytes);
  // An ASSERT, since the lines below index the members and must not run on a shorter list.
  ASSERT_EQ(listing.members.size(), 3u);
  EXPECT_EQ(listing.members[0].name, "PROGRAM.EXE");
  EXPECT_EQ(listing.members[0].kind, Member::Kind::Skipped);
  EXPECT_EQ(listing.members[1].kind, Member::Kind::File);
  ASSERT_TRUE(ReadBytes(CorpusPath("mk/mk-generations.zoo"), &bytes));
  listing = WalkZoo(bytes);
  ASSERT_EQ(listing.members.size(), 2u);
  EXPECT_EQ(listing.members[0].generation, 1);
  EXPECT_EQ(listing.members[1].generation, 2);
  EXPECT_EQ(listing.members[1].size, 19u);
  // A garbled (password) ARC archive shows it in no header: the walk lists
  // it, and the tool's CRC check is what refuses it.
  ASSERT_TRUE(ReadBytes(CorpusPath("mk/mk-garbl.arc"), &bytes));
  EXPECT_EQ(WalkArc(bytes).refusal, "");
}

}  // namespace
}  // namespace velmor::unpack
