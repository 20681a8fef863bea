/*
 * Runs the trial part of the configuration check against a scripted host and pins the findings it
 * prints. TrialWorld holds a set-up that passes; a test changes one thing in it, calls Check and
 * then reads the host's records: output, scratch directories made and removed, events, commands
 * and working directories. The scripted handlers stand in for the unpacker, the scanner and the
 * comment command by changing the host's in-memory files, so a trial succeeds or fails by what it
 * finds there. Two further tests pin the bytes of the anti-virus test file and the reading of a
 * failed child's words.
 */
#include "run/config_trial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "fake_host.h"
#include "run/complaints.h"
#include "run/config_check.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

PathInfo Program() {
  PathInfo p;
  p.exists = p.regular = p.readable = p.executable = true;
  return p;
}

// A set-up whose programs do their work: the unpacker delivers the sample's
// file, the scanner finds the test file, the comment changes the ZIP.
struct TrialWorld {
  // The handlers set in the constructor capture this, so a TrialWorld has to stay where it was
  // built: in a copy they would still act on the first object's host.
  FakeHost host;
  std::vector<std::string> collectedCwd;
  TrialWorld() {
    for (const char* d : {"/t", "/b", "/m", "/arc", "/bbs"}) host.AddDir(d);
    for (const char* p : {"/arc/scan", "/arc/unzip", "/arc/zipc"}) host.pathInfo[p] = Program();
    host.fileBytes["/arc/samples/sample.zip"] = "PK-sample";
    host.fileBytes["/arc/samples/VELMOR.TXT"] = "sample text";
    host.cwd = "/bbs";
    host.config =
        "VERSION 1.00\nTESTDIR /t\nBADDIR /b\nMISCPATH /m\nARCHIVERPATH /arc\nVIRPRG /arc/scan\nVIRPARA -q\n"
        "UNZIPPRG unzip\nUNZIPPARA -v\nZIPPRG zipc\nZIPCOMM -z\nBANNER banner\nEXTENSIONGROUP A\nZIP\nEND\n";
    host.onCollect = [this](const std::string& path, const std::vector<std::string>& argv, std::string*) {
      collectedCwd.push_back(host.cwd);
      // Answered before the program is looked at, so a --check call to the unpacker succeeds
      // without leaving a VELMOR.TXT in the working directory.
      if (!argv.empty() && argv[0] == "--check") return 0;
      if (path == "/arc/unzip") {
        // The unpacker delivers into the directory it is run in, with the same 11 bytes as the
        // VELMOR.TXT beside the sample; the trial compares against that size.
        host.fileBytes[host.cwd + "/VELMOR.TXT"] = "sample text";
        return 0;
      }
      // The scanner: 1 when its directory holds the test file.
      const std::string dir = argv.back().substr(0, argv.back().rfind('/'));
      return host.created.count(dir + "/AVTEST.COM") != 0 ? 1 : 0;
    };
    host.onCollectCommand = [this](const std::string& text, std::string*) {
      // Cuts the archive's path out of the command text, between the first pair of double quotes:
      // from [zipc "/t/x.zip" -z] it takes /t/x.zip.
      const size_t start = text.find('"') + 1;
      const std::string zip = text.substr(start, text.find('"', start) - start);
      host.fileBytes[zip] = host.created[zip] + "comment";
      return 0;
    };
  }
  int Check() {
    CheckOptions options;
    return CheckConfiguration(host, PathStyle::Posix(), options);
  }
};

TEST(TrySetUp, EveryProgramRunsInAScratchDirectoryOfTestDirThatIsRemoved) {
  TrialWorld w;
  EXPECT_EQ(w.Check(), 0) << w.host.out;
  EXPECT_EQ(w.host.out, "VELMOR.CFG: 0 errors, 0 warnings\n");
  // An ASSERT, because front() on an empty vector is undefined.
  ASSERT_FALSE(w.host.scratchMade.empty());
  EXPECT_EQ(w.host.scratchMade.front(), "/t/velmor-check.1");
  EXPECT_EQ(w.host.scratchRemoved, std::vector<std::string>{"/t/velmor-check.1"});
  // TESTDIR was locked as a run locks it; the start directory is the
  // working directory again at the end.
  EXPECT_NE(std::find(w.host.events.begin(), w.host.events.end(), "lock /t"), w.host.events.end());
  EXPECT_EQ(w.host.cwd, "/bbs");
  // The unpacker and both scans ran inside the scratch directory; the comment
  // command got a copy of the sample there.
  int inside = 0;
  // rfind with position 0 is a starts-with test. The slash at the end of the prefix makes only
  // directories below the scratch directory count, not the scratch directory itself.
  for (const std::string& cwd : w.collectedCwd) inside += cwd.rfind("/t/velmor-check.1/", 0) == 0 ? 1 : 0;
  EXPECT_EQ(inside, 3);
  ASSERT_FALSE(w.host.commands.empty());
  EXPECT_NE(w.host.commands.back().find("/t/velmor-check.1/"), std::string::npos) << w.host.commands.back();
  // Nothing of a run.
  EXPECT_TRUE(w.host.log.empty());
}

