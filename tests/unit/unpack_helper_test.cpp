// velmor-unpack-helper's logic: listings and limits, the cross-check with
// what a tool delivered, flat names, format marks, the limited run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "unpack/identify.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/session.h"
#include "unpack/system.h"

namespace velmor::unpack {
namespace {

namespace fs = std::filesystem;

// Builds the listing the tests start from. Fields other than name and size keep the defaults of
// Member: kind File, an exact size, no stored date. A test that needs a link, a skipped member or
// a date sets that field afterwards by index, so the order of the pairs matters.
Listing Files(std::initializer_list<std::pair<const char*, std::uint64_t>> files) {
  Listing l;
  for (const auto& [name, size] : files) {
    Member m;
    m.name = name;
    m.size = size;
    l.members.push_back(m);
  }
  return l;
}

// The name is whatever follows the sixth tab, so a tab inside it survives. The end is the largest
// offset plus packed length among the members that count: 100 + 20 = 120 for A.TXT and 150 + 7 =
// 157 for the last file. GONE.EXE would give 500 + 50 = 550, but an x line is a deleted member.
TEST(UnpackListing, ParsesKindsAndTheEndOfTheLastMembersData) {
  std::uint64_t end = 0;
  const Listing l = ParseListing(
      "f\t10\t0\t0\t100\t20\tA.TXT\n"
      "d\t0\t1\t0\t0\t0\tSUB\n"
      "x\t99\t2\t0\t500\t50\tGONE.EXE\n"
      "f\t7\t3\t0\t150\t7\tSUB/B TAB\tNAME\n",
      &end);
  ASSERT_EQ(l.refusal, "");
  ASSERT_EQ(l.members.size(), 4u);
  EXPECT_EQ(l.members[1].kind, Member::Kind::Directory);
  EXPECT_EQ(l.members[2].kind, Member::Kind::Skipped);
  EXPECT_EQ(l.members[3].name, "SUB/B TAB\tNAME");
  EXPECT_EQ(end, 157u) << "a deleted member's data does not count";
}

// One refused member refuses the whole listing, with the member's name in the text. A line that
// does not parse, through a size that is no number or through missing fields, is quoted back
// without its line feed. The end pointer may be null when the caller has no use for it.
TEST(UnpackListing, RefusesEncryptedVolumePartsAndWhatItCannotRead) {
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {"e\t1\t0\t0\t0\t0\tSECRET.TXT\n", "member SECRET.TXT is encrypted"},
      {"v\t1\t0\t0\t0\t0\tBIG.DAT\n", "member BIG.DAT continues in another volume: a part of a multi-volume set"},
      {"f\tten\t0\t0\t0\t0\tA\n", "the listing tool's output is not understood: f\tten\t0\t0\t0\t0\tA"},
      {"f\t1\t0\n", "the listing tool's output is not understood: f\t1\t0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseListing(c.text, nullptr).refusal, c.refusal) << c.text;
}

TEST(UnpackListing, OnlyTheNewestZooGenerationIsAMember) {
  Listing l = Files({{"README.TXT;128", 6400}, {"README.TXT;192", 19}, {"OTHER.TXT", 5}});
  KeepNewestGenerations(&l);
  EXPECT_EQ(l.members[0].kind, Member::Kind::Skipped);
  EXPECT_EQ(l.members[1].kind, Member::Kind::File);
  EXPECT_EQ(l.members[1].name, "README.TXT;192") << "names stay as the tool writes them";
  EXPECT_EQ(l.members[2].kind, Member::Kind::File);
}

// Both limits are inclusive: 600 + 400 bytes pass a limit of 1000 and fail one of 999, and two
// files pass a limit of 2 and fail one of 1.
TEST(UnpackListing, LimitsCountFilesAndBytesOfTheListing) {
  Listing l = Files({{"A", 600}, {"B", 400}});
  EXPECT_EQ(CheckLimits(l, {1000, 2}), "");
  EXPECT_EQ(CheckLimits(l, {999, 2}), "the archive's members hold more than 999 bytes (--max-bytes)");
  EXPECT_EQ(CheckLimits(l, {1000, 1}), "the archive lists more than 1 members (--max-files)");
  // A skipped member counts neither as a file nor with its bytes, so what is left is one file of
  // 600 bytes, exactly at both limits.
  l.members[1].kind = Member::Kind::Skipped;
  EXPECT_EQ(CheckLimits(l, {600, 1}), "") << "a deleted member is not unpacked";
}

// A limit is a plain decimal number above zero. An empty value, a zero, a unit letter such as k or
// G, and an unknown option are all turned down by a false return.
TEST(UnpackListing, LimitWords) {
  Limits limits;
  EXPECT_TRUE(ParseLimitWord("--max-bytes=5000", &limits));
  EXPECT_TRUE(ParseLimitWord("--max-files=3", &limits));
  // 6442450944 is 6 times 2 to the 30th, more than 32 bits hold, so the check at the end of this
  // group also proves that the value is neither parsed nor stored in a narrower type.
  EXPECT_TRUE(ParseLimitWord("--max-memory=6442450944", &limits));
  EXPECT_EQ(limits.maxBytes, 5000u);
  EXPECT_EQ(limits.maxFiles, 3u);
  EXPECT_EQ(limits.maxMemory, 6442450944u);
  for (const char* bad :
       {"--max-bytes=", "--max-bytes=0", "--max-files=1k", "--max-size=5", "--max-memory=0", "--max-memory=6G", "-q"}) {
    EXPECT_FALSE(ParseLimitWord(bad, &limits)) << bad;
  }
  // The defaults apply when no option is given: 1073741824 is 2 to the 30th, one GiB.
  EXPECT_EQ(Limits{}.maxBytes, 1073741824u);
  EXPECT_EQ(Limits{}.maxFiles, 10000u);
}

// A member is behind a link when its path goes on with a slash after the link's name. etc/passwd
// does, while etcetera merely begins with the same letters and must not be refused.
TEST(UnpackListing, MembersBehindALinkAreRefused) {
  Listing l = Files({{"etc", 0}, {"etc/passwd", 10}, {"etcetera", 1}});
  EXPECT_EQ(CheckLinks(l), "");
  // The same names passed a line earlier with etc as a plain file, so it is the kind Link that
  // turns the listing into a refused one.
  l.members[0].kind = Member::Kind::Link;
  EXPECT_EQ(CheckLinks(l), "member etc/passwd lies behind a link of the archive");
}

// The number of files is compared first, then the sizes. Each delivered file can stand for one
// member only: with README at 13 bytes, the single 12-byte file left cannot serve both listed
// members of 12 bytes. An extra empty file adds no bytes, and the count still catches it.
TEST(UnpackCrossCheck, DeliveredFilesMustMatchTheListing) {
  const Listing l = Files({{"a/EVIL.COM", 68}, {"b/EVIL.COM", 12}, {"README", 12}});
  const struct {
    std::vector<Delivered> delivered;
    const char* refusal;
  } cases[] = {
      {{{"a/EVIL.COM", 68}, {"b/EVIL.COM", 12}, {"README", 12}}, ""},
      {{{"b/EVIL.COM", 12}, {"README", 12}}, "the tool delivered 2 files, the archive lists 3"},
      {{{"a/EVIL.COM", 68}, {"b/EVIL.COM", 12}, {"README", 13}},
       "the tool delivered no file of 12 bytes as the archive lists"},
      {{{"a/EVIL.COM", 68}, {"b/EVIL.COM", 12}, {"README", 12}, {"EXTRA", 0}},
       "the tool delivered 4 files, the archive lists 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(CrossCheck(l, c.delivered), c.refusal);
}

// The listed size covers the header and padded blocks, while a tool may write the bare data fork,
// so an equal size cannot be demanded here.
TEST(UnpackCrossCheck, AMacBinaryMemberIsWholeOrItsDataForkAlone) {
  // 18304 = the 128-byte header and 142 blocks of 128: a data fork of
  // 18049 to 18176 bytes, or the member whole; more means a resource fork.
  Listing l = Files({{"gpl-2", 18304}, {"note", 5}});
  // This loosens the comparison for the first member; note keeps its exact size of 5.
  l.members[0].exactSize = false;
  EXPECT_EQ(CrossCheck(l, {{"gpl-2", 18092}, {"note", 5}}), "");
  EXPECT_EQ(CrossCheck(l, {{"gpl-2", 18304}, {"note", 5}}), "");
  // 18000 bytes fill 141 blocks of 128, which is 18048, and with the header 18176. That is one
  // block less than the listed 18304, so the file cannot be this member's data fork.
  EXPECT_NE(CrossCheck(l, {{"gpl-2", 18000}, {"note", 5}}), "");
  EXPECT_EQ(CrossCheck(l, {{"gpl-2", 18305}, {"note", 5}}),
            "the tool delivered a file of 18305 bytes where the archive lists one of 18304 (a MacBinary member with "
            "more than its data fork?)");
}

// FlatName keeps what follows the last slash. The second argument also drops a semicolon with a
// number after it, as ZOO names have, and the optional third one makes a backslash a separator
// too. Without these flags both characters are ordinary parts of a name, and NOTE;X keeps its
// ending because X is no number.
TEST(UnpackNames, FlatNamesAndNumberedClashes) {
  EXPECT_EQ(FlatName("a/b/EVIL.COM", false), "EVIL.COM");
  EXPECT_EQ(FlatName("README.TXT;192", true), "README.TXT");
  EXPECT_EQ(FlatName("README.TXT;192", false), "README.TXT;192");
  EXPECT_EQ(FlatName("a/DOCS\\README.TXT", false, true), "README.TXT");
  EXPECT_EQ(FlatName("DOCS\\README.TXT", false), "DOCS\\README.TXT");
  EXPECT_EQ(FlatName("NOTE;X", true), "NOTE;X");
  std::set<std::string> taken = {"EVIL.COM", "EVIL~1.COM", "README", ".profile"};
  // UniqueName asks this about the wished name and then about each numbered candidate, so it must
  // answer true for every name already taken.
  auto inUse = [&](const std::string& n) { return taken.count(n) != 0; };
  EXPECT_EQ(UniqueName("NEW.TXT", inUse), "NEW.TXT");
  // The number goes before the extension and counts up from 1: EVIL.COM and EVIL~1.COM are taken,
  // so the result is EVIL~2.COM. A name without an extension gets it at the end, and a dot at the
  // very start does not begin an extension.
  EXPECT_EQ(UniqueName("EVIL.COM", inUse), "EVIL~2.COM");
  EXPECT_EQ(UniqueName("README", inUse), "README~1");
  EXPECT_EQ(UniqueName(".profile", inUse), ".profile~1");
}

// For tools that write names in lower case: the listing's spelling is put back when it differs in
// case alone. A name that is listed exactly as delivered stays, so two remains two although TWO
// stands before it in the list. A name the listing does not have comes back unchanged.
TEST(UnpackNames, CaseOfLowerCasedNamesComesBackFromTheListing) {
  const std::vector<std::string> listed = {"UPPER.TXT", "Mixed.Txt", "lower.txt", "TWO", "two"};
  EXPECT_EQ(RestoreCase("upper.txt", listed), "UPPER.TXT");
  EXPECT_EQ(RestoreCase("lower.txt", listed), "lower.txt");
  EXPECT_EQ(RestoreCase("mixed.txt", listed), "Mixed.Txt");
  EXPECT_EQ(RestoreCase("two", listed), "two");
  EXPECT_EQ(RestoreCase("unknown", listed), "unknown");
}

// Takes ints, because a byte such as 0xEA in a braced list of char would be a narrowing error. The
// string is built byte by byte, so zero bytes are kept, where a string made from a literal would
// end at the first one.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A ZIP end record: disk numbers and entry counts as given, no comment.
std::string EndRecord(int disk, int cdDisk, int here, int total) {
  // The record has the 4 bytes of its mark and 18 more, 22 in all. Each number is the low byte of
  // a two-byte little-endian field, so the arguments must stay below 256. The last two zeros are
  // the comment's length.
  return "PK\x05\x06" + Bytes({disk, 0, cdDisk, 0, here, 0, total, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// The arguments are the first bytes of the file, its last bytes and its size. As an end record has
// 22 bytes, 22 is the size of an archive that is nothing but the record, 25 of a record with 3
// bytes of padding and 1122 of one with 1100.
TEST(UnpackIdentify, ZipKindsAndVolumes) {
  const std::string local = "PK\x03\x04 rest of a member";
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 1), 100), "");
  EXPECT_EQ(IdentifyZip(EndRecord(0, 0, 0, 0), EndRecord(0, 0, 0, 0), 22), "") << "an empty archive";
  // Either sign is enough for a volume: a disk number other than 0, as here, or fewer entries on
  // this disk than in total, as in the next case with 1 of 3.
  EXPECT_EQ(IdentifyZip(local, EndRecord(2, 0, 1, 3), 100), "a part of a multi-volume ZIP archive");
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 3), 100), "a part of a multi-volume ZIP archive");
  EXPECT_EQ(IdentifyZip("PK\x07\x08PK\x03\x04", EndRecord(0, 0, 1, 1), 100), "a part of a split ZIP archive");
  // Without an end record the start decides the wording: a file that does not begin like a ZIP is
  // called no ZIP archive, one that does is called incomplete.
  EXPECT_EQ(IdentifyZip("Rar!\x1a\x07", "no end record", 100), "not a ZIP archive");
  EXPECT_EQ(IdentifyZip("MZ stub", EndRecord(0, 0, 1, 1), 100), "") << "data in front: the walk judges it";
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 1) + std::string(3, '\x1a'), 25), "") << "transfer padding";
  // A short run of 0x1A after the record passes as padding, but 1100 of them do not. Zero bytes
  // are accepted in a far longer run, 10000 in the case further down.
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 1) + std::string(1100, '\x1a'), 1122),
            "not a complete ZIP archive: no end record (cut short?)");
  EXPECT_EQ(IdentifyZip(local, "no end record here at all", 100),
            "not a complete ZIP archive: no end record (cut short?)");
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 1) + std::string(10000, '\0'), 100), "") << "block padding";
  // Bytes after the record that are not padding, here the start of another member, make it no
  // longer the end of the file.
  EXPECT_EQ(IdentifyZip(local, EndRecord(0, 0, 1, 1) + "PK\x03\x04 more", 100),
            "not a complete ZIP archive: no end record (cut short?)");
}

