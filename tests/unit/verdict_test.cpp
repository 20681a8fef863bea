// The verdict files, byte for byte. The golden files under
// tests/fixtures/verdict/ are written by make_golden.py there, which spells
// the bytes from the format's tables on its own, without this code.
#include "report/verdict.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "report/verdict_template.h"

namespace velmor {
namespace {

using testing::FakeHost;

// These are just keys into the files FakeHost records; the reports in these tests are not written
// to disk.
const std::string kOkPath = "/bbs/misc/FILE_OK.BBS";
const std::string kBadPath = "/bbs/misc/FILE_BAD.BBS";

// Screen columns of a byte string: attribute and clear codes take none, the
// repeat code takes its count, every other byte one.
size_t Columns(const std::string& s) {
  size_t cols = 0;
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // An attribute code has four bytes: 0x16, 0x01, 0x10 and the attribute. The clear code has
    // two, and both begin with 0x16, so the second byte decides how far to skip.
    if (b == 0x16 && i + 1 < s.size() && s[i + 1] == 0x01) {
      EXPECT_LT(i + 3, s.size());
      EXPECT_EQ(s[i + 2], 0x10);
      i += 4;
    } else if (b == 0x16 && i + 1 < s.size() && s[i + 1] == 0x07) {
      i += 2;
    } else if (b == kRepeatCode) {
      EXPECT_LT(i + 2, s.size());
      // The count is read as unsigned, as a plain char may be negative from 128 on. A repeat code
      // has three bytes: the code, the character and the count.
      cols += static_cast<unsigned char>(s[i + 2]);
      i += 3;
    } else {
      cols += 1;
      i += 1;
    }
  }
  return cols;
}

// The characters a screen shows, codes left out (the repeat code expanded).
std::string Visible(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == 0x16 && i + 1 < s.size() && s[i + 1] == 0x01) {
      i += 4;
    } else if (s[i] == 0x16 && i + 1 < s.size() && s[i + 1] == 0x07) {
      i += 2;
    } else if (static_cast<unsigned char>(s[i]) == kRepeatCode && i + 2 < s.size()) {
      out += std::string(static_cast<unsigned char>(s[i + 2]), s[i + 1]);
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The rest after the last line feed is an element too, so text that ends in a line feed gives an
// empty last string. The tests use the index as the number of the screen line, counted from 0.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : s) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

const std::string kA83 = AttrCode(0x83);
const std::string kA8F = AttrCode(0x8f);

// --- The template as data ---------------------------------------------------

TEST(VerdictTemplate, ByteLengthsOfTheDesignTable) {
  const size_t lengths[kTemplateLines] = {10, 88,  156, 84, 0,  84, 84, 49, 39, 24,
                                          84, 168, 172, 84, 84, 41, 41, 41, 41, 88};
  const ReportTemplate& t = VerdictTemplate();
  for (size_t i = 0; i < kTemplateLines; ++i) {
    if (i == 4) continue;  // varies with the attribution
    EXPECT_EQ(t[i].size(), lengths[i]) << "template line " << i;
  }
}

TEST(VerdictTemplate, ColumnsOfTheDesignTable) {
  const size_t columns[kTemplateLines] = {0,  78, 78, 78, 78, 78, 78, 29, 15, 14,
                                          78, 78, 78, 78, 78, 25, 19, 25, 19, 78};
  const ReportTemplate& t = VerdictTemplate();
  for (size_t i = 0; i < kTemplateLines; ++i) EXPECT_EQ(Columns(t[i]), columns[i]) << "template line " << i;
  // The pieces that make one screen line together.
  EXPECT_EQ(Columns(t[7]) + 12 + Columns(t[8]) + 8 + Columns(t[9]), 78u);
  EXPECT_EQ(Columns(t[15]) + 12 + 3 + 8 + 3 + 7 + 1 + Columns(t[16]), 78u);
  EXPECT_EQ(Columns(t[17]) + 12 + 3 + 8 + 3 + 7 + 1 + Columns(t[18]), 78u);
}

// These equalities are part of the layout: whoever changes one of the lines must change its twins,
// or the frame is no longer even.
TEST(VerdictTemplate, SameBytesWhereTheDesignSaysSo) {
  const ReportTemplate& t = VerdictTemplate();
  EXPECT_EQ(t[6], t[3]);
  EXPECT_EQ(t[10], t[3]);
  EXPECT_EQ(t[13], t[3]);
  EXPECT_EQ(t[14], t[5]);
  EXPECT_EQ(t[18], t[16]);
}

TEST(VerdictTemplate, LinesReachingTheBorderEndInFrameColourAndClear) {
  const ReportTemplate& t = VerdictTemplate();
  for (size_t i : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 16, 18}) {
    const std::string end = kA83 + kClearToEol;
    ASSERT_GE(t[i].size(), end.size());
    EXPECT_EQ(t[i].substr(t[i].size() - end.size()), end) << "template line " << i;
  }
  // The last line of the box adds one more attribute after the clear code: 4 + 2 + 4 = 10 bytes.
  EXPECT_EQ(t[19].substr(t[19].size() - 10), kA83 + kClearToEol + AttrCode(0x87));
}

// The visible text has 24 characters and is filled with 7 blanks to its fixed width of 31. A
// shorter or longer text must change the filling as well, or the right border moves.
TEST(VerdictTemplate, Attribution) {
  const std::string& a = AttributionText();
  EXPECT_EQ(Columns(a), kAttributionColumns);
  EXPECT_EQ(Visible(a), "by the VELMOR developers       ");
  // Word coloured: every word is 0x83 first letter, 0x8B second letter, 0x8F
  // for the rest and the blanks after it.
  const std::string a8b = AttrCode(0x8b);
  size_t words = 0;
  // From the start of a word, 4 bytes of code and the first letter take 5 bytes, so the second
  // code is at 5. It and the second letter take 5 more, so the third is at 10.
  for (size_t i = a.find(kA83); i != std::string::npos; i = a.find(kA83, i + 1)) {
    ++words;
    EXPECT_EQ(a.substr(i + 5, 4), a8b);
    EXPECT_EQ(a.substr(i + 10, 4), kA8F);
  }
  EXPECT_EQ(words, 4u);
  EXPECT_EQ(a.substr(a.size() - 7), std::string(7, ' '));
  const std::string& line = VerdictTemplate()[4];
  // The text starts at byte 51 of the line. After it come 26 bytes, of which the last 6 are the
  // frame colour and the clear code.
  EXPECT_EQ(line.find(a), 1 + 15 + 32 + 3u);
  EXPECT_EQ(line.size(), 1 + 15 + 32 + 3 + a.size() + 4 + 15 + 1 + 6);
}

// A box has two positions: offset counts bytes, codes included, and is where the mark is written;
// column counts what the screen shows. The bracket before the blank is why the visible text is
// taken from column - 1. A box that a type can mark has the 0x8F code directly before its blank,
// so the mark appears in that colour.
TEST(VerdictTemplate, TypeBoxesHoldABlankAtTheirOffsets) {
  const ReportTemplate& t = VerdictTemplate();
  for (const TypeBox& box : kTypeBoxes) {
    const std::string& line = t[box.line];
    ASSERT_LT(box.offset, line.size()) << box.name;
    EXPECT_EQ(line[box.offset], ' ') << box.name;
    EXPECT_EQ(Visible(line).substr(box.column - 1, 3), "[ ]") << box.name;
    EXPECT_EQ(Columns(line.substr(0, box.offset)), box.column) << box.name;
    if (box.markedByType != 0) {
      EXPECT_EQ(line.substr(box.offset - 4, 4), kA8F) << box.name;
    }
  }
  // The same three offsets are used with their type codes in the next test.
  EXPECT_EQ(t[11][52], ' ');
  EXPECT_EQ(t[11][121], ' ');
  EXPECT_EQ(t[12][28], ' ');
}

TEST(VerdictTemplate, MarksAtMostOneBox) {
  const ReportTemplate& t = VerdictTemplate();
  struct Mark {
    int typeCode;
    size_t line;
    size_t offset;  // 0: no mark
  } marks[] = {{1, 11, 52}, {3, 11, 121}, {2, 12, 28}};
  for (const Mark& m : marks) {
    std::string expected = t[m.line];
    expected[m.offset] = 'X';
    EXPECT_EQ(MarkedTypeLine(m.line, m.typeCode), expected) << m.typeCode;
    // The other of the two lines must come back as the plain template, otherwise a report could
    // show two marks.
    EXPECT_EQ(MarkedTypeLine(m.line == 11 ? 12 : 11, m.typeCode), t[m.line == 11 ? 12 : 11]) << m.typeCode;
  }
  for (int typeCode : {0, 4, 5}) {
    EXPECT_EQ(MarkedTypeLine(11, typeCode), t[11]) << typeCode;
    EXPECT_EQ(MarkedTypeLine(12, typeCode), t[12]) << typeCode;
  }
}

TEST(VerdictTemplate, ListingFormatsTakeTheirAttributeTexts) {
  // Counts the places to fill in and insists that each is %s, since these texts serve as format
  // strings for text arguments. The step of 2 goes past the whole conversion.
  auto conversions = [](const std::string& f) {
    size_t n = 0;
    for (size_t i = f.find('%'); i != std::string::npos; i = f.find('%', i + 2)) {
      EXPECT_EQ(f[i + 1], 's') << f;
      ++n;
    }
    return n;
  };
  for (const ListedGroup& g : kListedGroups) {
    EXPECT_EQ(conversions(g.heading), 2u) << g.heading;
    // 24 bytes are the 20 columns of text and two conversions of 2 bytes each, which put in
    // attribute codes and take no column.
    EXPECT_EQ(std::string(g.heading).size(), 24u) << g.heading;  // 20 columns of text
  }
  EXPECT_EQ(conversions(UnwantedRuleFormat()), 1u);
  EXPECT_EQ(UnwantedRuleFormat(), std::string(76, '\xc4') + "\n%s");
}

TEST(VerdictTemplate, NoCarriageReturnAnywhere) {
  for (const std::string& line : VerdictTemplate()) EXPECT_EQ(line.find('\r'), std::string::npos);
  const VerdictMessages& m = Messages();
  // The messages are named one by one, so a new one must be added to this list to be checked.
  for (const std::string* s :
       {&m.thanks, &m.fullCredit, &m.sorryOld, &m.oldContent, &m.noCredit, &m.sorryUnpack, &m.soNoCredit,
        &m.checkErrors, &m.sorryUnknownType, &m.moved, &m.soFarNoCredit, &m.sorryUnwanted, &m.allowed, &m.rule,
        &m.finalNoCredit, &m.sorryFound, &m.sorryNotChecked}) {
    EXPECT_EQ(s->find('\r'), std::string::npos);
  }
}

// --- ChooseVerdict ------------------------------------------------------------

// Check results from the numbers the summary prints: ArcDate, ArcResult,
// ScanResult, DateResult, TypeResult, then TypeCode and ArchiveFlag.
CheckResults Results(int arcDate, int arcResult, int32_t scanResult, int dateResult, int typeResult, uint8_t typeCode,
                     uint8_t archiveFlag) {
  CheckResults r;
  r.ArcDate = static_cast<UploadAge>(arcDate);
  r.ArcResult = static_cast<UnpackOutcome>(arcResult);
  r.ScanResult = scanResult;
  r.DateResult = static_cast<MemberAge>(dateResult);
  r.TypeResult = static_cast<UploadType>(typeResult);
  r.TypeCode = typeCode;
  r.ArchiveFlag = archiveFlag;
  return r;
}

// The order is age, then unpacking, then type, then scanner. The row 1, 1, 5, 0, -1 meets several
// conditions at once and is still TooOld, and an unknown type wins over scan result 3. Scan result
// 1 means Found, while 3 and -1 mean NotChecked. A type result of 2 with nothing else wrong gives
// no verdict.
TEST(ChooseVerdict, FirstConditionThatHoldsWins) {
  struct Case {
    CheckResults r;
    Verdict v;
  } cases[] = {
      {Results(0, 0, 0, 0, 1, 2, 1), Verdict::Ok},           {Results(1, 0, 0, 0, 1, 2, 1), Verdict::TooOld},
      {Results(0, 0, 0, 1, 1, 2, 1), Verdict::TooOld},       {Results(1, 1, 5, 0, -1, 0, 0), Verdict::TooOld},
      {Results(0, 1, 0, 0, 1, 2, 1), Verdict::UnpackFailed}, {Results(0, 1, 0, 0, 0, 0, 0), Verdict::UnpackFailed},
      {Results(0, 0, 0, 0, 0, 0, 0), Verdict::UnknownType},  {Results(0, 0, 3, 0, 0, 0, 0), Verdict::UnknownType},
      {Results(0, 0, 0, 0, -1, 0, 0), Verdict::Unwanted},    {Results(0, 0, 1, 0, 1, 1, 0), Verdict::Found},
      {Results(0, 0, 3, 0, 1, 1, 0), Verdict::NotChecked},   {Results(0, 0, -1, 0, 1, 2, 1), Verdict::NotChecked},
      {Results(0, 1, 1, 0, 1, 2, 1), Verdict::UnpackFailed}, {Results(0, 0, 0, 0, 2, 0, 0), Verdict::None},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseVerdict(c.r), c.v);
}

// Each kind's row agrees with itself: a rejection says so at the start of
// its log line and has a verdict file; only None writes none.
TEST(VerdictKinds, RowsAgree) {
  for (int i = 0; i < kVerdicts; ++i) {
    const VerdictKind& kind = KindOf(static_cast<Verdict>(i));
    // The rows are reached by the number of the verdict, so the table must stay in the order of
    // the enum.
    EXPECT_EQ(static_cast<int>(kind.verdict), i);
    const std::string heading = kind.heading;
    EXPECT_EQ(kind.rejected, heading.rfind("Rejected, ", 0) == 0) << heading;
    EXPECT_EQ(kind.box == VerdictBox::None, kind.verdict == Verdict::None) << heading;
    EXPECT_EQ(kind.sweepWord == nullptr, kind.verdict == Verdict::None) << heading;
  }
}

// --- Golden files -------------------------------------------------------------

struct GoldenCase {
  const char* golden;
  Verdict verdict;
  CheckResults results;  // ArcDate, ArcResult, ScanResult, DateResult, TypeResult, TypeCode, ArchiveFlag
  const char* uploadName;
  const char* dateText;
  FileStat newest;
  FileStat oldest;
  const char* oldestSetting;  // null: the default
  std::vector<std::pair<char, std::vector<std::string>>> groups;
};

FileStat Stat(const char* name, uint32_t day, uint32_t month, uint32_t year, uint32_t size) {
  FileStat f;
  f.name = name;
  f.day = day;
  f.month = month;
  f.year = year;
  f.size = size;
  // The year counts from 1900, so the key keeps its order past 1999: 31.12.99 gives 991231 and
  // 5.1.100 gives 1000105, which is larger.
  f.dateKey = year * 10000 + month * 100 + day;
  return f;
}

// The same inputs as the CASES of make_golden.py.
std::vector<GoldenCase> GoldenCases() {
  // Other tests pick rows by number, such as 2 for ok_archive and 13 for unknown_type. A new row
  // therefore belongs at the end.
  return {
      {"ok_graphics", Verdict::Ok, Results(0, 0, 0, 0, 1, 1, 0), "PICTURE.GIF", "05.03.93", {}, {}, nullptr, {}},
      {"ok_sound", Verdict::Ok, Results(0, 0, 0, 0, 1, 3, 0), "SONG.MOD", "30.06.93", {}, {}, nullptr, {}},
      {"ok_archive",
       Verdict::Ok,
       Results(0, 0, 0, 0, 1, 2, 1),
       "FILE.ZIP",
       "05.03.93",
       Stat("README.TXT", 15, 7, 94, 1234),
       Stat("OLD.DOC", 1, 2, 93, 99),
       nullptr,
       {}},
      {"ok_other", Verdict::Ok, Results(0, 0, 0, 0, 1, 5, 0), "NOTES.TXT", "12.11.95", {}, {}, nullptr, {}},
      {"ok_sfx", Verdict::Ok, Results(0, 0, 0, 0, 1, 4, 0), "SETUP.EXE", "12.11.95", {}, {}, nullptr, {}},
      {"ok_year_2000",
       Verdict::Ok,
       Results(0, 0, 0, 0, 1, 2, 1),
       "NEW.ZIP",
       "05.01.00",
       Stat("Y2K.DAT", 5, 1, 100, 512),
       Stat("OLD.DAT", 31, 12, 99, 7),
       nullptr,
       {}},
      {"ok_big_sizes",
       Verdict::Ok,
       Results(0, 0, 0, 0, 1, 2, 1),
       "BIG.ARJ",
       "01.01.96",
       Stat("HUGE.BIN", 2, 3, 96, 4294967295u),
       Stat("LARGE.BIN", 1, 1, 95, 10000000),
       nullptr,
       {}},
      {"ok_long_names",
       Verdict::Ok,
       Results(0, 0, 0, 0, 1, 2, 1),
       "VERYLONGNAME.ZIP",
       "01.01.96",
       Stat("A-LONG-POSIX-NAME.TXT", 2, 3, 96, 5),
       Stat("TWELVE12.TXT", 1, 1, 95, 6),
       nullptr,
       {}},
      {"too_old_own_date",
       Verdict::TooOld,
       Results(1, 0, 0, 0, 0, 0, 0),
       "ANCIENT.XYZ",
       "20.12.91",
       {},
       {},
       nullptr,
       {}},
      {"too_old_own_date_archive",
       Verdict::TooOld,
       Results(1, 0, 0, 0, 1, 2, 1),
       "ANCIENT.ZIP",
       "20.12.91",
       {},
       {},
       nullptr,
       {}},
      {"too_old_content",
       Verdict::TooOld,
       Results(0, 0, 0, 1, 1, 2, 1),
       "MIXED.LZH",
       "01.06.93",
       Stat("NEW.TXT", 30, 6, 93, 100),
       Stat("OLD.TXT", 15, 5, 93, 200),
       "01.06.93",
       {}},
      {"unpack_failed",
       Verdict::UnpackFailed,
       Results(0, 1, 0, 0, 1, 2, 1),
       "BROKEN.ARJ",
       "05.03.93",
       {},
       {},
       nullptr,
       {}},
      {"unpack_not_found", Verdict::UnpackFailed, Results(0, 1, 0, 0, 1, 2, 1), "GONE.ZIP", "", {}, {}, nullptr, {}},
      {"unknown_type",
       Verdict::UnknownType,
       Results(0, 0, 0, 0, 0, 0, 0),
       "STRANGE.QQQ",
       "05.03.93",
       {},
       {},
       nullptr,
       {}},
      {"unwanted",
       Verdict::Unwanted,
       Results(0, 0, 0, 0, -1, 0, 0),
       "GAME.COM",
       "05.03.93",
       {},
       {},
       nullptr,
       {{'A', {".ZIP", ".ARJ"}}, {'S', {".WAV", ".MOD", ".VOC"}}, {'U', {".COM"}}}},
      {"unwanted_all_groups",
       Verdict::Unwanted,
       Results(0, 0, 0, 0, -1, 0, 0),
       "X.BAT",
       "05.03.93",
       {},
       {},
       nullptr,
       {{'A', {".LZH"}},
        {'V', {".JPEG", ".GIF"}},
        {'S', {".MOD"}},
        {'D', {".TXT"}},
        {'E', {".EXE"}},
        {'U', {".BAT", ".PIF"}}}},
      {"found", Verdict::Found, Results(0, 0, 1, 0, 1, 2, 1), "VIRUS.ZIP", "05.03.93", {}, {}, nullptr, {}},
      {"not_checked",
       Verdict::NotChecked,
       Results(0, 0, 2, 0, 1, 1, 0),
       "PICTURE.GIF",
       "05.03.93",
       {},
       {},
       nullptr,
       {}},
  };
}

// Read in binary mode, as the comparison is byte for byte. A missing file fails here and gives an
// empty string, which the golden test refuses before it compares.
std::string ReadGolden(const std::string& name) {
  const std::string path = std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/verdict/" + name + ".golden";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills a fresh Run as if the checks had just ended. It must come before a test's own changes,
// because it overwrites the results, names and dates.
void Prepare(Run& run, const GoldenCase& c) {
  run.upload.OkReportPath = kOkPath;
  run.upload.BadReportPath = kBadPath;
  run.upload.UploadName = c.uploadName;
  run.uploadDateText = c.dateText;
  run.results = c.results;
  run.newestFile = c.newest;
  run.oldestFile = c.oldest;
  // Without a setting in the row the default of Run stays, so the golden files of those rows
  // depend on that default.
  if (c.oldestSetting != nullptr) run.settings.OLDEST = c.oldestSetting;
  for (const auto& [letter, entries] : c.groups) run.groups.ForLetter(letter)->entries = entries;
  // Every rejected upload went to BADDIR.
  if (c.verdict != Verdict::Ok) run.notes.badDirCopy = std::string("/bbs/bad/") + c.uploadName;
}

// The first byte where two byte strings differ, for readable failures.
std::string FirstDifference(const std::string& got, const std::string& want) {
  // If one string is the start of the other, the loop ends at the shorter length, and the sizes in
  // the message tell the rest.
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream s;
  s << "sizes " << got.size() << " and " << want.size() << ", first difference at byte " << i;
  return s.str();
}

TEST(WriteVerdictReport, GoldenFiles) {
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.golden);
    FakeHost host;
    // The namespace is needed: inside a test body plain Run would find the member function of that
    // name in the test base class.
    velmor::Run run(host);
    Prepare(run, c);
    const bool ok = c.verdict == Verdict::Ok;
    const std::string path = ok ? kOkPath : kBadPath;
    // Each report also removes the file of the opposite outcome, so that one from an earlier
    // upload cannot be taken for this one's.
    const std::string other = ok ? kBadPath : kOkPath;

    EXPECT_EQ(WriteVerdictReport(run), c.verdict);

    const std::string want = ReadGolden(c.golden);
    ASSERT_FALSE(want.empty());
    // Stops the case before the lookup below, which would add an empty entry for a missing path.
    ASSERT_EQ(host.created.count(path), 1u);
    EXPECT_EQ(host.created.size(), 1u);
    const std::string& got = host.created[path];
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
    EXPECT_EQ(got.find('\r'), std::string::npos);
    EXPECT_EQ(host.removed, std::vector<std::string>{other});
    // The order counts too: the new file is created first, then the other one is removed.
    EXPECT_EQ(host.events, (std::vector<std::string>{"create " + path, "remove " + other}));
    // TooOld is the one verdict here that also prints to the console; for the others the output
    // must stay empty.
    EXPECT_EQ(host.out, c.verdict == Verdict::TooOld ? "zu alt :-))) " + kBadPath + "\n" : "");
    // The report ends in 0x8F with no code after the last line feed.
    EXPECT_EQ(got.substr(got.size() - 1), "\n");
  }
}