TEST(TrySetUp, EachProgramMustDoItsWork) {
  struct Case {
    const char* what;
    std::function<void(TrialWorld&)> spoil;
    const char* finding;
  };
  const Case cases[] = {
      {"an unpacker that delivers nothing",
       [](TrialWorld& w) {
         // Keeps a copy of the working handler before replacing it, so the new one can pass on the
         // calls it doesn't spoil. Calling w.host.onCollect from inside would call itself without
         // end.
         const auto scan = w.host.onCollect;
         w.host.onCollect = [scan](const std::string& path, const std::vector<std::string>& argv, std::string* out) {
           // Status 0 also answers the unpacker's --check call, so the missing file is the sole
           // sign that something is wrong.
           return path == "/arc/unzip" ? 0 : scan(path, argv, out);
         };
       },
       "VELMOR.CFG:8: error: UNZIPPRG: the unpacker for .ZIP /arc/unzip on a sample ZIP archive ended with status 0 "
       "but did not deliver VELMOR.TXT (11 bytes)"},
      {"a scanner that finds nothing",
       [](TrialWorld& w) {
         const auto unzip = w.host.onCollect;
         w.host.onCollect = [unzip](const std::string& path, const std::vector<std::string>& argv, std::string* out) {
           // The scanner now gives 0 for the directory with the test file too, where the set-up's
           // handler gives 1, and leaves out untouched; hence "said nothing" in the finding.
           return path == "/arc/scan" ? 0 : unzip(path, argv, out);
         };
       },
       "VELMOR.CFG:6: error: VIRPRG: the scanner /arc/scan with VIRPARA [-q] did not find the standard anti-virus "
       "test file and said nothing"},
      {"a comment that changes nothing", [](TrialWorld& w) { w.host.onCollectCommand = nullptr; },
       "VELMOR.CFG:10: warning: ZIPPRG: the comment command [/arc/zipc"},
      {"no samples", [](TrialWorld& w) { w.host.fileBytes.erase("/arc/samples/sample.zip"); },
       "VELMOR.CFG: error: the sample archives are not found (looked in /arc/samples/, "
       "/usr/bin/../lib/velmor/samples/, "
       "/usr/bin/samples/)"},
      {"no scratch directory", [](TrialWorld& w) { w.host.scratchFails = true; },
       "VELMOR.CFG:2: error: TESTDIR: no scratch directory can be made in TESTDIR"},
  };
  for (const Case& c : cases) {
    TrialWorld w;
    c.spoil(w);
    // The status is not looked at, since the table mixes errors with a warning. Each case is
    // judged by its finding.
    w.Check();
    EXPECT_NE(w.host.out.find(c.finding), std::string::npos) << c.what << "\n" << w.host.out;
    // Whatever the trial made must be gone after a failure as well; a case that made no directory
    // must not have removed one.
    EXPECT_EQ(w.host.scratchRemoved,
              w.host.scratchMade.empty() ? std::vector<std::string>{} : std::vector<std::string>{"/t/velmor-check.1"})
        << c.what;
  }
}

// An unsafe or unusable TESTDIR is never tried: nothing is made or run there.
TEST(TrySetUp, NothingIsTriedInAnUnsafeTestDir) {
  for (const char* testDir : {"TESTDIR /m", "TESTDIR /", "TESTDIR /nowhere"}) {
    TrialWorld w;
    // The line is added after the TESTDIR /t of the base text, so the cases rest on the later
    // value being the one used. /m is also the MISCPATH, and /nowhere is a directory the host
    // doesn't have.
    w.host.config += std::string(testDir) + "\n";
    EXPECT_EQ(w.Check(), 1) << testDir;
    EXPECT_TRUE(w.host.scratchMade.empty()) << testDir;
    for (const std::string& cwd : w.collectedCwd) EXPECT_EQ(cwd, "/bbs") << testDir;  // --check calls only
  }
}

// The file the test database's signature describes, byte for byte.
TEST(TrySetUp, TheTestFileIsTheOneOfTheTestDatabase) {
  std::ifstream db(std::string(VELMOR_SOURCE_DIR) + "/tests/fixtures/clamav/velmor-test.ndb");
  std::string line, hex;
  while (std::getline(db, line)) {
    // The signature's hex digits are the last field of its line, after the last colon.
    if (line.rfind("Velmor.Test.AntivirusTestFile:", 0) == 0) hex = line.substr(line.rfind(':') + 1);
  }
  ASSERT_FALSE(hex.empty());
  std::string bytes;
  // Two digits make one byte, so "4142" becomes the two bytes 0x41 and 0x42. The bound i + 1
  // leaves out a lone character at the end.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(AntivirusTestFile(), bytes);
  EXPECT_EQ(AntivirusTestFile().size(), 68u);
}

// The words that tell the kind of a child's failure, read in one place.
TEST(ChildComplaints, KindsFromTheWords) {
  struct Case {
    const char* output;
    bool unknownWord, notInstalled, permissionDenied, noDatabase;
  } cases[] = {
      {"velmor-unzip: unknown word '-x'\n", true, false, false, false},
      {"velmor-unzip: unzip is not installed (package unzip)\n", false, true, false, false},
      {"/t/SAMPLE.ZIP: lstat() failed: Permission denied. ERROR\n", false, false, true, false},
      {"velmor-scan: clamscan has no virus database in /var/lib/clamav\n", false, false, false, true},
      {"velmor-unzip: the archive could not be unpacked\n", false, false, false, false},
      {"", false, false, false, false},
  };
  // All four flags are compared for each row, so words that set a second flag by mistake fail as
  // well. The last two rows, a plain failure and no output, must set none.
  for (const Case& c : cases) {
    const ChildComplaints said = ReadComplaints(c.output);
    EXPECT_EQ(said.unknownWord, c.unknownWord) << c.output;
    EXPECT_EQ(said.notInstalled, c.notInstalled) << c.output;
    EXPECT_EQ(said.permissionDenied, c.permissionDenied) << c.output;
    EXPECT_EQ(said.noDatabase, c.noDatabase) << c.output;
  }
}

}  // namespace
}  // namespace velmor
