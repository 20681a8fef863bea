// lsar's JSON listing read into member lines, and the adapters the helper
// is under their names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "unpack/listing.h"
#include "unpack/session.h"

namespace velmor::unpack {
namespace {

// Compares the text LsarListing makes from JSON with the expected member lines and reason, reads
// such lines back with ParseListing, and then looks up and runs the adapters. A line holds
// tab-separated fields: a kind letter, the size, the index, a field that is 0 in these cases, the
// data offset, the data length and the name. Where a listing is refused, the lines are empty and
// the reason is set; otherwise the reason is empty.
struct LsarCase {
  const char* what;
  const char* json;
  // Bounds the output without making it an error: with 2 and three members, the first two lines
  // come out and the reason stays empty.
  std::uint64_t maxLines;
  const char* lines;
  const char* why;
};

TEST(LsarListing, MemberLinesFromTheJsonListing) {
  // Details the expected lines pin down: the data length falls back to XADCompressedSize (4 for R)
  // when XADDataLength is absent. Encrypted wins over directory, so E is e and not d. ARJFlags 4
  // gives v, while 1 leaves f. A flag of true does not count as 1, so that member stays f. A null
  // index leaves its field empty, a null size becomes 0, a name of 12 is written as its digits and
  // an absent name as null.
  const LsarCase cases[] = {
      {"a file, a folder, a link and a resource fork",
       R"({"lsarFormatName":"LZH","lsarError":0,"lsarContents":[
          {"XADFileName":"A.TXT","XADFileSize":10,"XADIndex":0,"XADDataOffset":22,"XADDataLength":8},
          {"XADFileName":"SUB","XADIsDirectory":1,"XADIndex":1},
          {"XADFileName":"L","XADIsLink":1,"XADIndex":2,"XADFileSize":0},
          {"XADFileName":"R","XADIsResourceFork":1,"XADIndex":3,"XADFileSize":5,"XADCompressedSize":4}]})",
       10, "f\t10\t0\t0\t22\t8\tA.TXT\nd\t0\t1\t0\t0\t0\tSUB\nl\t0\t2\t0\t0\t0\tL\nx\t5\t3\t0\t0\t4\tR\n", ""},
      {"encrypted comes first, then a part of another volume",
       R"({"lsarFormatName":"LZH","lsarContents":[
          {"XADFileName":"E","XADIsEncrypted":1,"XADIsDirectory":1,"XADIndex":0},
          {"XADFileName":"V","ARJFlags":4,"XADIndex":1},{"XADFileName":"F","ARJFlags":1,"XADIndex":2}]})",
       10, "e\t0\t0\t0\t0\t0\tE\nv\t0\t1\t0\t0\t0\tV\nf\t0\t2\t0\t0\t0\tF\n", ""},
      {"a name's tab, line ends and backslash stay on its line",
       R"({"lsarFormatName":"LZH","lsarContents":[{"XADFileName":"A\tB\nC\r\\D","XADIndex":7}]})", 10,
       "f\t0\t7\t0\t0\t0\tA\\tB\\nC\\r\\\\D\n", ""},
      {"a name that is no text, true for a flag, null for a number",
       R"({"lsarFormatName":"LZH","lsarContents":[{"XADFileName":12,"XADIsDirectory":true,"XADIndex":null,
          "XADFileSize":null}]})",
       10, "f\t0\t\t0\t0\t0\t12\n", ""},
      {"one line past the limit and no more",
       R"({"lsarFormatName":"LZH","lsarContents":[{"XADIndex":0},{"XADIndex":1},{"XADIndex":2}]})", 2,
       "f\t0\t0\t0\t0\t0\tnull\nf\t0\t1\t0\t0\t0\tnull\n", ""},
      {"lsar's own error", R"({"lsarFormatName":"LZH","lsarError":3,"lsarContents":[]})", 10, "",
       "lsar cannot read it (error 3)"},
      {"another format", R"({"lsarFormatName":"Zip","lsarContents":[]})", 10, "", "not a LZH archive but Zip"},
      {"no format", R"({"lsarContents":[]})", 10, "", "not a LZH archive but something else"},
      {"no members list", R"({"lsarFormatName":"LZH","lsarContents":{"a":1}})", 10, "",
       "lsar's listing has no members"},
      {"a member that is no object", R"({"lsarFormatName":"LZH","lsarContents":[1]})", 10, "",
       "lsar's listing is not understood"},
      {"flags of the wrong kind", R"({"lsarFormatName":"LZH","lsarContents":[{"ARJFlags":"4"}]})", 10, "",
       "lsar's listing is not understood"},
      {"flags past any byte", R"({"lsarFormatName":"LZH","lsarContents":[{"ARJFlags":111111111111111111111111110}]})",
       10, "", "lsar's listing is not understood"},
      {"negative flags", R"({"lsarFormatName":"LZH","lsarContents":[{"ARJFlags":-4}]})", 10, "",
       "lsar's listing is not understood"},
      {"no JSON", "lsar: error", 10, "", "lsar's listing is not understood"},
      {"JSON cut short", R"({"lsarFormatName":"LZH","lsarContents":[{"XADIndex":0})", 10, "",
       "lsar's listing is not understood"},
      {"a name that is no UTF-8", "{\"lsarFormatName\":\"LZH\",\"lsarContents\":[{\"XADFileName\":\"\xff\"}]}", 10, "",
       "lsar's listing is not understood"},
  };
  for (const LsarCase& c : cases) {
    // Starts filled, so the cases that expect "" also prove that success clears an old reason.
    std::string why = "left over";
    EXPECT_EQ(LsarListing(c.json, "LZH", c.maxLines, &why), c.lines) << c.what;
    EXPECT_EQ(why, c.why) << c.what;
  }
}