// At normal widths every screen line of the full box is 78 columns.
TEST(WriteVerdictReport, FullBoxLinesAreSeventyEightColumns) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[2]);  // ok_archive
  // The values fill their fields exactly: 12 characters for both names, 8 for the date and 7
  // digits for the size 9999999. One character more would widen the line.
  run.upload.UploadName = "TWELVE12.ZIP";
  run.newestFile = Stat("TWELVECHARSX", 31, 12, 99, 9999999);
  WriteVerdictReport(run);
  const std::vector<std::string> lines = SplitLines(host.created[kOkPath]);
  ASSERT_GT(lines.size(), 16u);
  EXPECT_EQ(Columns(lines[0]), 0u);
  for (size_t i = 1; i <= 15; ++i) EXPECT_EQ(Columns(lines[i]), 78u) << "screen line " << i;
  EXPECT_EQ(lines[16], "");
}

TEST(WriteVerdictReport, ShortBoxIsTenScreenLinesThenAnEmptyLine) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[13]);  // unknown_type
  WriteVerdictReport(run);
  const std::vector<std::string> lines = SplitLines(host.created[kBadPath]);
  ASSERT_GT(lines.size(), 11u);
  for (size_t i = 1; i <= 9; ++i) EXPECT_EQ(Columns(lines[i]), 78u) << "screen line " << i;
  EXPECT_EQ(lines[9], VerdictTemplate()[19]);
  EXPECT_EQ(lines[10], "");
}