// An ARJ main header with FLAGS, its CRC right.
std::string ArjMain(int flags) {
  // FLAGS lands at byte 4 of the header, which is byte 8 of the result, after the two mark bytes
  // and the two length bytes.
  std::string header = Bytes({30, 11, 1, 2, flags, 0, 2});
  header.resize(34, '\0');
  // The header must have its full 34 bytes before this line, because the CRC covers the zero
  // padding as well. It is then appended low byte first.
  const std::uint32_t crc = Crc32(reinterpret_cast<const unsigned char*>(header.data()), header.size());
  // The length is written as one byte and a zero, which holds as long as the header stays below
  // 256 bytes.
  return Bytes({0x60, 0xEA, static_cast<int>(header.size()), 0}) + header +
         Bytes({static_cast<int>(crc & 0xFF), static_cast<int>(crc >> 8 & 0xFF), static_cast<int>(crc >> 16 & 0xFF),
                static_cast<int>(crc >> 24)});
}

// The value 0x04 in the flags marks a volume, while 0x10 alone is accepted. A header further
// inside the file is looked for when the file begins as a program with MZ; behind a ZIP's start it
// is just the content of a member and does not count.
TEST(UnpackIdentify, ArjMainHeaderAndVolumes) {
  EXPECT_EQ(IdentifyArj(ArjMain(0x10)), "");
  EXPECT_EQ(IdentifyArj(ArjMain(0x04)), "a volume of a multi-volume ARJ archive");
  EXPECT_EQ(IdentifyArj("MZ program stub" + ArjMain(0)), "") << "self-extracting";
  EXPECT_EQ(IdentifyArj("PK\x03\x04 a zip holding " + ArjMain(0)), "not an ARJ archive") << "only at the start";
  std::string broken = ArjMain(0);
  // Byte 10 is byte 6 of the header, after the 4 bytes in front. Changing its 2 to a 3 leaves the
  // mark and the length intact, so the CRC is what turns the header down.
  broken[10] ^= 1;
  EXPECT_EQ(IdentifyArj(broken), "not an ARJ archive") << "header CRC";
}