// Ties the writer to the reader: a change to the order or number of fields on one side only would
// fail here.
TEST(LsarListing, ItsLinesReadBackAsTheListing) {
  std::string why;
  const std::string lines = LsarListing(
      R"({"lsarFormatName":"LZH","lsarContents":[{"XADFileName":"DIR/A.TXT","XADFileSize":3,"XADIndex":0,
          "XADDataOffset":40,"XADDataLength":3}]})",
      "LZH", 10, &why);
  std::uint64_t end = 0;
  const Listing listing = ParseListing(lines, &end);
  ASSERT_EQ(listing.refusal, "");
  // Has to stop the test on failure, as the lines below index the first member.
  ASSERT_EQ(listing.members.size(), 1u);
  EXPECT_EQ(listing.members[0].name, "DIR/A.TXT");
  EXPECT_EQ(listing.members[0].size, 3u);
  // The data offset plus the data length of the single member: 40 + 3.
  EXPECT_EQ(end, 43u);
}

TEST(Adapters, EachInstalledNameIsAnAdapterOfTheHelper) {
  for (const char* name : {"velmor-unzip", "velmor-unarj", "velmor-unlzh", "velmor-unzoo", "velmor-unarc"}) {
    const Adapter* a = FindAdapter(name);
    // ASSERT and not EXPECT, because the pointer is dereferenced next.
    ASSERT_NE(a, nullptr) << name;
    EXPECT_FALSE(a->tools.empty()) << name;
  }
  EXPECT_EQ(FindAdapter("velmor-unpack-helper"), nullptr);
  // One letter too many: the whole name has to match, not just its beginning.
  EXPECT_EQ(FindAdapter("velmor-unzipp"), nullptr);
}

TEST(Adapters, HelpVersionAndCheckOfTheTools) {
  const Adapter& unlzh = *FindAdapter("velmor-unlzh");
  testing::internal::CaptureStdout();
  // --help takes effect between another option and an archive name, and the usage goes to standard
  // output although the status is 2.
  EXPECT_EQ(RunAdapter(unlzh, {"-q", "--help", "X.LZH"}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "usage: velmor-unlzh [-q|-v|e|--max-bytes=N|--max-files=N]... ARCHIVE\n"
            "       velmor-unlzh --check | --help | --version\n"
            "Unpacks ARCHIVE flat into the current directory; status 0 complete,\n"
            "1 not unpacked completely, 2 wrong use (as with --help).\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunAdapter(unlzh, {"--version"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "VELMOR 1.00\n");

  // With nothing on PATH every tool is missing; jq is no longer one.
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string saved = path != nullptr ? path : "";
  setenv("PATH", "/nonexistent", 1);
  testing::internal::CaptureStdout();
  // Both runs happen while PATH is altered, and their results are kept so that the checks come
  // after it is restored.
  const int check = RunAdapter(unlzh, {"--check"});
  const std::string said = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  const int run = RunAdapter(unlzh, {"X.LZH"});
  const std::string complained = testing::internal::GetCapturedStderr();
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(check, 1);
  // --check goes on past the first missing tool and lists all four on standard output, with status
  // 1.
  EXPECT_EQ(said,
            "velmor-unlzh: lhasa is not installed (package lhasa)\n"
            "velmor-unlzh: unar is not installed (package unar)\n"
            "velmor-unlzh: 7z is not installed (package p7zip-full)\n"
            "velmor-unlzh: lsar is not installed (package unar)\n");
  // Unpacking, by contrast, stops at the first missing tool, names it on standard error and
  // returns 2. The test makes no X.LZH, and the message is about the tool, not the archive.
  EXPECT_EQ(run, 2);
  EXPECT_EQ(complained, "velmor-unlzh: lhasa is not installed (package lhasa)\n");
}

}  // namespace
}  // namespace velmor::unpack