TEST(WriteVerdictReport, WidthsGrowAndNothingIsCut) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[7]);  // ok_long_names
  run.uploadDateText = "05.01.00";
  WriteVerdictReport(run);
  const std::vector<std::string> lines = SplitLines(host.created[kOkPath]);
  // The field has 12 columns and grows with its content: 16 characters push the border out by 4,
  // and the 21 of the other name by 9. The oldest file's name has exactly 12, so its line keeps
  // 78.
  EXPECT_EQ(Columns(lines[7]), 78u + 4);   // 16-character name; a year of 2000 keeps the width
  EXPECT_EQ(Columns(lines[13]), 78u + 9);  // 21-character name
  EXPECT_EQ(Columns(lines[14]), 78u);
  EXPECT_NE(lines[7].find("VERYLONGNAME.ZIP"), std::string::npos);
  EXPECT_NE(lines[13].find("A-LONG-POSIX-NAME.TXT"), std::string::npos);
}

TEST(WriteVerdictReport, LargeSizesWidenTheirLine) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[6]);  // ok_big_sizes
  WriteVerdictReport(run);
  const std::vector<std::string> lines = SplitLines(host.created[kOkPath]);
  // The size field has 7 columns: 10 digits widen the line by 3 and 8 digits by 1. 4294967295 is
  // the largest 32-bit value, so it also shows that sizes are printed as unsigned.
  EXPECT_EQ(Columns(lines[13]), 78u + 3);  // 4294967295
  EXPECT_EQ(Columns(lines[14]), 78u + 1);  // 10000000
}