TEST(UnpackIdentify, ZooArcAndEndMarks) {
  std::string zoo = "ZOO 2.10 Archive.\x1a";
  // The text has 18 bytes and is padded to 20, because the four mark bytes that follow must lie at
  // byte 20.
  zoo.resize(20, '\0');
  zoo += Bytes({0xDC, 0xA7, 0xC4, 0xFD}) + std::string(20, '\0');
  EXPECT_EQ(IdentifyZoo(zoo), "");
  EXPECT_EQ(IdentifyZoo("Rar!" + std::string(40, '\0')), "not a ZOO archive");
  EXPECT_EQ(IdentifyArc(Bytes({0x1A, 0x08, 'A'})), "");
  EXPECT_EQ(IdentifyArc("ArC\x01"), "not an ARC archive");
  // CheckEndMark gets the bytes that follow the last member. For ARJ that must be the header mark
  // with a length of zero; a length of 40 announces another header, so the archive goes on and
  // counts as incomplete.
  EXPECT_EQ(CheckEndMark("arj", Bytes({0x60, 0xEA, 0, 0})), "");
  EXPECT_EQ(CheckEndMark("arj", Bytes({0x60, 0xEA, 40, 0})),
            "not a complete ARJ archive: no end header after the last member (cut short?)");
  // ARC ends with 0x1A and a zero, and bytes after those two do not matter. LZH ends with a single
  // zero byte, which has to be built with a count, since a string made from a literal holding just
  // a zero byte would be empty.
  EXPECT_EQ(CheckEndMark("arc", Bytes({0x1A, 0x00, 0x1A})), "");
  EXPECT_EQ(CheckEndMark("arc", ""), "not a complete ARC archive: no end mark after the last member (cut short?)");
  EXPECT_EQ(CheckEndMark("lzh", std::string(1, '\0')), "");
  EXPECT_EQ(CheckEndMark("lzh", ""), "not a complete LZH archive: no end mark after the last member (cut short?)");
}

