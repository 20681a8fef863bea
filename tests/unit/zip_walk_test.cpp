// The helper's own walks over ZIP and ARJ bytes, on archives built here,
// byte by byte.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unpack/identify.h"
#include "unpack/layers.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {
namespace {

// Appends the low n bytes of v, lowest first, as ZIP and ARJ store their numbers. Put(&s, 3 << 8 |
// 20, 2) adds 14 03 in hex. Higher bytes of v are dropped, and n may not pass 8, the width of v.
void Put(std::string* s, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The tests fill this by position, so the order of the fields matters: kHidden sets the first
// four, link the first three.
struct Entry {
  std::string name;
  std::string data;  // stored
  // File type and permissions in octal: 0100644 is a regular file, 0120777 a symbolic link. Only
  // Central writes it; a local header has no place for it.
  std::uint32_t unixMode = 0100644;
  // When false, Zip writes the local entry but neither a directory record nor a count for it.
  bool listed = true;
  // When true, the local header holds zeros for CRC and sizes, and the real values follow the
  // data.
  bool descriptor = false;
};

std::uint32_t CrcOf(const std::string& d) { return Crc32(reinterpret_cast<const unsigned char*>(d.data()), d.size()); }

// Builds 30 fixed bytes, the name, the data and perhaps a descriptor. Tests patch fields by
// offset: flags at 6, method at 8, packed size at 18. A field added or widened here moves them.
std::string Local(const Entry& e) {
  std::string s = "PK\x03\x04";
  Put(&s, 20, 2);
  // Bit 3 of the flags announces the data descriptor; it must agree with the record in the
  // directory.
  Put(&s, e.descriptor ? 8 : 0, 2);
  Put(&s, 0, 2);  // stored
  Put(&s, 0, 4);  // time, date
  Put(&s, e.descriptor ? 0 : CrcOf(e.data), 4);
  // Packed and unpacked size are equal because the method is 0, stored.
  Put(&s, e.descriptor ? 0 : e.data.size(), 4);
  Put(&s, e.descriptor ? 0 : e.data.size(), 4);
  Put(&s, e.name.size(), 2);
  Put(&s, 0, 2);
  s += e.name + e.data;
  if (e.descriptor) {
    s += "PK\x07\x08";
    Put(&s, CrcOf(e.data), 4);
    Put(&s, e.data.size(), 4);
    Put(&s, e.data.size(), 4);
  }
  return s;
}

// Builds 46 fixed bytes and the name. Flags lie at 8 and the method at 10, two bytes further than
// in the local header, because this record has an extra version field. The offset is where the
// member's local header starts, counted from the start of its archive.
std::string Central(const Entry& e, std::uint64_t offset) {
  std::string s = "PK\x01\x02";
  // The high byte 3 makes the upper half of the attributes below a Unix mode; without it a link
  // could not be told by its mode.
  Put(&s, 3 << 8 | 20, 2);  // made on Unix
  Put(&s, 20, 2);
  Put(&s, e.descriptor ? 8 : 0, 2);
  Put(&s, 0, 2);
  Put(&s, 0, 4);
  Put(&s, CrcOf(e.data), 4);
  Put(&s, e.data.size(), 4);
  Put(&s, e.data.size(), 4);
  Put(&s, e.name.size(), 2);
  Put(&s, 0, 6);  // extra, comment, disk
  Put(&s, 0, 2);
  Put(&s, static_cast<std::uint64_t>(e.unixMode) << 16, 4);
  Put(&s, offset, 4);
  return s + e.name;
}

// Builds 22 bytes plus the comment. The entry count goes in twice, for this disk and for the whole
// archive, and both disk numbers are zero.
std::string End(std::uint64_t entries, std::uint64_t cdSize, std::uint64_t cdOffset, const std::string& comment = "") {
  std::string s = "PK\x05\x06";
  Put(&s, 0, 4);
  Put(&s, entries, 2);
  Put(&s, entries, 2);
  Put(&s, cdSize, 4);
  Put(&s, cdOffset, 4);
  Put(&s, comment.size(), 2);
  return s + comment;
}

// A ZIP of the entries, unlisted ones included as local entries only.
std::string Zip(const std::vector<Entry>& entries, const std::string& comment = "") {
  std::string body, central;
  std::uint64_t listed = 0;
  for (const Entry& e : entries) {
    if (e.listed) {
      // The offset is the size of body before this entry is added, so this must come before the
      // append below. For kA and kB the offsets are 0 and 47: 30 header bytes, 5 of name and 12 of
      // data.
      central += Central(e, body.size());
      ++listed;
    }
    body += Local(e);
  }
  return body + central + End(listed, central.size(), body.size(), comment);
}

const Entry kA{"A.TXT", "first member"};
const Entry kB{"B.TXT", "second member"};
const Entry kHidden{"HIDDEN.COM", "not listed anywhere", 0100644, false};

TEST(ZipWalk, APlainArchiveIsCoveredWhole) {
  const ZipWalk walk = WalkZip(Zip({kA, kB}));
  EXPECT_EQ(walk.refusal, "");
  ASSERT_EQ(walk.entries.size(), 2u);
  EXPECT_EQ(walk.entries[1].name, "B.TXT");
  EXPECT_EQ(walk.firstMember, 0u);
  // With a descriptor the local header gives no sizes, so the walk has to take them from the
  // directory and still account for the 16 bytes after the data.
  Entry described = kB;
  described.descriptor = true;
  EXPECT_EQ(WalkZip(Zip({kA, described})).refusal, "");
  // An empty archive is the end record alone.
  EXPECT_EQ(WalkZip(End(0, 0, 0)).refusal, "");
}

TEST(ZipWalk, LocalEntriesTheDirectoryDoesNotListAreRefused) {
  // The hidden entry lies once between two listed members and once between the last one and the
  // directory; both gaps must be noticed.
  for (const auto& entries : {std::vector<Entry>{kA, kHidden, kB}, std::vector<Entry>{kA, kB, kHidden}}) {
    const ZipWalk walk = WalkZip(Zip(entries));
    EXPECT_NE(walk.refusal.find("belong to no listed member"), std::string::npos) << walk.refusal;
  }
  // One in front: the caller sees it before the first listed member.
  const ZipWalk front = WalkZip(Zip({kHidden, kA}));
  EXPECT_EQ(front.refusal, "");
  // A's local header starts at 59 here, behind 30 header bytes, 10 of name and 19 of data.
  EXPECT_GT(front.firstMember, 0u);
  // Two archives end to end: the first one lies before the second's members.
  const std::string first = Zip({kHidden});
  // The second archive's offsets count from its own start, not from the start of the joined bytes.
  // The walk has to allow for the 81 bytes in front and report the position in the whole input.
  const ZipWalk joined = WalkZip(first + Zip({kA}));
  EXPECT_EQ(joined.refusal, "");
  EXPECT_EQ(joined.firstMember, first.size());
}

TEST(ZipWalk, OverlappingEntriesAreRefused) {
  // Two directory entries for one local entry: the overlapping-entry bomb.
  const std::string local = Local(kA);
  // The count, size and offset in the end record all fit these two records, so the shared byte
  // range is the only thing wrong.
  const std::string central = Central(kA, 0) + Central(kA, 0);
  const ZipWalk walk = WalkZip(local + central + End(2, central.size(), local.size()));
  EXPECT_NE(walk.refusal.find("overlaps"), std::string::npos) << walk.refusal;
}

TEST(ZipWalk, ALocalHeaderThatDisagreesWithTheDirectoryIsRefused) {
  std::string zip = Zip({kA, kB});
  // Offset 18 is the low byte of the packed size. The local header now says 3 while the directory
  // still says 12.
  zip[18] = 3;  // A's packed size in its local header
  EXPECT_NE(WalkZip(zip).refusal.find("another size in its local header"), std::string::npos);
}

TEST(ZipWalk, OnlyTransferPaddingMayFollowTheEndRecord) {
  const std::string zip = Zip({kA});
  EXPECT_EQ(WalkZip(zip + std::string(10240, '\0')).refusal, "");
  // The bytes missing to the next multiple of 1024. The archive has 120 bytes (47 local, 51
  // directory, 22 end record), so this is 904. Filler of 0x1A is accepted up to that boundary and
  // refused one block beyond it, while the zeros above may run on for 10240 bytes.
  const std::size_t toBlock = (zip.size() + 1023) / 1024 * 1024 - zip.size();
  EXPECT_EQ(WalkZip(zip + std::string(toBlock, '\x1a')).refusal, "");
  EXPECT_NE(WalkZip(zip + std::string(toBlock + 1024, '\x1a')).refusal, "");
  EXPECT_NE(WalkZip(zip + Local(kHidden)).refusal, "");
  // The comment's length is right, yet a local entry inside it is refused; a comment of plain
  // words passes.
  EXPECT_NE(WalkZip(Zip({kA}, "banner " + Local(kHidden))).refusal, "");
  EXPECT_EQ(WalkZip(Zip({kA}, "a banner")).refusal, "");
}

TEST(ZipWalk, CutArchivesAndVolumesAreRefused) {
  const std::string zip = Zip({kA, kB});
  // Nothing at all, a piece of the first header, half the archive, and an end record short of its
  // last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, zip.size() / 2, zip.size() - 1}) {
    EXPECT_NE(WalkZip(zip.substr(0, cut)).refusal, "") << cut;
  }
  std::string volume = zip;
  // Without a comment the end record is the last 22 bytes, and the disk number follows its 4-byte
  // signature.
  volume[volume.size() - 22 + 4] = 1;  // this disk's number
  EXPECT_EQ(WalkZip(volume).refusal, "a part of a multi-volume ZIP archive");
}

TEST(ZipWalk, Zip64PlaceholdersAreTakenFromTheZip64Record) {
  const std::string local = Local(kA);
  const std::string central = Central(kA, 0);
  std::string z64 = "PK\x06\x06";
  // The record's size leaves out the signature and this field itself: two versions of 2 bytes and
  // five 8-byte groups make 44.
  Put(&z64, 44, 8);
  Put(&z64, 45, 2);
  Put(&z64, 45, 2);
  // One write of 8 bytes covers two 4-byte disk numbers.
  Put(&z64, 0, 8);  // this disk, the directory's disk
  Put(&z64, 1, 8);
  Put(&z64, 1, 8);
  Put(&z64, central.size(), 8);
  Put(&z64, local.size(), 8);
  std::string locator = "PK\x06\x07";
  Put(&locator, 0, 4);
  // The locator points at the Zip64 record, which lies right behind the local entry and the
  // directory.
  Put(&locator, local.size() + central.size(), 8);
  Put(&locator, 1, 4);
  std::string end = "PK\x05\x06";
  // All ones in a field means that the real value stands in the Zip64 record. Here this holds for
  // disks, counts, size and offset alike, so nothing useful can be read from the end record.
  Put(&end, 0xFFFF, 2);
  Put(&end, 0xFFFF, 2);
  Put(&end, 0xFFFF, 2);
  Put(&end, 0xFFFF, 2);
  Put(&end, 0xFFFFFFFF, 4);
  Put(&end, 0xFFFFFFFF, 4);
  Put(&end, 0, 2);
  const ZipWalk walk = WalkZip(local + central + z64 + locator + end);
  EXPECT_EQ(walk.refusal, "");
  EXPECT_EQ(walk.entries.size(), 1u);
  std::string otherDisk = local + central + z64 + locator + end;
  // The disk number follows the signature (4), the size (8) and two versions (2 each), hence 16.
  otherDisk[local.size() + central.size() + 16] = 2;  // the Zip64 record's disk
  EXPECT_EQ(WalkZip(otherDisk).refusal, "a part of a multi-volume ZIP archive");
}

TEST(ZipWalk, DataOfALinkMemberIsDeliveredExactly) {
  const Entry link{"LINK", "target or a program", 0120777};
  const std::string zip = Zip({kA, link});
  const ZipWalk walk = WalkZip(zip);
  ASSERT_EQ(walk.refusal, "");
  std::string data, why;
  ASSERT_TRUE(ZipMemberData(zip, walk.entries[1], &data, &why)) << why;
  EXPECT_EQ(data, "target or a program");
  // Each altered copy starts from the entry the walk returned, so one false field at a time causes
  // the failure: first a size one byte beyond the data, then method 12, bzip2, for bytes that are
  // merely stored.
  ZipEntry lying = walk.entries[1];
  lying.size += 1;
  EXPECT_FALSE(ZipMemberData(zip, lying, &data, &why));
  lying = walk.entries[1];
  lying.method = 12;
  EXPECT_FALSE(ZipMemberData(zip, lying, &data, &why));
}

// An ARJ header: 60 EA, the basic header with its CRC, extended headers
// (each with its CRC), their end; then data.
std::string ArjHeader(int type, const std::string& name, const std::string& data, const std::string& ext = "") {
  // The part under the CRC. Its first byte, 30, is the length of the fixed fields with that byte
  // included; the name and the comment follow them.
  std::string basic;
  basic.push_back(30);
  // The length is given because the last byte is zero: the method, stored, which fits the equal
  // sizes below.
  basic += std::string("\x0b\x01\x02\x10\x00", 5);
  basic.push_back(static_cast<char>(type));
  basic.push_back(0);
  Put(&basic, 0, 4);
  Put(&basic, data.size(), 4);
  Put(&basic, data.size(), 4);
  Put(&basic, CrcOf(data), 4);
  Put(&basic, 0, 6);
  // One zero ends the name, the other is an empty comment.
  basic += name + std::string(2, '\0');
  std::string s = "\x60\xea";
  // The size counts the basic header alone, without its CRC.
  Put(&s, basic.size(), 2);
  s += basic;
  Put(&s, CrcOf(basic), 4);
  if (!ext.empty()) {
    Put(&s, ext.size(), 2);
    s += ext;
    Put(&s, CrcOf(ext), 4);
  }
  // A length of zero ends the list of extended headers, and must be there even when ext is empty.
  Put(&s, 0, 2);
  return s + data;
}

// A basic header size of zero ends the archive. The explicit length keeps the two zero bytes.
const std::string kArjEnd("\x60\xea\0\0", 4);

TEST(ArjWalk, FilesAndLinksAreListedEveryHeaderChecked) {
  // Type 2 is the archive's own header and makes no member, so three headers give two members. The
  // length 14 takes in the literal's closing zero, which ends the link's target.
  const std::string arj = ArjHeader(2, "MADE.ARJ", "") + ArjHeader(0, "README.TXT", "hello\n") +
                          ArjHeader(6, "LINKED.TXT", "", std::string("U\0%README.TXT", 14)) + kArjEnd;
  const Listing listing = WalkArj(arj);
  ASSERT_EQ(listing.refusal, "");
  ASSERT_EQ(listing.members.size(), 2u);
  EXPECT_EQ(listing.members[0].name, "README.TXT");
  EXPECT_EQ(listing.members[0].kind, Member::Kind::File);
  EXPECT_EQ(listing.members[0].size, 6u);
  EXPECT_EQ(listing.members[1].kind, Member::Kind::Link);
  EXPECT_EQ(WalkArj("MZ stub" + arj).refusal, "") << "inside a self-extracting program";
  // The first cut drops the end marker. The second also drops the extended header's CRC and the
  // zero length after it. The third stops 10 bytes into the second header, as the first takes 50.
  for (std::size_t cut : {arj.size() - 4, arj.size() - 10, std::size_t{60}}) {
    EXPECT_NE(WalkArj(arj.substr(0, cut)).refusal, "") << cut;
  }
  std::string damaged = arj;
  // The name keeps its length, so every field still lies in its place and only the CRC can show
  // the change.
  damaged[damaged.find("LINKED") + 1] = 'X';  // a header's CRC no longer holds
  EXPECT_NE(WalkArj(damaged).refusal, "");
  EXPECT_NE(WalkArj(ArjHeader(2, "M.ARJ", "") + ArjHeader(6, "DEV", "data") + kArjEnd).refusal, "")
      << "a special member holding data";
}

TEST(ArjWalk, TheWalkStopsAsSoonAsItPassesMaxMembers) {
  std::string arj = ArjHeader(2, "MANY.ARJ", "");
  for (int i = 0; i < 3; ++i) arj += ArjHeader(0, "F" + std::to_string(i) + ".TXT", "x");
  arj += kArjEnd;
  // Exactly as many members as allowed is no refusal; with a limit of 2 the third one is, and the
  // two already read stay in the listing.
  EXPECT_EQ(WalkArj(arj, 3).refusal, "");
  const Listing listing = WalkArj(arj, 2);
  EXPECT_EQ(listing.refusal, "the archive lists more than 2 members (--max-files)");
  EXPECT_EQ(listing.members.size(), 2u);
}

std::string Arc(const std::string& name, const std::string& data) {
  // The name field is 13 bytes, filled with zeros. A longer name would make the unsigned
  // subtraction wrap round to a huge count. Method 2 is stored, and the CRC stays zero, for the
  // tests only have the kind told and never unpack this data.
  std::string s = "\x1a\x02" + name + std::string(13 - name.size(), '\0');
  Put(&s, data.size(), 4);
  Put(&s, 0, 6);  // date, time, CRC
  Put(&s, data.size(), 4);
  return s + data + "\x1a" + std::string(1, '\0');
}

// What the walk kept, and which tools it asked for; a tool "unpacks" one
// file or refuses.
struct RecordingSink : LayerSink {
  // Shown path and content in the order of the Keep calls; DepthIsBounded relies on that order
  // when it looks at the last one.
  std::vector<std::pair<std::string, std::string>> kept;
  std::vector<std::string> tools;
  // Empty lets the tool succeed; any other text is returned as its refusal.
  std::string toolRefusal;
  bool Keep(const std::string& shown, std::string_view content, std::string*) override {
    kept.emplace_back(shown, std::string(content));
    return true;
  }
  std::string OpenWithTool(const std::string& format, std::string_view, LayerBudget*,
                           std::vector<LayerFile>* files) override {
    // Recorded before the refusal is looked at, so a tool that refuses is listed too.
    tools.push_back(format);
    if (!toolRefusal.empty()) return toolRefusal;
    files->push_back({"FROM-TOOL.TXT", "what the tool unpacked"});
    return "";
  }
  bool Holds(const std::string& shown, const std::string& content) const {
    for (const auto& [s, c] : kept) {
      if (s == shown && c == content) return true;
    }
    return false;
  }
};

// Starts at depth 0 with a new budget for each call, so no test uses up another's limits. The name
// "UP" begins each path the tests expect; an empty result means nothing was refused.
std::string WalkAll(std::string_view bytes, RecordingSink* sink, const Limits& limits = Limits()) {
  LayerBudget budget(limits, 0, 0);
  return WalkLayers(bytes, "UP", 0, &budget, sink);
}

const std::string kSecret = "the bytes the scan must see\n";

TEST(Layers, BbsFormatsInsideAnythingGoToTheirTools) {
  const std::string arc = Arc("EVIL.COM", "hidden from the scan");
  EXPECT_EQ(ToolArchiveKind(arc, arc.size()), "ARC");
  // The same first two bytes as Arc writes, but with text behind them: the magic alone does not
  // make an ARC archive.
  EXPECT_EQ(ToolArchiveKind("\x1a\x02 plain text, no header", 28), "");
  RecordingSink sink;
  // The walk opens IN.ZIP, then hands INNER.ARC to the tool. The file the tool returns is kept
  // under the path of the archive it came from.
  EXPECT_EQ(WalkAll(Zip({{"IN.ZIP", Zip({kB, {"INNER.ARC", arc}})}}), &sink), "");
  EXPECT_EQ(sink.tools, std::vector<std::string>{"arc"});
  EXPECT_TRUE(sink.Holds("UP/IN.ZIP/INNER.ARC/FROM-TOOL.TXT", "what the tool unpacked"));
  EXPECT_TRUE(sink.Holds("UP/IN.ZIP/B.TXT", kB.data));
  // A tool that cannot unpack it whole: refused, the member and the layer named.
  RecordingSink refusing;
  refusing.toolRefusal = "nomarch ended with status 1";
  EXPECT_EQ(WalkAll(Zip({{"INNER.ARC", arc}}), &refusing),
            "member UP/INNER.ARC holds an ARC archive that cannot be opened completely: nomarch ended with status 1");
}

// A XAR archive as far as its kind is told: the magic and the fixed header
// (size 28, version 1, table of contents lengths, SHA-1).
std::string Xar() {
  std::string s = "xar!";
  // XAR stores its numbers high byte first, so Put cannot write them. With the magic these fields
  // make 28 bytes, the size given here as 00 1C.
  s += std::string("\x00\x1c\x00\x01", 4);
  s += std::string(16, '\0');
  s += std::string("\x00\x00\x00\x01", 4);
  return s + "table of contents and heap";
}

TEST(Layers, XarIsRefusedForTheHelperDoesNotReadIt) {
  EXPECT_EQ(UnreadArchiveKind(Xar()), "XAR");
  // The magic followed by text where the header's fields belong is no XAR archive.
  EXPECT_EQ(UnreadArchiveKind("xar! a short note"), "");
  EXPECT_EQ(UnreadArchiveKind("not xar! at the start, but later in the text"), "");
  RecordingSink sink;
  EXPECT_EQ(WalkAll(Zip({{"IN.ZIP", Zip({kB, {"INNER.XAR", Xar()}})}}), &sink),
            "member UP/IN.ZIP/INNER.XAR is a XAR archive, which VELMOR cannot open to scan what it holds");
}

// Data of a compression libarchive unpacks only through an outside
// program: refused by its magic, never handed to that program.
TEST(Layers, CompressionsOfOutsideProgramsAreRefused) {
  struct Case {
    // A std::string built with a length, since these heads contain zero bytes that would end a C
    // string.
    std::string head;
    const char* kind;
  };
  // The last case shares its first four bytes with lrzip data, so the bytes after "LRZI" have to
  // decide.
  const Case cases[] = {
      {std::string("\x89LZO\x00\r\n\x1A\n\x10\x30", 11), "lzop"},
      {std::string("LRZI\x00\x06", 6), "lrzip"},
      {std::string("GRZipII\x00\x02\x04:)", 12), "grzip"},
      {"LRZIP is a compressor, this text says", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnreadArchiveKind(c.head), c.kind) << c.head;
    // An empty kind marks plain text, for which there is no refusal to expect.
    if (*c.kind == '\0') continue;
    RecordingSink sink;
    EXPECT_EQ(WalkAll(Zip({kA, {"DATA.BIN", c.head + std::string(100, 'x')}}), &sink),
              std::string("member UP/DATA.BIN is ") + c.kind + " data, which VELMOR cannot open to scan what it holds");
  }
  EXPECT_EQ(KindText("lzop"), "lzop data");
  EXPECT_EQ(KindText("ARC"), "an ARC archive");
}

// A ustar archive of one member (libarchive's tar writer would pull in its
// XAR writer, which needs libxml2).
std::string Tar(const std::string& name, const std::string& data) {
  std::string h(512, '\0');
  // Overwrites in place; the header stays 512 bytes as long as the text fits.
  const auto field = [&h](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
  // Fills digits from the right and leaves zeros in front: 28 in 11 digits is 00000000034. Digits
  // beyond the width would be lost.
  const auto octal = [](std::uint64_t v, int digits) {
    std::string o(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && v > 0; --i, v >>= 3)
      o[static_cast<std::size_t>(i)] = static_cast<char>('0' + (v & 7));
    return o;
  };
  field(0, name);
  field(100, octal(0644, 7));
  field(108, octal(0, 7));
  field(116, octal(0, 7));
  field(124, octal(data.size(), 11));
  field(136, octal(0, 11));
  // The checksum is taken with its own field full of spaces, so they must be in place before the
  // sum.
  field(148, "        ");
  field(156, "0");
  // The literal is split so that the zeros of the version do not become part of the octal escape
  // before them.
  field(257, std::string("ustar\0"
                         "00",
                         8));
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  // Six digits, then a zero byte; the last of the eight spaces stays.
  field(148, octal(sum, 6));
  h[154] = '\0';
  std::string padded = data;
  // Data is filled up to whole blocks: 28 bytes become 512, and empty data stays empty. Two zero
  // blocks then end the archive.
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return h + padded + std::string(1024, '\0');
}

// One member in an archive that libarchive writes in format, through filter
// (none: nullptr).
std::string Written(int (*format)(archive*), int (*filter)(archive*), const std::string& name,
                    const std::string& data) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  // A fixed 4 MiB that has to hold the whole output. libarchive writes into it and cannot make it
  // grow; a write that does not fit fails the checks below.
  std::string out(4 << 20, '\0');
  std::size_t used = 0;
  // Format and filter have to be set before the archive is opened for writing.
  EXPECT_EQ(format(a.get()), ARCHIVE_OK);
  if (filter != nullptr) {
    EXPECT_EQ(filter(a.get()), ARCHIVE_OK);
  }
  EXPECT_EQ(archive_write_open_memory(a.get(), out.data(), out.size(), &used), ARCHIVE_OK);
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
  EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK);
  EXPECT_EQ(archive_write_data(a.get(), data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
  // Closing writes out what format and filter still hold, so used is final only now and the cut to
  // size must come after it.
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  out.resize(used);
  return out;
}

std::string Raw(int (*filter)(archive*), const std::string& data) {
  // The raw format writes no header, so the name "X" appears nowhere and the result is the bare
  // compressed stream.
  return Written(archive_write_set_format_raw, filter, "X", data);
}

// Every archive format and compression libarchive reads is opened (those
// it writes without libxml2, and ZIP), each one layer: the member or the
// decoded data whole, then what it holds.
TEST(Layers, EveryFormatAndFilterIsOpened) {
  using Maker = std::string (*)(const std::string&, const std::string&);
  struct Format {
    const char* name;
    // A plain function pointer: the lambdas below capture nothing and so convert to it, and Tar
    // fits as it is.
    Maker make;
  };
  const Format formats[] = {
      {"7zip", [](const std::string& n,
                  const std::string& d) { return Written(archive_write_set_format_7zip, nullptr, n, d); }},
      {"ar", [](const std::string& n,
                const std::string& d) { return Written(archive_write_set_format_ar_bsd, nullptr, n, d); }},
      {"cpio", [](const std::string& n,
                  const std::string& d) { return Written(archive_write_set_format_cpio, nullptr, n, d); }},
      {"iso9660", [](const std::string& n,
                     const std::string& d) { return Written(archive_write_set_format_iso9660, nullptr, n, d); }},
      {"tar", Tar},
      {"zip", [](const std::string& n, const std::string& d) {
         return Zip({{n, d}});
       }}};
  for (const Format& f : formats) {
    RecordingSink sink;
    EXPECT_EQ(WalkAll(f.make("INNER.TXT", kSecret), &sink), "") << f.name;
    EXPECT_TRUE(sink.Holds("UP/INNER.TXT", kSecret)) << f.name;
  }
  struct Filter {
    const char* name;
    int (*filter)(archive*);
  };
  // Both uuencode and base64 output are shown as "uu", hence the name twice.
  const Filter filters[] = {
      {"gzip", archive_write_add_filter_gzip},    {"bzip2", archive_write_add_filter_bzip2},
      {"xz", archive_write_add_filter_xz},        {"lzma", archive_write_add_filter_lzma},
      {"lzip", archive_write_add_filter_lzip},    {"zstd", archive_write_add_filter_zstd},
      {"lz4", archive_write_add_filter_lz4},      {"uu", archive_write_add_filter_uuencode},
      {"uu", archive_write_add_filter_b64encode}, {"compress (.Z)", archive_write_add_filter_compress}};
  for (const Filter& f : filters) {
    // Decoded data has no member name, so its layer is shown as a suffix, as in "UP (gzip data)",
    // where a member would add "/INNER.TXT".
    const std::string shown = std::string("UP (") + f.name + " data)";
    RecordingSink sink;
    EXPECT_EQ(WalkAll(Raw(f.filter, kSecret), &sink), "") << f.name;
    EXPECT_TRUE(sink.Holds(shown, kSecret)) << f.name;
    // A cpio archive inside: the decoded archive whole, then its member.
    RecordingSink inside;
    const std::string cpio = Written(archive_write_set_format_cpio, nullptr, "INNER.TXT", kSecret);
    EXPECT_EQ(WalkAll(Raw(f.filter, cpio), &inside), "") << f.name;
    EXPECT_TRUE(inside.Holds(shown, cpio)) << f.name;
    EXPECT_TRUE(inside.Holds(shown + "/INNER.TXT", kSecret)) << f.name;
  }
}

TEST(Layers, PlainBytesEndTheWalk) {
  for (const std::string& plain : {std::string(), std::string("just some text, no archive\n"), std::string(4096, '\0'),
                                   std::string("MZ a program of no archive")}) {
    RecordingSink sink;
    EXPECT_EQ(WalkAll(plain, &sink), "");
    // Not even the outermost bytes are passed to Keep; only what comes out of a layer is.
    EXPECT_TRUE(sink.kept.empty());
    EXPECT_TRUE(sink.tools.empty());
  }
}

// One compression at a time: what follows a stream's end inside the outer
// layer is part of that layer, kept for the scan.
TEST(Layers, BytesAfterAStreamInsideALayerAreKept) {
  // A gzip stream with plain text behind it. The outer layer yields both and is kept whole; the
  // next one yields just "first", so the tail is seen only in the outer content.
  const std::string inner = Raw(archive_write_add_filter_gzip, "first") + "TAIL " + kSecret;
  RecordingSink sink;
  EXPECT_EQ(WalkAll(Raw(archive_write_add_filter_gzip, inner), &sink), "");
  EXPECT_TRUE(sink.Holds("UP (gzip data)", inner));
  EXPECT_TRUE(sink.Holds("UP (gzip data) (gzip data)", "first"));
}

TEST(Layers, DepthIsBounded) {
  std::string data = kSecret;
  for (int i = 0; i < kMaxLayerDepth; ++i) data = Raw(archive_write_add_filter_gzip, data);
  RecordingSink sink;
  EXPECT_EQ(WalkAll(data, &sink), "");
  // Each stream undone is one layer and one kept content, the innermost last: the depth limit
  // itself is still allowed.
  EXPECT_EQ(sink.kept.size(), static_cast<std::size_t>(kMaxLayerDepth));
  EXPECT_EQ(sink.kept.back().second, kSecret);
  RecordingSink deeper;
  // The ZIP member uses up one layer. Seven of the eight gzip streams can then be undone, and the
  // last is refused.
  const std::string refusal = WalkAll(Zip({{"IN.GZ", Raw(archive_write_add_filter_gzip, data)}}), &deeper);
  EXPECT_NE(refusal.find("member UP/IN.GZ (gzip data)"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("holds gzip data more than 8 layers deep, past the limit"), std::string::npos) << refusal;
  // The same with .Z, whose streams libarchive undoes all in one go.
  std::string z = kSecret;
  // The <= makes one stream more than the limit.
  for (int i = 0; i <= kMaxLayerDepth; ++i) z = Raw(archive_write_add_filter_compress, z);
  RecordingSink compressed;
  EXPECT_NE(WalkAll(z, &compressed).find("layers deep"), std::string::npos);
}

TEST(Layers, LimitsAreKept) {
  // A megabyte of zeros packs very small, so the limit has to count unpacked bytes to be passed
  // here.
  const std::string zeros = Raw(archive_write_add_filter_gzip, std::string(1 << 20, '\0'));
  Limits bytes;
  bytes.maxBytes = 1000;
  RecordingSink sink;
  EXPECT_EQ(WalkAll(zeros, &sink, bytes),
            "member UP (gzip data): what its layers hold passes 1000 bytes (--max-bytes)");
  Limits files;
  files.maxFiles = 2;
  RecordingSink many;
  // The first two members use up the limit, and the refusal names the third.
  EXPECT_EQ(WalkAll(Zip({kA, kB, {"C.TXT", "third"}}), &many, files),
            "member UP/C.TXT: its layers hold more than 2 files (--max-files)");
}

TEST(Layers, WhatCannotBeOpenedWholeIsRefused) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* refusal;
  };
  std::string truncated = Raw(archive_write_add_filter_gzip, kSecret);
  // The gzip trailer is 8 bytes of CRC and length. Cutting 6 leaves the compressed data whole, so
  // the refusal rests on the damaged trailer alone.
  truncated.resize(truncated.size() - 6);
  std::string unknownMethod = Zip({{"P.TXT", kSecret}});
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    const std::size_t at = unknownMethod.find(sig);
    // The third signature byte tells a local header (3) from a directory record (1), and so where
    // the method lies. Both are changed alike, or the two headers would disagree and the refusal
    // could come from that.
    unknownMethod[at + (sig[2] == 3 ? 8 : 10)] = 97;
  }
  std::string encrypted = Zip({{"P.TXT", kSecret}});
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    const std::size_t at = encrypted.find(sig);
    // Bit 0 of the flags means encrypted; it is set in both headers for the same reason.
    encrypted[at + (sig[2] == 3 ? 6 : 8)] |= 1;
  }
  const Case cases[] = {
      {"truncated gzip", truncated, "member UP holds compressed or encoded data that cannot be opened completely"},
      {"unknown method", unknownMethod, "member UP holds a ZIP archive that cannot be opened completely"},
      {"encrypted", encrypted,
       "member UP holds a ZIP archive that cannot be opened completely: member P.TXT is encrypted"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    const std::string refusal = WalkAll(c.bytes, &sink);
    // rfind from position 0 tests for a prefix, so the refusal may end with further details.
    EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << refusal;
  }
}

}  // namespace
}  // namespace velmor::unpack