TEST(WriteVerdictReport, EmptyDateMakesTheUploadLineEightColumnsShort) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[12]);  // unpack_not_found
  WriteVerdictReport(run);
  // An empty date is not filled up with blanks, so its 8 columns are missing: 78 - 8 = 70.
  EXPECT_EQ(Columns(SplitLines(host.created[kBadPath])[7]), 70u);
}

// The scanner's verdicts tell the caller that the sysop has the upload: an
// upload the move left in place gets neither file.
TEST(WriteVerdictReport, ScannerVerdictOnlyForAnUploadInBadDir) {
  // Code 1 would give Found and code 3 NotChecked. The row is an Ok one, so Prepare left
  // badDirCopy empty, and that is what holds both verdicts back.
  for (const int scanCode : {1, 3}) {
    FakeHost host;
    velmor::Run run(host);
    Prepare(run, GoldenCases()[2]);
    run.results.ScanResult = scanCode;
    EXPECT_EQ(WriteVerdictReport(run), Verdict::None) << scanCode;
    // No event at all means that the opposite file is not removed either, unlike with a verdict
    // that is reported.
    EXPECT_TRUE(host.events.empty()) << scanCode;
  }
}

// An upload that changed while it was checked has no message: what the checks
// found, they found in another file.
TEST(WriteVerdictReport, ChangedUploadWritesAndRemovesNothing) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[2]);
  run.results.ScanResult = 3;
  run.results.UploadChanged = true;
  EXPECT_EQ(WriteVerdictReport(run), Verdict::None);
  EXPECT_TRUE(host.created.empty());
  EXPECT_TRUE(host.removed.empty());
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(host.out, "");
}