// Every extractor of ARJ, ARC and LZH stops at the end mark: what follows it,
// even a second archive of the format, is never unpacked and is inert.
TEST(UnpackIdentify, ASecondArchiveAfterTheEndMarkIsInert) {
  // The first four bytes are a complete end header. The second header, with length 40, would be
  // refused if it stood there alone, but it lies after the mark.
  EXPECT_EQ(CheckEndMark("arj", Bytes({0x60, 0xEA, 0, 0, 0x60, 0xEA, 40, 0})), "");
  EXPECT_EQ(CheckEndMark("arc", Bytes({0x1A, 0x00, 0x1A, 0x02, 'E', 'V', 'I', 'L'})), "");
  EXPECT_EQ(CheckEndMark("lzh", std::string(1, '\0') + "\x19\x00-lh0-"), "");
}

// With the last argument true the lines have one more field: the seventh is the stored date in
// seconds since 1970, and the name follows it. Fields the helper has nothing for may be empty, and
// an empty date gives 0, which means no stored date.
TEST(UnpackListing, TheHelpersOwnListsCarryStoredDates) {
  const Listing l = ParseListing(
      "f\t10\t\t0\t\t\t1636560539\tLICENSE.MIT\n"
      "f\t3\t\t0\t\t\t\tNO DATE\tTAB\n",
      nullptr, true);
  ASSERT_EQ(l.refusal, "");
  ASSERT_EQ(l.members.size(), 2u);
  EXPECT_EQ(l.members[0].date, 1636560539);
  EXPECT_EQ(l.members[1].date, 0);
  EXPECT_EQ(l.members[1].name, "NO DATE\tTAB");
  // An empty date is allowed, but one that is no number refuses the listing instead of counting as
  // undated.
  EXPECT_NE(ParseListing("f\t1\t\t0\t\t\tsoon\tA\n", nullptr, true).refusal, "");
}

