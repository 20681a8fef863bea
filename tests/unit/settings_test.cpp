/*
 * Feeds small configuration texts to the settings reader and checks the fields, extension groups
 * and console text that result. Most tests go through Read, which starts from the defaults, hands
 * the bytes to ReadSettings and returns the outcome in a fresh Loaded, so no case sees values left
 * by another. The LineReader test drives ConfigLineReader directly, because its 255-byte pieces
 * explain how over-long lines behave in the reader. The last test calls LoadSettings on a fake
 * host and checks exit status and output together.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include "config/line_reader.h"
#include "fake_host.h"

namespace velmor {
namespace {

struct Loaded {
  // Starts from the defaults, so a key that a text does not mention can be checked against its
  // default value.
  Settings settings = DefaultSettings();
  ExtensionGroups groups;
  std::string console;
};

// The backslash style is the default here; a text with POSIX paths has to pass its style, or the
// separator fix-ups act on the other character.
Loaded Read(const std::string& bytes, const PathStyle& style = PathStyle::Backslash()) {
  Loaded l;
  l.console = ReadSettings(bytes, style, &l.settings, &l.groups);
  return l;
}

// The reference pages are printed from the rows: a key without its words
// would go undocumented.
TEST(Settings, EveryKeySaysWhatItMeansAndWhatTheCheckSays) {
  for (const SettingKey& k : SettingKeys()) {
    EXPECT_TRUE(k.description != nullptr && *k.description != '\0') << k.key;
    EXPECT_TRUE(k.checked != nullptr && *k.checked != '\0') << k.key;
    // An example may be an empty string but not null, unlike the two texts above.
    EXPECT_NE(k.example, nullptr) << k.key;
  }
}

TEST(Settings, DefaultsAreExactlyTheDocumentedOnes) {
  const Settings s = DefaultSettings();
  // Pins the size of the key table: a new key fails here until the count is raised, and its
  // default belongs in the list below.
  EXPECT_EQ(SettingKeys().size(), 27u);
  EXPECT_EQ(s.SYSTEM, "");
  EXPECT_EQ(s.VERSION, "");
  EXPECT_EQ(s.OLDEST, "01.01.92");
  // The default carries no trailing separator. It gains one only when a MISCPATH line is read, as
  // PathFixUps shows with a line that has no value.
  EXPECT_EQ(s.MISCPATH, "F:MAXMISC");
  EXPECT_EQ(s.BANNER, "?");
  EXPECT_EQ(s.TESTDIR, "\\watcom\\src\\velmor\\test");
  EXPECT_EQ(s.BADDIR, "\\watcom\\src\\velmor\\bad");
  EXPECT_EQ(s.ARCHIVERPATH, "F:\\PACKER\\");
  EXPECT_EQ(s.VIRPRG, "F:\\MAX\\OS2SCAN.EXE");
  EXPECT_EQ(s.VIRPARA, "/NOEXPIRE /NOPAUSE /a /d");
  EXPECT_EQ(s.UNARJPRG, "UNARJ.EXE");
  EXPECT_EQ(s.UNARJPARA, "e");
  EXPECT_EQ(s.UNZIPPRG, "UNZIP.EXE");
  EXPECT_EQ(s.UNZIPPARA, "-x -o -j");
  EXPECT_EQ(s.UNARCPRG, "ARC2.EXE");
  EXPECT_EQ(s.UNARCPARA, "eo");
  EXPECT_EQ(s.UNLZHPRG, "LH2.EXE");
  EXPECT_EQ(s.UNLZHPARA, "e /o ");
  EXPECT_EQ(s.UNPAKPRG, "TEST.EXE");
  EXPECT_EQ(s.UNPAKPARA, "eSO");
  EXPECT_EQ(s.UNZOOPRG, "ZOO2.EXE");
  EXPECT_EQ(s.UNZOOPARA, "eSO");
  EXPECT_EQ(s.ZIPPRG, "?");
  EXPECT_EQ(s.ZIPCOMM, "?");
  EXPECT_EQ(s.TIMELIMIT, "300");
  EXPECT_EQ(s.DIZFILE, "");
  EXPECT_EQ(s.DUPEINDEX, "");
}

// One settings line and the value it leaves in a field.
TEST(Settings, ValueRules) {
  // The member pointer lets one table check different fields. The value starts after the first
  // blank, not after a tab: "VIRPARA<tab>/A /B" leaves "/B". Further leading blanks are skipped
  // and trailing ones kept. "OLDEST" with no blank keeps the old value, while "OLDEST " sets an
  // empty one. Keys match in either case, the last line for a key wins, and a semicolon starts a
  // comment only at the front of a line.
  struct Case {
    const char* file;
    std::string Settings::*field;
    const char* value;
  } cases[] = {
      {"version 1.00\n", &Settings::VERSION, "1.00"},
      {"VERSION 1.00 \n", &Settings::VERSION, "1.00 "},
      {"VERSION=1.00\n", &Settings::VERSION, ""},
      {"VERSION\t1.00\n", &Settings::VERSION, ""},
      {"VIRPARA\t/A /B\n", &Settings::VIRPARA, "/B"},
      {"VIRPARA    /A  /B  \n", &Settings::VIRPARA, "/A  /B  "},
      {"  \tOLDEST 01.06.93\n", &Settings::OLDEST, "01.06.93"},
      {"\vVERSION 1.00\n", &Settings::VERSION, "1.00"},  // vertical tab and form feed lead like blanks
      {"\f \v\tOLDEST 01.06.93\n", &Settings::OLDEST, "01.06.93"},
      {"\f;OLDEST 02.02.02\n", &Settings::OLDEST, "01.01.92"},
      {"OLDEST 01.06.93\nOLDEST 02.07.94\n", &Settings::OLDEST, "02.07.94"},
      {"OLDEST\n", &Settings::OLDEST, "01.01.92"},
      {"OLDEST \n", &Settings::OLDEST, ""},
      {"SYSTEM My BBS ; not a comment\n", &Settings::SYSTEM, "My BBS ; not a comment"},
      {"; OLDEST 02.02.02\n", &Settings::OLDEST, "01.01.92"},
      {"ZipComm -z <banner.txt\n", &Settings::ZIPCOMM, "-z <banner.txt"},
      {"BANNER x", &Settings::BANNER, "x"},
      {"VIRPRG /opt/scan/a very long path that is far longer than eighty characters in all, kept whole\n",
       &Settings::VIRPRG, "/opt/scan/a very long path that is far longer than eighty characters in all, kept whole"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.file).settings.*c.field, c.value) << c.file;
}

TEST(Settings, PathFixUps) {
  // MISCPATH and ARCHIVERPATH gain a separator if they lack one; TESTDIR and BADDIR lose exactly
  // one, so two trailing backslashes leave one and "C:\" becomes "C:". An empty MISCPATH turns
  // into a lone separator.
  struct Case {
    const char* file;
    std::string Settings::*field;
    const char* value;
  } cases[] = {
      {"MISCPATH C:\\BBS\n", &Settings::MISCPATH, "C:\\BBS\\"},
      {"MISCPATH C:\\BBS\\\n", &Settings::MISCPATH, "C:\\BBS\\"},
      {"MISCPATH\n", &Settings::MISCPATH, "F:MAXMISC\\"},
      {"MISCPATH \n", &Settings::MISCPATH, "\\"},
      {"TESTDIR C:\\WORK\\\n", &Settings::TESTDIR, "C:\\WORK"},
      {"TESTDIR C:\\\n", &Settings::TESTDIR, "C:"},
      {"TESTDIR C:\\TEST\\\\\n", &Settings::TESTDIR, "C:\\TEST\\"},
      {"BADDIR \n", &Settings::BADDIR, ""},
      {"ARCHIVERPATH C:\\PACK\n", &Settings::ARCHIVERPATH, "C:\\PACK\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.file).settings.*c.field, c.value) << c.file;

  // With the POSIX separator.
  const Loaded posix = Read("MISCPATH /bbs/misc\nTESTDIR /bbs/test/\nARCHIVERPATH /usr/bin\n", PathStyle::Posix());
  EXPECT_EQ(posix.settings.MISCPATH, "/bbs/misc/");
  EXPECT_EQ(posix.settings.TESTDIR, "/bbs/test");
  EXPECT_EQ(posix.settings.ARCHIVERPATH, "/usr/bin/");
  // The echo shows the path after its fix-up, and only ARCHIVERPATH is echoed, not the other two
  // paths.
  EXPECT_EQ(posix.console, "/usr/bin/\n");
}

TEST(Settings, ArchiverPathIsEchoedOnEveryLine) {
  // The second line has no value, so it keeps the first path, adds no second separator and still
  // echoes it.
  EXPECT_EQ(Read("ARCHIVERPATH C:\\PACK\nARCHIVERPATH\n").console, "C:\\PACK\\\nC:\\PACK\\\n");
}

TEST(Settings, CarriageReturnsReadLikeLineFeeds) {
  const std::string lf = "VERSION 1.00\nOLDEST 01.06.93\nEXTENSIONGROUP V\ngif\nEND\n";
  const std::string crlf = "VERSION 1.00\r\nOLDEST 01.06.93\r\nEXTENSIONGROUP V\r\ngif\r\nEND\r\n";
  const Loaded a = Read(lf), b = Read(crlf);
  // Values keep their trailing characters, so a carriage return that was not dropped would show up
  // here as part of the version.
  EXPECT_EQ(b.settings.VERSION, "1.00");
  EXPECT_EQ(a.settings.OLDEST, b.settings.OLDEST);
  EXPECT_EQ(a.groups.Get('V').entries, b.groups.Get('V').entries);
}

TEST(Settings, CtrlZ) {
  // At the start of a line: the end of the file.
  EXPECT_EQ(Read("OLDEST 02.02.02\n\x1aOLDEST 03.03.03\n").settings.OLDEST, "02.02.02");
  // Inside a line: ends that line, the rest is a further line.
  EXPECT_EQ(Read("OLDEST 02.02.02\x1aOLDEST 03.03.03\n").settings.OLDEST, "03.03.03");
  // Inside a block: ends only the block.
  const Loaded inBlock = Read("EXTENSIONGROUP A\nZIP\n\x1aOLDEST 04.04.04\nARJ\n");
  // The rest of the Ctrl-Z line is read as a setting, and ARJ after it is no longer an entry. When
  // adding texts, note that a \x escape swallows every hex digit that follows: "\x1aO" is fine,
  // but a key starting with A to F needs a split string literal.
  EXPECT_EQ(inBlock.groups.Get('A').entries, std::vector<std::string>{".ZIP"});
  EXPECT_EQ(inBlock.settings.OLDEST, "04.04.04");
  // As the last byte, in either state.
  EXPECT_EQ(Read("EXTENSIONGROUP A\nZIP\n\x1a").groups.Get('A').entries, std::vector<std::string>{".ZIP"});
}

TEST(LineReader, PiecesOf255Bytes) {
  const std::string longLine = std::string(300, 'a') + "\nb\n";
  ConfigLineReader reader(longLine);
  ConfigLine line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line.text.size(), 255u);
  // A false flag marks a piece cut off in mid-line; the remaining 45 bytes follow as the next
  // piece, with the flag set.
  EXPECT_FALSE(line.hadLineFeed);
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line.text, std::string(45, 'a'));
  EXPECT_TRUE(line.hadLineFeed);
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line.text, "b");
  EXPECT_FALSE(reader.Next(&line));

  // 254 bytes and the line feed are one piece; carriage returns do not count.
  const std::string exact = std::string(254, 'x') + "\r\n";
  // The 254 bytes plus the line feed make exactly 255. If the carriage return counted, the line
  // feed would be pushed into a second piece and the last check would fail.
  ConfigLineReader r2(exact);
  ASSERT_TRUE(r2.Next(&line));
  EXPECT_TRUE(line.hadLineFeed);
  EXPECT_FALSE(r2.Next(&line));
}

TEST(Settings, LongLineContinuesAsAFurtherLine) {
  // The 256th byte onward of an over-long line is read as a line of its own.
  const std::string file = "SYSTEM " + std::string(248, 's') + "OLDEST 05.05.05\n";
  // "SYSTEM " is 7 bytes and the filler 248, so the first piece ends at byte 255 and the next
  // begins exactly at OLDEST.
  EXPECT_EQ(Read(file).settings.OLDEST, "05.05.05");
}

TEST(Settings, GroupBlocks) {
  const Loaded l = Read(
      "EXTENSIONGROUP V\ngif\njpg big pictures\nEND\n"
      "EXTENSIONGROUP A\nzip\nEND\n"
      "EXTENSIONGROUP A\narj\n\tlzh\n ;gif\n END\nend\n"
      "EXTENSIONGROUP U\nexe\n\n   \nEND\n");
  // Group A prints no header, though it is opened twice.
  EXPECT_EQ(l.console, "Video/Grphx Files\nunwanted Files\n");
  EXPECT_EQ(l.groups.Get('V').entries, (std::vector<std::string>{".GIF", ".JPG"}));
  // The second A block adds to the first. Leading blanks are dropped but a tab stays in the entry,
  // and " END" with a blank before it is an entry, whereas "end" in lower case closes the block.
  EXPECT_EQ(l.groups.Get('A').entries, (std::vector<std::string>{".ZIP", ".ARJ", ".\tLZH", ".;GIF", ".END"}));
  EXPECT_EQ(l.groups.Get('U').entries, std::vector<std::string>{".EXE"});
}

TEST(Settings, HeadersOfEveryGroupThatHasOne) {
  // A header is printed at each opening, even for an empty or repeated block. Four blocks give
  // three lines because E has no header; "div. Files" belongs to D.
  EXPECT_EQ(
      Read("EXTENSIONGROUP S\nEND\nEXTENSIONGROUP E\nEND\nEXTENSIONGROUP D\nEND\nEXTENSIONGROUP S\nEND\n").console,
      "Sound Files\ndiv. Files\nSound Files\n");
}

TEST(Settings, InvalidGroupLettersOpenNoBlock) {
  for (const char* opener :
       {"EXTENSIONGROUP s\n", "EXTENSIONGROUP S \n", "EXTENSIONGROUP X\n", "EXTENSIONGROUP\n", "EXTENSIONGROUP SA\n"}) {
    // The OLDEST line tells the two states apart: inside an open block it would become an entry,
    // outside it sets the field. The letter must be a capital, alone, with nothing after it, not
    // even a blank.
    const Loaded l = Read(std::string(opener) + "GIF\nOLDEST 09.09.99\nEND\n");
    for (const ExtensionGroup& g : l.groups.groups) EXPECT_TRUE(g.entries.empty()) << opener;
    EXPECT_EQ(l.console, "") << opener;
    EXPECT_EQ(l.settings.OLDEST, "09.09.99") << opener;
  }
}

TEST(Settings, BlockEndingWithTheFile) {
  EXPECT_EQ(Read("EXTENSIONGROUP D\ntxt\ndoc").groups.Get('D').entries, (std::vector<std::string>{".TXT", ".DOC"}));
  // An END without a line feed ends the block like one with it.
  const Loaded l = Read("EXTENSIONGROUP D\ntxt\nEND");
  EXPECT_EQ(l.groups.Get('D').entries, std::vector<std::string>{".TXT"});
}

TEST(Settings, TwentyFirstEntryIsIgnoredWithAMessage) {
  std::string file = "EXTENSIONGROUP D\n";
  // Writes E1 to E22, two more than a group holds, so the message is seen to repeat for each
  // surplus entry.
  for (int i = 1; i <= 22; ++i) file += "E" + std::to_string(i) + "\n";
  file += "END\n";
  const Loaded l = Read(file);
  // Must stop the test on failure, since back() on an empty list is undefined.
  ASSERT_EQ(l.groups.Get('D').entries.size(), 20u);
  EXPECT_EQ(l.groups.Get('D').entries.back(), ".E20");
  EXPECT_EQ(
      l.console,
      "div. Files\nextension group D is full, entry .E21 ignored\nextension group D is full, entry .E22 ignored\n");
}

TEST(LoadSettings, Failures) {
  using velmor::testing::FakeHost;
  // Status 1 means the file could not be opened, 7 that VERSION is not exactly "1.00"; a trailing
  // blank is enough to fail. In the fourth row the echo and the group header come before the
  // error, because the version is judged only after the lines have been read.
  struct Case {
    bool haveFile;
    const char* config;
    int status;
    const char* out;
  } cases[] = {
      {false, "", 1, "Unable to open Config File\n"},
      {true, "", 7, "Wrong version of CFG-File\n"},
      {true, "VERSION 1.00 \n", 7, "Wrong version of CFG-File\n"},
      {true, "ARCHIVERPATH /x\nEXTENSIONGROUP V\nEND\nVERSION 1.0\n", 7,
       "/x/\nVideo/Grphx Files\nWrong version of CFG-File\n"},
      {true, "VERSION 1.00\n", 0, ""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    // Keeps a file that cannot be opened apart from one that opens but is empty: both have an
    // empty text but end in different statuses.
    host.haveConfig = c.haveFile;
    host.config = c.config;
    Settings s = DefaultSettings();
    ExtensionGroups g;
    EXPECT_EQ(LoadSettings(host, PathStyle::Posix(), &s, &g), c.status) << c.config;
    EXPECT_EQ(host.out, c.out) << c.config;
  }
}

}  // namespace
}  // namespace velmor