TEST(WriteVerdictReport, ExistingFileIsTruncatedNotAppended) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[0]);
  WriteVerdictReport(run);
  const std::string first = host.created[kOkPath];
  // The same host and the same Run are used twice. Appending would double the content, and a
  // report that altered its Run could give other bytes the second time.
  WriteVerdictReport(run);
  EXPECT_EQ(host.created[kOkPath], first);
  EXPECT_EQ(first, ReadGolden("ok_graphics"));
}

// Counts the Write calls a file receives.
class CountingHost : public FakeHost {
 public:
  class File : public OutputFile {
   public:
    // The wrapper owns the inner file but merely points to the host, so the host must outlive each
    // file it creates.
    File(CountingHost* host, std::unique_ptr<OutputFile> inner) : host_(host), inner_(std::move(inner)) {}
    bool Write(const std::string& bytes) override {
      // Counted before the call is passed on, so a write that fails would count as well.
      ++host_->writes;
      return inner_->Write(bytes);
    }
    bool Close() override {
      ++host_->closes;
      return inner_->Close();
    }

   private:
    CountingHost* host_;
    std::unique_ptr<OutputFile> inner_;
  };
  using FakeHost::CreateFile;
  // The override would hide the base class's other CreateFile overloads; the using declaration
  // above keeps them callable.
  std::unique_ptr<OutputFile> CreateFile(const std::string& path, velmor::NotOpened* why) override {
    std::unique_ptr<OutputFile> inner = FakeHost::CreateFile(path, why);
    // A file that cannot be created stays a null pointer and is not wrapped, so the caller sees
    // the failure and both counters stay at 0.
    if (!inner) return nullptr;
    return std::make_unique<File>(this, std::move(inner));
  }
  int writes = 0;
  int closes = 0;
};