// StartsLikeLzh looks for a method name between dashes at byte 2 and for a known header level. The
// self-extracting program has no method there, and the last case is cut off before the level.
TEST(UnpackIdentify, AnLzhThatLiblhasaStopsInIsListedByAnotherListerAsStrictly) {
  std::string head = Bytes({38, 0x98}) + "-lhd-" + std::string(13, '\0') + Bytes({0, 0});
  EXPECT_TRUE(StartsLikeLzh(head));
  EXPECT_TRUE(StartsLikeLzh(Bytes({40, 0}) + "-pm0-" + std::string(15, '\0')));
  // Two bytes, the five of the method and 13 zeros come before it, so byte 20 is the header level.
  head[20] = 4;
  EXPECT_FALSE(StartsLikeLzh(head)) << "no header level 4";
  EXPECT_FALSE(StartsLikeLzh("MZ" + std::string(40, '\0'))) << "a self-extracting program";
  EXPECT_FALSE(StartsLikeLzh(Bytes({38, 0}) + "-lh5"));

  // This is the list of a lister that stopped early: it holds the first two of the three members
  // in the list below.
  const Listing walked = Files({{"MainDir/00_File.txt", 6}, {"MainDir/01_Dir/File01.txt", 6}});
  const Listing whole =
      Files({{"MainDir/00_File.txt", 6}, {"MainDir/01_Dir/File01.txt", 6}, {"MainDir/04_File.txt", 6}});
  Listing failed;
  failed.refusal = "lsar cannot read it";
  const std::string end(1, '\0');
  // The early list must agree, member by member, with the start of the other one, and may be
  // empty. A different size or a member the other list lacks is a refusal that names the member.
  // The end mark is demanded as strictly as for other LZH archives. The other lister's own refusal
  // is passed on as it is, even though that list is empty too.
  const struct {
    Listing walked, other;
    std::string bytesAtEnd, refusal;
  } cases[] = {
      {walked, whole, end, ""},
      {Listing(), Files({{"hello.txt", 12}}), end, ""},
      {walked, whole, "", "not a complete LZH archive: no end mark after the last member (cut short?)"},
      {walked, whole, "\x24", "not a complete LZH archive: no end mark after the last member (cut short?)"},
      {walked, Files({{"MainDir/00_File.txt", 6}, {"MainDir/01_Dir/File01.txt", 7}}), end,
       "not a readable LZH archive: its listings disagree on member MainDir/01_Dir/File01.txt"},
      {walked, Files({{"MainDir/00_File.txt", 6}}), end,
       "not a readable LZH archive: its listings disagree on member MainDir/01_Dir/File01.txt"},
      {walked, Listing(), end, "not an LZH archive"},
      {walked, failed, end, "lsar cannot read it"},
  };
  for (const auto& c : cases) {
    const Listing l = CrossListLzh(c.walked, c.other, c.bytesAtEnd);
    EXPECT_EQ(l.refusal, c.refusal) << c.other.members.size() << " members";
    if (c.refusal.empty()) {
      // An accepted result has the members of the longer list, not of the one that stopped.
      EXPECT_EQ(l.members.size(), c.other.members.size());
    }
  }
}

