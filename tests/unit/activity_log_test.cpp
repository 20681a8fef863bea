/*
 * Checks the lines of the activity log byte by byte on a fake host, whose clock, log text and
 * failures each test sets. A run has to pass through OpenLog before its lines reach the log, and
 * CloseLog then gives 0 or -1. Tests that look at one kind of line clear the log after opening it,
 * so the begin lines do not get into the comparison.
 */
#include "report/activity_log.h"

#include <gtest/gtest.h>

#include "fake_host.h"
#include "report/verdict_line.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

TEST(ActivityLog, BeginAndUploadLines) {
  FakeHost host;
  // The fields are day, month, hour, minute and second. Months count from 0, so 2 is written as
  // Mar.
  host.clock = LocalTime{5, 2, 14, 7, 9};
  velmor::Run run(host);
  run.upload.UploadPath = "/up/FILE.ZIP";
  OpenLog(run);
  EXPECT_EQ(host.log, "+ 05 Mar 14:07:09 VELMOR begin, 1.00\r\n+ scanning /up/FILE.ZIP\r\n");
  EXPECT_EQ(CloseLog(run), 0);
}

// The rows take the first and last month, 0 and 11, and values of one digit, which must be padded
// to two.
TEST(ActivityLog, CheckLinesMonthsAndExitCodes) {
  struct Case {
    LocalTime when;
    const char* tag;
    const char* text;
    const char* line;
  } cases[] = {
      {{1, 0, 0, 0, 0},
       ":",
       "Return from UNPACK, ExitLevel (000)",
       ": 01 Jan 00:00:00 VELMOR Return from UNPACK, ExitLevel (000)\r\n"},
      {{31, 11, 23, 59, 58},
       ":",
       "Return from SCAN, ExitLevel (003)",
       ": 31 Dec 23:59:58 VELMOR Return from SCAN, ExitLevel (003)\r\n"},
      {{9, 8, 9, 5, 1},
       "!",
       "Archive too old : A.ZIP 01.01.91, skipping rest",
       "! 09 Sep 09:05:01 VELMOR Archive too old : A.ZIP 01.01.91, skipping rest\r\n"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    velmor::Run run(host);
    OpenLog(run);
    host.log.clear();
    // Set after OpenLog, so the stamp must come from the clock at the time of writing and not from
    // the time of opening.
    host.clock = c.when;
    WriteLogLine(run, c.tag, c.text);
    EXPECT_EQ(host.log, c.line);
  }
}

TEST(ActivityLog, CommandEchoHasNoStamp) {
  FakeHost host;
  velmor::Run run(host);
  OpenLog(run);
  host.log.clear();
  LogCommandEcho(run, "del \"/up/a b.zip\"");
  EXPECT_EQ(host.log, "del \"/up/a b.zip\"\r\n");
}

// A log that could not be opened is reported once on the screen. Later writes are dropped without
// harm, and only CloseLog tells the caller, with -1.
TEST(ActivityLog, UnopenedLog) {
  FakeHost host;
  host.logOpenFails = true;
  velmor::Run run(host);
  OpenLog(run);
  EXPECT_EQ(host.out, "\n\ncannot open LOG File velmor.log\n");
  WriteLogLine(run, ":", "x");
  LogCommandEcho(run, "y");
  EXPECT_EQ(host.log, "");
  EXPECT_EQ(CloseLog(run), -1);
}

TEST(ActivityLog, FailedCloseGivesMinusOne) {
  FakeHost host;
  host.logCloseFails = true;
  velmor::Run run(host);
  OpenLog(run);
  EXPECT_EQ(CloseLog(run), -1);
}

// Control characters in names show as '?' in every kind of line, so a name
// never starts a line of its own; the line ends stay CR LF.
TEST(ActivityLog, ControlCharactersInNamesShowAsQuestionMarks) {
  FakeHost host;
  velmor::Run run(host);
  // The five control characters after b, CR to tab, give five question marks, one for each byte.
  // The byte e9 is above the control range and passes unchanged.
  run.upload.UploadPath = "/up/a\nb\r\x16\x01\x7f\t\xe9.zip";
  OpenLog(run);
  WriteLogLine(run, "!", "Archive contains old file : x\r\n: 01 Jan 00:00:00 VELMOR forged 01.01.90");
  LogCommandEcho(run, "del \"/up/a\nb\r\x16\x01\x7f\t\xe9.zip\"");
  EXPECT_EQ(host.log,
            "+ 05 Mar 14:07:09 VELMOR begin, 1.00\r\n"
            "+ scanning /up/a?b?????\xe9.zip\r\n"
            "! 05 Mar 14:07:09 VELMOR Archive contains old file : x??: 01 Jan 00:00:00 VELMOR forged 01.01.90\r\n"
            "del \"/up/a?b?????\xe9.zip\"\r\n");
}

TEST(ActivityLog, TimeLimitAndStopLines) {
  FakeHost host;
  velmor::Run run(host);
  run.upload.UploadPath = "/up/x.zip";
  OpenLog(run);
  host.log.clear();
  // The flag chooses the wording: false names a program alone, true puts "command" before a
  // command line.
  LogChildStopped(run, "/pk/unzip", false, 2);
  LogChildStopped(run, "COPY \"/up/x\ny.gif\" /t", true, 300);
  LogLockTimedOut(run, "/t", 300);
  LogStoppedVerdict(run, 1);
  EXPECT_EQ(host.log,
            "! 05 Mar 14:07:09 VELMOR Time limit: stopped /pk/unzip after 2 s\r\n"
            "! 05 Mar 14:07:09 VELMOR Time limit: stopped command COPY \"/up/x?y.gif\" /t after 300 s\r\n"
            "! 05 Mar 14:07:09 VELMOR Time limit: test dir /t still locked after 300 s, not entered\r\n"
            "= 05 Mar 14:07:09 VELMOR Stopped by signal 1 (SIGHUP), no verdict given : /up/x.zip, left in place\r\n");
}

}  // namespace
}  // namespace velmor