TEST(WriteVerdictReport, WholeFileInOneWriteThenClose) {
  for (const GoldenCase& c : GoldenCases()) {
    CountingHost host;
    velmor::Run run(host);
    Prepare(run, c);
    WriteVerdictReport(run);
    // Writing the report line by line would raise this count; the text has to be complete before
    // the file is written.
    EXPECT_EQ(host.writes, 1) << c.golden;
    EXPECT_EQ(host.closes, 1) << c.golden;
  }
}

TEST(WriteVerdictReport, UncreatableFileGetsAConsoleLineAndNoWrite) {
  // An accepted upload, one that is too old and one of unknown type: both paths are covered, and
  // so is the verdict with a console line of its own.
  for (const GoldenCase& c : {GoldenCases()[0], GoldenCases()[8], GoldenCases()[13]}) {
    SCOPED_TRACE(c.golden);
    CountingHost host;
    velmor::Run run(host);
    Prepare(run, c);
    const bool ok = c.verdict == Verdict::Ok;
    const std::string path = ok ? kOkPath : kBadPath;
    const std::string other = ok ? kBadPath : kOkPath;
    host.uncreatable.insert(path);
    // The verdict is returned although its file could not be made; the failure shows in the
    // console line alone.
    EXPECT_EQ(WriteVerdictReport(run), c.verdict);
    EXPECT_EQ(host.writes, 0);
    EXPECT_EQ(host.closes, 0);
    EXPECT_TRUE(host.created.empty());
    // The other verdict is removed all the same: no stale verdict survives.
    EXPECT_EQ(host.events, (std::vector<std::string>{"create " + path, "remove " + other}));
    const std::string tooOld = c.verdict == Verdict::TooOld ? "zu alt :-))) " + kBadPath + "\n" : "";
    // The line about the age comes before the one about the file, so it is printed whether or not
    // the file can be created.
    EXPECT_EQ(host.out, tooOld + "cannot create verdict file " + path + "\n");
  }
}