// Gives each test its own directory: out is where a tool unpacks, test is where files are
// delivered, and log takes a tool's messages. The folders a and b exist beforehand, so Write can
// put files of the same name in both.
class UnpackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be an array of its own and
    // not a pointer to a literal.
    char pattern[] = "/tmp/velmor-unpack-test.XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(root_ + "/out/a");
    fs::create_directories(root_ + "/out/b");
    fs::create_directories(root_ + "/test");
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& text, time_t date) {
    // The stream is a temporary and closes at the end of this statement. The date has to be set
    // after that, as a later write would replace it with the current time.
    std::ofstream(root_ + "/" + rel) << text;
    const timespec times[2] = {{date, 0}, {date, 0}};
    utimensat(AT_FDCWD, (root_ + "/" + rel).c_str(), times, 0);
  }
  // A missing file gives -1, so comparing a date with an expected one also checks that the file
  // arrived under that name.
  time_t DateOf(const std::string& rel) {
    struct stat st;
    return stat((root_ + "/" + rel).c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  std::string root_;
};

// The three files have 7, 9 and 3 bytes, 19 together. The first EVIL.COM takes the plain name and
// the second gets a number. README is numbered because of a file that was in the target before the
// delivery, which must not be overwritten.
TEST_F(UnpackFiles, EveryMemberArrivesUnderANameOfItsOwn) {
  Write("out/a/EVIL.COM", "marker\n", 1700000000);
  Write("out/b/EVIL.COM", "harmless\n", 500000000);
  Write("out/README", "hi\n", 600000000);
  Write("test/README", "an earlier file\n", 600000000);
  const Walk walk = WalkFolder(root_ + "/out");
  ASSERT_EQ(walk.files.size(), 3u);
  EXPECT_EQ(walk.bytes, 19u);
  EXPECT_EQ(walk.entries, 5u) << "two folders, three files";
  const Listing l = Files({{"a/EVIL.COM", 7}, {"b/EVIL.COM", 9}, {"README", 3}});
  DeliverOptions o;
  o.fromDir = root_ + "/out";
  o.toDir = root_ + "/test";
  // A file dated between since and until got its date from the act of unpacking, not from the
  // archive. 1700000000 lies inside, so that file is given archiveDate; the other two are older
  // than the window and keep their dates.
  o.since = 1600000000;
  o.until = 1800000000;
  o.archiveDate = 800000000;
  ASSERT_EQ(Deliver(l, walk.files, o), "");
  EXPECT_EQ(DateOf("test/EVIL.COM"), 800000000) << "dated inside the unpacking: the archive's date";
  EXPECT_EQ(DateOf("test/EVIL~1.COM"), 500000000);
  EXPECT_EQ(DateOf("test/README~1"), 600000000);
  // Delivering moves the files: none is left in the tool's folder.
  EXPECT_TRUE(WalkFolder(root_ + "/out").files.empty());
}

// A file's time may come from a finer clock than time(): one dated a moment
// past the end of the unpacking was still dated "now" by the tool.
TEST_F(UnpackFiles, TheUnpackingsWindowHasASecondsSlack) {
  // The window runs from one second before since to one second after until, both included. With
  // 1600000000 and 1600000001 that is 1599999999 to 1600000002, so the cases sit on both edges and
  // one second outside each.
  const struct {
    const char* name;
    time_t date;
    time_t expected;
  } cases[] = {
      {"BEFORE", 1599999998, 1599999998}, {"EDGE-1", 1599999999, 800000000}, {"INSIDE", 1600000000, 800000000},
      {"EDGE+1", 1600000002, 800000000},  {"AFTER", 1600000003, 1600000003},
  };
  Listing l;
  for (const auto& c : cases) {
    Write(std::string("out/") + c.name, "x\n", c.date);
    Member m;
    m.name = c.name;
    m.size = 2;
    l.members.push_back(m);
  }
  DeliverOptions o;
  o.fromDir = root_ + "/out";
  o.toDir = root_ + "/test";
  o.since = 1600000000;
  o.until = 1600000001;
  o.archiveDate = 800000000;
  ASSERT_EQ(Deliver(l, WalkFolder(o.fromDir).files, o), "");
  for (const auto& c : cases) EXPECT_EQ(DateOf(std::string("test/") + c.name), c.expected) << c.name;
}

// The dates set in the listing win over those the tool gave its files, even where these look
// plausible. Both files named SAME have 4 bytes, so neither name nor size tells which date belongs
// to which; the path does.
TEST_F(UnpackFiles, AStoredDateInTheListingOverridesTheToolsMisreading) {
  Write("out/LICENSE.MIT", "mit\n", 15633000000);  // the tool's year 2465
  Write("out/a/SAME", "one\n", 700000000);
  Write("out/b/SAME", "two\n", 700000000);
  Write("out/UNDATED", "x\n", 710000000);
  Listing l = Files({{"LICENSE.MIT", 4}, {"a/SAME", 4}, {"b/SAME", 4}, {"UNDATED", 2}});
  l.members[0].date = 1636560539;
  l.members[1].date = 900000000;
  l.members[2].date = 910000000;
  DeliverOptions o;
  o.fromDir = root_ + "/out";
  o.toDir = root_ + "/test";
  o.since = 1600000000;
  o.until = 1600000001;
  ASSERT_EQ(Deliver(l, WalkFolder(o.fromDir).files, o), "");
  EXPECT_EQ(DateOf("test/LICENSE.MIT"), 1636560539);
  EXPECT_EQ(DateOf("test/SAME"), 900000000) << "matched by its path";
  EXPECT_EQ(DateOf("test/SAME~1"), 910000000);
  EXPECT_EQ(DateOf("test/UNDATED"), 710000000) << "no stored date: the tool's stays";
}

// The limit holds inside a single file too: the system stops the write at byte 50000 and ends the
// tool with SIGXFSZ, which RunLimited reports as 128 plus the signal. exec puts head in the
// shell's place, so the signal hits the started process itself.
TEST_F(UnpackFiles, NoFileGrowsPastTheByteLimit) {
  std::string why;
  const std::vector<std::string> tool = {"/bin/sh", "-c", "exec head -c 100000 /dev/zero > " + root_ + "/out/big"};
  EXPECT_EQ(RunLimited(tool, root_ + "/out", root_ + "/log", {50000, 10}, &why), 128 + SIGXFSZ);
  EXPECT_EQ(fs::file_size(root_ + "/out/big"), 50000u);
}

// Each file stays below 50000 bytes, so the limit for a single file does not act; the sum of 60000
// does. The sleep keeps the tool alive long enough to be caught while it runs. The result -2
// stands for a tool stopped by the helper, and why then holds the reason.
TEST_F(UnpackFiles, RunStopsAToolWhoseFilesTogetherPassTheByteLimit) {
  std::string why;
  const std::string out = root_ + "/out";
  const std::vector<std::string> tool = {
      "/bin/sh", "-c", "head -c 30000 /dev/zero >" + out + "/1; head -c 30000 /dev/zero >" + out + "/2; sleep 5"};
  EXPECT_EQ(RunLimited(tool, out, root_ + "/log", {50000, 10}, &why), -2);
  EXPECT_EQ(why, "stopped: the tool wrote more than 50000 bytes (--max-bytes), more than the archive lists");
}

// The eight files are empty, so the file count alone can stop this tool.
TEST_F(UnpackFiles, RunStopsAToolThatWritesTooManyFiles) {
  std::string why;
  const std::vector<std::string> tool = {"/bin/sh", "-c", "cd " + root_ + "/out && touch 1 2 3 4 5 6 7 8; sleep 5"};
  EXPECT_EQ(RunLimited(tool, root_ + "/out", root_ + "/log", {1000, 3}, &why), -2);
  EXPECT_EQ(why, "stopped: the tool wrote more than 3 files (--max-files), more than the archive lists");
}

// A normal end gives the tool's own status, an end by a signal 128 plus its number, so 137 for
// signal 9, and a tool that cannot be started 127.
TEST_F(UnpackFiles, RunGivesTheToolsStatusAndKeepsItsMessages) {
  std::string why;
  EXPECT_EQ(RunLimited({"/bin/sh", "-c", "echo said; exit 3"}, root_ + "/out", root_ + "/log", {}, &why), 3);
  EXPECT_EQ(RunLimited({"/bin/sh", "-c", "kill -9 $$"}, root_ + "/out", root_ + "/log", {}, &why), 137);
  EXPECT_EQ(RunLimited({root_ + "/no-such-tool"}, root_ + "/out", root_ + "/log", {}, &why), 127);
  std::ifstream log(root_ + "/log");
  std::string first;
  std::getline(log, first);
  // The first line is still there after two more runs with the same log, so a run must not empty
  // the log it is given.
  EXPECT_EQ(first, "said");
}

// The work directory goes whole, also folders a tool left closed, and a
// link in it is removed, not followed.
TEST_F(UnpackFiles, RemoveTreeRemovesClosedFoldersAndNeverFollowsALink) {
  Write("test/KEEP.TXT", "not the helper's\n", 600000000);
  fs::create_directories(root_ + "/out/a/b");
  Write("out/a/b/DEEP", "x\n", 600000000);
  fs::create_directory_symlink(root_ + "/test", root_ + "/out/link");
  // The inner folder is closed first: once a is closed, the path to b can no longer be reached.
  // RemoveTree has to open both again to list and empty them.
  chmod((root_ + "/out/a/b").c_str(), 0);
  chmod((root_ + "/out/a").c_str(), 0);
  EXPECT_TRUE(RemoveTree(root_ + "/out"));
  EXPECT_FALSE(fs::exists(root_ + "/out"));
  // The link in out points to this file's folder. Had the link been followed, the file would be
  // gone.
  EXPECT_TRUE(fs::exists(root_ + "/test/KEEP.TXT"));
  EXPECT_TRUE(RemoveTree(root_ + "/out")) << "nothing there: nothing left";
}

// A tool runs in the folder it is given; a work directory is private.
TEST_F(UnpackFiles, RunStartsTheToolInItsFolderAndWorkDirsArePrivate) {
  std::string why;
  // The last argument is the folder the tool starts in. The command writes to a relative name, so
  // HERE appears in out only if the folder was really changed.
  EXPECT_EQ(RunLimited({"/bin/sh", "-c", "echo here >HERE"}, root_ + "/out", root_ + "/log", {}, &why, root_ + "/out"),
            0);
  EXPECT_TRUE(fs::exists(root_ + "/out/HERE"));
  const std::string work = MakeWorkDir(root_ + "/test/.w.");
  ASSERT_FALSE(work.empty());
  // The prefix is kept at the start of the name, so the caller decides where the directory is
  // made. The mode 0700 leaves it closed to group and others.
  EXPECT_EQ(work.rfind(root_ + "/test/.w.", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(work.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// velmor takes a FILE_ID.DIZ or DESC.SDI in TESTDIR as the archive's own
// description: only one from the archive's root keeps that name.
TEST_F(UnpackFiles, OnlyTheRootsDescriptionKeepsItsName) {
  // A sorts before F, so the sub-folder's file is handled first. Giving names in order of arrival
  // would hand it the plain name, and the root's description would be the numbered one.
  fs::create_directories(root_ + "/out/A");  // delivered before the root's, in byte order
  Write("out/A/FILE_ID.DIZ", "sub\n", 700000000);
  Write("out/FILE_ID.DIZ", "root\n", 700000000);
  Write("out/b/desc.sdi", "sub only\n", 700000000);
  DeliverOptions o;
  o.fromDir = root_ + "/out";
  o.toDir = root_ + "/test";
  ASSERT_EQ(
      Deliver(Files({{"A/FILE_ID.DIZ", 4}, {"FILE_ID.DIZ", 5}, {"b/desc.sdi", 9}}), WalkFolder(o.fromDir).files, o),
      "");
  std::string text;
  // Both files exist after the delivery, so the content has to show which of them got the plain
  // name.
  ASSERT_TRUE(ReadBytes(root_ + "/test/FILE_ID.DIZ", &text));
  EXPECT_EQ(text, "root\n");
  EXPECT_TRUE(fs::exists(root_ + "/test/FILE_ID~1.DIZ"));
  EXPECT_TRUE(fs::exists(root_ + "/test/desc~1.sdi")) << "from a sub-folder: numbered although no name clashes";
  EXPECT_FALSE(fs::exists(root_ + "/test/desc.sdi"));

  // A tool that unpacks without paths: the listing tells where it was.
  fs::remove_all(root_ + "/test");
  fs::create_directories(root_ + "/test");
  Write("out/FILE_ID.DIZ", "sub\n", 700000000);
  Write("out/DESC.SDI", "root\n", 700000000);
  // Both files now lie directly in out, yet FILE_ID.DIZ is listed under DOCS and so is numbered.
  // The path in the listing decides, not the place where the tool put the file.
  ASSERT_EQ(Deliver(Files({{"DOCS/FILE_ID.DIZ", 4}, {"DESC.SDI", 5}}), WalkFolder(o.fromDir).files, o), "");
  EXPECT_TRUE(fs::exists(root_ + "/test/FILE_ID~1.DIZ"));
  EXPECT_TRUE(fs::exists(root_ + "/test/DESC.SDI"));
}

}  // namespace
}  // namespace velmor::unpack
