// velmor-sweep's report as other programs read it, and the report file as
// the sweep opens, reads and replaces it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "posix/io.h"
#include "sweep/report.h"
#include "sweep/report_file.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

Record Found() {
  Record r;
  r.path = "/up/a,b \"c\".ZIP";
  r.size = 1234;
  r.mtime = "1996-03-04T12:00:00Z";
  r.sha256 = std::string(64, 'a');
  r.verdict = FileVerdict{SweepVerdict::Found, "virus found", "Eicar-Test\tSignature", "1995-01-02", "1994-05-06"};
  r.seconds = 0.25;
  r.movedTo = "/bad/up/a,b \"c\".ZIP";
  return r;
}

// The columns and their order are what a spreadsheet or a script reads.
TEST(SweepReportFormat, ExactLines) {
  EXPECT_EQ(ReportHeader(), "path,size,mtime,sha256,verdict,reason,found,newest,oldest,seconds,moved_to\n");
  const std::string sha(64, 'a');
  EXPECT_EQ(ReportLine(Found(), false), "\"/up/a,b \"\"c\"\".ZIP\",1234,1996-03-04T12:00:00Z," + sha +
                                            ",found,virus found,Eicar-Test\tSignature,1995-01-02,1994-05-06,0.250,"
                                            "\"/bad/up/a,b \"\"c\"\".ZIP\"\n");
  EXPECT_EQ(ReportLine(Found(), true),
            "{\"path\":\"/up/a,b \\\"c\\\".ZIP\",\"size\":1234,\"mtime\":\"1996-03-04T12:00:00Z\",\"sha256\":\"" + sha +
                "\",\"verdict\":\"found\",\"reason\":\"virus found\",\"found\":\"Eicar-Test\\u0009Signature\","
                "\"newest\":\"1995-01-02\",\"oldest\":\"1994-05-06\",\"seconds\":0.250,"
                "\"moved_to\":\"/bad/up/a,b \\\"c\\\".ZIP\"}\n");
}

// Lines that are no record of a sweep's: --resume takes nothing from them.
TEST(SweepReportFormat, NoRecordOfOurs) {
  std::string good = ReportLine(Found(), true);
  good.pop_back();
  Record r;
  ASSERT_TRUE(ParseJsonLine(good, &r));
  const std::string badVerdict = std::string(good).replace(good.find("\"found\","), 8, "\"lost\",");
  const std::string badSize = std::string(good).replace(good.find("1234"), 4, "12x4");
  for (const std::string& line :
       {std::string(), std::string("{}"), std::string("not json"), good.substr(0, 40), badVerdict, badSize}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(ParseJsonLine(line, &r));
  }
}

// Only a file the sweep wrote is ever rewritten by --resume.
TEST(SweepReportFormat, WhatTheSweepWrote) {
  const struct {
    std::string text;
    bool json;
    bool wrote;
  } cases[] = {
      {ReportHeader() + ReportLine(Found(), false), false, true},
      {ReportHeader(), false, true},
      {"name,size\nx,1\n", false, false},
      {"", false, false},
      {ReportLine(Found(), true) + "torn", true, true},
      {"{\"a\":1}\n" + ReportLine(Found(), true), true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SweepWrote(c.text, c.json), c.wrote);
  }
  EXPECT_TRUE(IsJsonLines("/r/report.jsonl"));
  EXPECT_FALSE(IsJsonLines("/r/report.csv"));
  EXPECT_FALSE(IsJsonLines("jsonl"));
}

class SweepReportFile : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/velmor-report.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string Read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 protected:
  fs::path dir_;
};

// A link, a second name or a FIFO at the report's name is never written
// through; what it points to stays as it was.
TEST_F(SweepReportFile, OpensOnlyAnOrdinaryFileOfOneName) {
  Write("target", "someone's file\n");
  fs::create_symlink(dir_ / "target", dir_ / "link.csv");
  fs::create_symlink(dir_ / "missing", dir_ / "dangling.csv");
  fs::create_hard_link(dir_ / "target", dir_ / "second.csv");
  ASSERT_EQ(mkfifo(Path("fifo.csv").c_str(), 0600), 0);
  fs::create_directory(dir_ / "dir.csv");
  const struct {
    const char* name;
    ReportOpen why;
  } cases[] = {
      {"link.csv", ReportOpen::Link},          {"dangling.csv", ReportOpen::Link},
      {"second.csv", ReportOpen::NotOrdinary}, {"fifo.csv", ReportOpen::NotOrdinary},
      {"dir.csv", ReportOpen::Failed},
  };
  for (const bool resume : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (resume ? " resumed" : ""));
      ReportOpen why = ReportOpen::Opened;
      EXPECT_EQ(OpenReport(Path(c.name), resume, &why), -1);
      EXPECT_EQ(why, c.why);
    }
  }
  EXPECT_EQ(Read("target"), "someone's file\n");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A fresh report starts empty; a resumed one is read whole and appended to.
TEST_F(SweepReportFile, FreshEmptiesResumedAppends) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "fresh");
    Write("r.csv", "old\n");
    ReportOpen why = ReportOpen::Failed;
    const int fd = OpenReport(Path("r.csv"), resume, &why);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(why, ReportOpen::Opened);
    EXPECT_EQ(ReadReport(fd), resume ? "old\n" : "");
    EXPECT_TRUE(WriteAll(fd, "new\n"));
    close(fd);
    EXPECT_EQ(Read("r.csv"), resume ? "old\nnew\n" : "new\n");
  }
  ReportOpen why = ReportOpen::Failed;
  const int fd = OpenReport(Path("made.jsonl"), false, &why);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Read("made.jsonl"), "");
}

// The rewritten report keeps the old one's mode, takes its name whole and
// leaves no temporary file behind; what is written next is appended.
TEST_F(SweepReportFile, ReplacedWholeWithItsMode) {
  Write("r.csv", "old\nold\n");
  ASSERT_EQ(chmod(Path("r.csv").c_str(), 0640), 0);
  ReportOpen why = ReportOpen::Failed;
  const int fd = OpenReport(Path("r.csv"), true, &why);
  ASSERT_GE(fd, 0);
  const int fresh = ReplaceReport(Path("r.csv"), fd, "new\n");
  close(fd);
  ASSERT_GE(fresh, 0);
  EXPECT_TRUE(WriteAll(fresh, "more\n"));
  close(fresh);
  EXPECT_EQ(Read("r.csv"), "new\nmore\n");
  struct stat st {};
  ASSERT_EQ(stat(Path("r.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  size_t names = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++names;
  EXPECT_EQ(names, 1u);
}

}  // namespace
}  // namespace velmor