// The X must go into a copy of the line. Written into the shared template, the archive mark of the
// first report would appear in the second, which has no mark.
TEST(WriteVerdictReport, BoxMarksDoNotOutliveAReport) {
  FakeHost host;
  velmor::Run run(host);
  Prepare(run, GoldenCases()[2]);  // archive marked
  WriteVerdictReport(run);
  FakeHost host2;
  velmor::Run run2(host2);
  Prepare(run2, GoldenCases()[3]);  // ok_other: no mark
  WriteVerdictReport(run2);
  EXPECT_EQ(host2.created[kOkPath], ReadGolden("ok_other"));
  EXPECT_EQ(SplitLines(host2.created[kOkPath])[9], VerdictTemplate()[11]);
  EXPECT_EQ(SplitLines(host2.created[kOkPath])[10], VerdictTemplate()[12]);
}

// Names holding control characters (a line feed with a forged line after it,
// AVATAR codes, DEL) give, in every verdict, exactly the file that the same
// names with '?' in their place give: the names are cleaned, the template's
// own codes and line feeds are not.
TEST(WriteVerdictReport, ControlCharactersInNamesShowAsQuestionMarks) {
  // Each control byte becomes one question mark: the line feed one, 0x16, 0x01 and 0x10 three,
  // 0x7F and the carriage return one each. 0x8C stays, as bytes from 0x80 on are characters of the
  // screen's set.
  const std::string hostile = "A\nSorry\x16\x01\x10\x8c\x7f\r.ZIP";
  const std::string shown = "A?Sorry???\x8c??.ZIP";
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.golden);
    std::string files[2];
    for (int i = 0; i < 2; ++i) {
      const std::string& name = i == 0 ? hostile : shown;
      FakeHost host;
      velmor::Run run(host);
      Prepare(run, c);
      run.upload.UploadName = name;
      run.newestFile.name = name;
      // The bytes in front are a complete repeat code that would draw 11 blanks. Cleaned, its code
      // and its count become question marks and the blank between them stays.
      run.oldestFile.name = (i == 0 ? "\x19 \x0b" : "? ?") + name;
      // The names also go into two of the extension groups, so the listing of an unwanted upload
      // is checked with them too.
      for (const char letter : {'A', 'U'}) run.groups.ForLetter(letter)->entries.push_back("." + name);
      WriteVerdictReport(run);
      ASSERT_EQ(host.created.size(), 1u);
      files[i] = host.created.begin()->second;
    }
    EXPECT_TRUE(files[0] == files[1]) << FirstDifference(files[0], files[1]);
    // The forged line would begin with this word. The check works as long as no message of the
    // report itself puts a plain Sorry directly after a line feed.
    EXPECT_EQ(files[0].find("\nSorry"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmor
