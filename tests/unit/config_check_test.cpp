/*
 * Exercises the configuration check, the command-line words that select it and the splitting of an
 * upload path, with a FakeHost standing in for the file system and child programs. The check tests
 * build a World that satisfies the good configuration, let Config write its text into the host,
 * damage something and call Check. Check returns the status, and the report is read from host.out.
 * Output collects in the host, so table rows that run the check or RunFrame get a host of their
 * own. The RunFrame tests use a bare FakeHost and look at standard output and standard error
 * separately.
 */
#include "run/config_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/settings.h"
#include "fake_host.h"
#include "run/frame.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

// A configuration with nothing wrong, one setting per line (line numbers
// below count from its first line).
const char* const kGoodLines[] = {
    "VERSION 1.00",           // 1
    "TESTDIR /t",             // 2
    "BADDIR /b",              // 3
    "MISCPATH /m",            // 4
    "ARCHIVERPATH /arc",      // 5
    "VIRPRG /arc/scan",       // 6
    "UNZIPPRG unzip",         // 7
    "ZIPPRG zipc",            // 8
    "BANNER </m/banner.txt",  // 9
    "EXTENSIONGROUP A",       // 10
    "ZIP",                    // 11
    "END",                    // 12
};

// Leaves directory and writable at their PathInfo defaults. Passing false gives a file that is
// present but cannot be run, so a finding must say "is not executable" rather than "is not found".
PathInfo Program(bool executable = true) {
  PathInfo p;
  p.exists = p.regular = p.readable = true;
  p.executable = executable;
  return p;
}

// A world in which the good configuration works.
struct World {
  FakeHost host;
  World() {
    for (const char* d : {"/t", "/b", "/m", "/arc"}) host.AddDir(d);
    // UNZIPPRG and ZIPPRG hold bare names, which are looked up under ARCHIVERPATH: "unzip" becomes
    // /arc/unzip. VIRPRG already carries its full path.
    for (const char* p : {"/arc/scan", "/arc/unzip", "/arc/zipc"}) host.pathInfo[p] = Program();
    // The "<" in the BANNER setting makes the rest a file name, so the file needs contents here;
    // otherwise the good configuration would itself report an unreadable banner.
    host.fileBytes["/m/banner.txt"] = "hello\n";
  }
  // The good configuration with line N (from 1) replaced by TEXT (empty
  // TEXT: removed), and MORE appended.
  void Config(int n = 0, const std::string& text = "", const std::string& more = "") {
    // The text is rebuilt from nothing, so direct edits to host.config have to come after this
    // call or they are lost.
    host.config.clear();
    for (int i = 0; i < static_cast<int>(std::size(kGoodLines)); ++i) {
      if (i + 1 != n) {
        host.config += std::string(kGoodLines[i]) + "\n";
      } else if (!text.empty()) {
        host.config += text + "\n";
      }
    }
    host.config += more;
  }
  // The settings alone (--no-run): the trial of the programs has tests of its own.
  int Check(const std::string& file = "") {
    CheckOptions options;
    options.file = file;
    // This does not silence the shipped adapters: they are still asked with --check, which the
    // helper tests below depend on.
    options.tryPrograms = false;
    return CheckConfiguration(host, PathStyle::Posix(), options);
  }
};

TEST(CheckConfiguration, AWorkingConfigurationGivesOnlyTheSummary) {
  World w;
  w.Config();
  EXPECT_EQ(w.Check(), 0);
  // The whole output is compared, not searched, so one stray warning on the good configuration
  // fails here.
  EXPECT_EQ(w.host.out, "VELMOR.CFG: 0 errors, 0 warnings\n");
  // Nothing of a run: no log, no verdict file, no child started.
  EXPECT_TRUE(w.host.log.empty());
  EXPECT_TRUE(w.host.created.empty());
  EXPECT_TRUE(w.host.programs.empty());
  EXPECT_TRUE(w.host.commands.empty());
}

// With the upload directory named, the call a BBS makes for an upload there
// is shown, written for a shell, from the configuration's directory.
TEST(CheckConfiguration, ShowsTheCallForTheUploadDirectory) {
  World w;
  w.Config();
  w.host.AddDir("/up");
  CheckOptions options;
  options.tryPrograms = false;
  options.uploadDir = "/up";
  EXPECT_EQ(CheckConfiguration(w.host, PathStyle::Posix(), options), 0);
  // The expected text is built with ExampleCall itself, so this pins where the line appears and
  // which start directory is used; the exact wording is pinned by the table below.
  EXPECT_EQ(w.host.out, "VELMOR.CFG: " + ExampleCall("/up", w.host.CurrentDirectory(), PathStyle::Posix()) +
                            "\nVELMOR.CFG: 0 errors, 0 warnings\n");
  // The directory gets a final slash only if it lacks one, and an empty start directory drops the
  // cd. Quotes appear only where the shell needs them. For /bbs/my up's the quote closes before
  // the apostrophe, the apostrophe is escaped outside, and the quote opens again: '/bbs/my
  // up'\''s/'.
  const struct {
    const char* dir;
    const char* start;
    const char* call;
  } cases[] = {
      {"/srv/bbs/upload", "/srv/bbs/velmor", "cd /srv/bbs/velmor && velmor /srv/bbs/upload/ GAME .ZIP"},
      {"/srv/bbs/upload/", "", "velmor /srv/bbs/upload/ GAME .ZIP"},
      {"/bbs/my up's", "/my cfg", "cd '/my cfg' && velmor '/bbs/my up'\\''s/' GAME .ZIP"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        ExampleCall(c.dir, c.start, PathStyle::Posix()),
        std::string("a call for the upload GAME.ZIP there: ") + c.call + " (DIRECTORY ends in /, EXT starts with .)");
  }
}

struct Broken {
  const char* what;
  int line;             // the good line replaced (0: none)
  const char* text;     // its replacement ("" removes it)
  const char* more;     // appended lines
  // Holds the full text with file name and severity. Where no line can be blamed, as for a missing
  // VERSION, the number is left out: "VELMOR.CFG: error: ...".
  const char* finding;  // the line reported
  // Warnings alone leave 0, an error gives 1. VERSION=1.00 expects 1 although its finding is a
  // warning, because that line then sets no VERSION, which is an error of its own.
  int status;
};

TEST(CheckConfiguration, BrokenConfigurations) {
  // The OLDEST rows depend on DD.MM.YY being read by position. In 1.1.92 the fourth and fifth
  // characters are ".9", which gives month 0, and nothing is left where the year belongs, which
  // gives 1900. Two-digit years count from 1900, so 05 is 1905, while four digits are taken as
  // written.
  const Broken cases[] = {
      {"misspelt key", 0, "", "OLDST 01.01.92\n",
       "VELMOR.CFG:13: warning: unknown key OLDST is ignored (did you mean OLDEST?)", 0},
      {"key joined to its value", 1, "VERSION=1.00", "",
       "VELMOR.CFG:1: warning: unknown key VERSION=1.00: put a blank between VERSION and its value", 1},
      {"key given twice", 0, "", "TESTDIR /t\n",
       "VELMOR.CFG:13: warning: TESTDIR is given again (first on line 2): the last value counts", 0},
      {"key followed by a tab", 0, "", "OLDEST\t01.01.95\n",
       "VELMOR.CFG:13: warning: OLDEST has no value and keeps its earlier one (the value follows a blank, not a "
       "tab)",
       0},
      {"group never ended", 12, "", "",
       "VELMOR.CFG:10: warning: EXTENSIONGROUP A is never ended by END: every line after it was read as an "
       "extension (1 of them)",
       0},
      {"group letter in lower case", 10, "EXTENSIONGROUP a", "",
       "VELMOR.CFG:10: warning: EXTENSIONGROUP [a] opens no group: the letter is one of S A V E D U, upper case, "
       "alone; the lines up to END are read as settings",
       0},
      {"extension in two groups", 0, "", "EXTENSIONGROUP U\nZIP\nEND\n",
       "VELMOR.CFG:14: warning: .ZIP is in groups A (line 11), U (line 14): group A decides, the others never do", 0},
      {"later group wins by the search order", 0, "", "EXTENSIONGROUP V\nZIP\nEND\n",
       "VELMOR.CFG:14: warning: .ZIP is in groups A (line 11), V (line 14): group V decides, the others never do", 0},
      {"archive without an unpacker", 0, "", "EXTENSIONGROUP A\nRAR\nEND\n",
       "VELMOR.CFG:14: warning: .RAR is in the archive group, but no unpacker is configured for it: every such "
       "upload is rejected",
       0},
      {"OLDEST without leading zeros", 0, "", "OLDEST 1.1.92\n",
       "VELMOR.CFG:13: warning: OLDEST 1.1.92 makes no upload ever too old (read at fixed places as month 0 of year "
       "1900; write DD.MM.YY, such as 01.01.92)",
       0},
      {"OLDEST with a two-digit year of this century", 0, "", "OLDEST 01.01.05\n",
       "VELMOR.CFG:13: warning: OLDEST 01.01.05 is 01.01.1905 and makes no upload ever too old; for the year 2005 "
       "write 01.01.2005",
       0},
      {"OLDEST past the last file date", 0, "", "OLDEST 01.01.2200\n",
       "VELMOR.CFG:13: warning: OLDEST 01.01.2200 makes every upload too old (read as month 1 of year 2200)", 0},
      {"OLDEST with a four-digit year before 1980", 0, "", "OLDEST 01.01.1975\n",
       "VELMOR.CFG:13: warning: OLDEST 01.01.1975 makes no upload ever too old (read at fixed places as month 1 of "
       "year 1975; write DD.MM.YY, such as 01.01.92)",
       0},
      {"time limit that is no number of seconds", 0, "", "TIMELIMIT 5 minutes\n",
       "VELMOR.CFG:13: warning: TIMELIMIT 5 minutes is no number of seconds from 1 to 86400: runs use 300", 0},
      {"wrong version", 1, "VERSION 1.0", "",
       "VELMOR.CFG:1: error: VERSION is [1.0], not [1.00]: every run stops with \"Wrong version of CFG-File\"", 1},
      {"version with a trailing blank", 1, "VERSION 1.00 ", "",
       "VELMOR.CFG:1: error: VERSION is [1.00 ], not [1.00]: every run stops with \"Wrong version of CFG-File\"", 1},
      {"no version", 1, "", "",
       "VELMOR.CFG: error: no VERSION line: every run stops with \"Wrong version of CFG-File\" (write VERSION 1.00)",
       1},
      {"missing TESTDIR", 2, "TESTDIR /nowhere", "", "VELMOR.CFG:2: error: TESTDIR /nowhere does not exist", 1},
      {"TESTDIR the start directory", 2, "TESTDIR /start", "",
       "VELMOR.CFG:2: error: TESTDIR is the start directory: a run unpacks and deletes nothing there, and every "
       "upload is rejected",
       1},
      {"TESTDIR the same as BADDIR", 2, "TESTDIR /b/", "",
       "VELMOR.CFG:2: error: TESTDIR is the same directory as BADDIR: a run unpacks and deletes nothing there, and "
       "every upload is rejected",
       1},
      {"BADDIR a file", 3, "BADDIR /m/banner.txt", "", "VELMOR.CFG:3: error: BADDIR /m/banner.txt is not a directory",
       1},
      {"missing unpacker", 7, "UNZIPPRG unzipp", "",
       "VELMOR.CFG:7: error: UNZIPPRG: unpacker for .ZIP /arc/unzipp is not found", 1},
      {"unpacker left at its default", 7, "", "",
       "VELMOR.CFG: error: UNZIPPRG (not set, so its default [UNZIP.EXE] counts): unpacker for .ZIP /arc/UNZIP.EXE is "
       "not found",
       1},
      {"missing ZIP comment program", 8, "ZIPPRG zip-commentt", "",
       "VELMOR.CFG:8: error: ZIPPRG: ZIP comment program /arc/zip-commentt is not found", 1},
      {"unreadable banner", 9, "BANNER </m/nobanner.txt", "",
       "VELMOR.CFG:9: error: BANNER: the banner file /m/nobanner.txt cannot be read", 1},
      {"relative banner", 9, "BANNER <banner.txt", "",
       "VELMOR.CFG:9: error: BANNER: the banner file /t/banner.txt cannot be read (a relative name is read in "
       "TESTDIR)",
       1},
  };
  for (const Broken& c : cases) {
    World w;
    w.Config(c.line, c.text, c.more);
    EXPECT_EQ(w.Check(), c.status) << c.what << "\n" << w.host.out;
    // The finding is searched for because one fault can bring others: a refused group header
    // leaves ZIP and END to be read as settings. The added newline makes the message end where
    // expected, so extra text after it fails.
    EXPECT_NE(w.host.out.find(std::string(c.finding) + "\n"), std::string::npos) << c.what << "\n" << w.host.out;
  }
}

TEST(CheckConfiguration, FileSystemFindings) {
  struct Case {
    const char* what;
    // Runs on the finished World after Config, so the change it makes is the only difference from
    // a configuration that passes.
    std::function<void(FakeHost&)> breakIt;
    const char* finding;
  };
  const Case cases[] = {
      {"MISCPATH not writable",
       [](FakeHost& h) {
         PathInfo p;
         // Everything but writable is set, so the directory passes as present and the finding can
         // only be about writing.
         p.exists = p.directory = p.readable = p.executable = true;
         h.pathInfo["/m"] = p;
       },
       "VELMOR.CFG:4: error: MISCPATH /m/ is not writable"},
      {"scanner not executable", [](FakeHost& h) { h.pathInfo["/arc/scan"] = Program(false); },
       "VELMOR.CFG:6: error: VIRPRG: virus scanner /arc/scan is not executable"},
      {"log cannot be written",
       [](FakeHost& h) {
         PathInfo p;
         // The log is looked for in the start directory, /start. Here it exists as a readable file
         // that lacks write permission.
         p.exists = p.regular = p.readable = true;
         h.pathInfo["/start/velmor.log"] = p;
       },
       "VELMOR.CFG: error: the log /start/velmor.log cannot be written: every run would end with status 255"},
      {"log a link to a writable file",
       [](FakeHost& h) {
         PathInfo p;
         // Writable is set on purpose: the permission alone would pass, so the error has to come
         // from the entry in links.
         p.exists = p.regular = p.readable = p.writable = true;
         h.pathInfo["/start/velmor.log"] = p;
         h.links.insert("/start/velmor.log");
       },
       "VELMOR.CFG: error: the log /start/velmor.log is a link, never written through: every run would end with "
       "status 255"},
  };
  for (const Case& c : cases) {
    World w;
    w.Config();
    c.breakIt(w.host);
    EXPECT_EQ(w.Check(), 1) << c.what;
    EXPECT_NE(w.host.out.find(std::string(c.finding) + "\n"), std::string::npos) << c.what << "\n" << w.host.out;
  }
}

// A shipped adapter is asked what it misses; its lines are the findings.
// velmor-scan also gets the words of the unpack adapters in use, whose
// limits the daemon's must allow.
TEST(CheckConfiguration, ShippedHelpersAreAskedWithCheck) {
  World w;
  w.Config(6, "VIRPRG /arc/velmor-scan", "VIRPARA --clamd  --fdpass\nUNZIPPARA -q --max-bytes=5000\n");
  // Config replaces just one line, already used for VIRPRG, so the unpacker is changed in the
  // finished text. 14 is the length of "UNZIPPRG unzip": 8 for the key, 1 blank, 5 for the name.
  w.host.config.replace(w.host.config.find("UNZIPPRG unzip"), 14, "UNZIPPRG velmor-unzip");
  w.host.pathInfo["/arc/velmor-unzip"] = Program();
  w.host.pathInfo["/arc/velmor-scan"] = Program();
  std::vector<std::vector<std::string>> asked;
  w.host.onCollect = [&](const std::string& path, const std::vector<std::string>& argv, std::string* output) {
    asked.push_back(argv);
    if (path == "/arc/velmor-unzip") {
      *output = "velmor-unzip: unzip is not installed\n";
      // The printed line becomes the finding, and the status adds no second one: the summary below
      // counts exactly 1 error.
      return 2;
    }
    return 0;
  };
  EXPECT_EQ(w.Check(), 1);
  // The unpacker is asked before the scanner, although VIRPRG stands on the earlier line. The
  // double blank in VIRPARA yields no empty word, whereas the UNZIPPARA words travel as a single
  // argument with their blank kept.
  EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{
                       {"velmor-unzip", "--check"},
                       {"velmor-scan", "--check", "--clamd", "--fdpass", "--unpack-words=-q --max-bytes=5000"}}));
  EXPECT_EQ(w.host.out,
            "VELMOR.CFG:7: error: UNZIPPRG: velmor-unzip: unzip is not installed\n"
            "VELMOR.CFG: 1 error, 0 warnings\n");
}

TEST(CheckConfiguration, SilentHelperFailureStillCounts) {
  World w;
  w.Config(6, "VIRPRG /arc/velmor-scan");
  w.host.pathInfo["/arc/velmor-scan"] = Program();
  // Fails without writing to the output, so there is no line to pass on and the finding has to
  // name the status instead.
  w.host.onCollect = [](const std::string&, const std::vector<std::string>&, std::string*) { return 2; };
  EXPECT_EQ(w.Check(), 1);
  EXPECT_NE(w.host.out.find("VELMOR.CFG:6: error: VIRPRG: velmor-scan --check ended with status 2\n"),
            std::string::npos)
      << w.host.out;
}

// Programs that no upload can reach are not looked for.
TEST(CheckConfiguration, OnlyWhatUploadsReachIsChecked) {
  World w;
  // ZIP is a picture here: never unpacked, but commented when accepted.
  w.Config(10, "EXTENSIONGROUP V", "UNZIPPRG nothing-here\n");
  // Only the status is compared, because the second UNZIPPRG draws a warning for being given
  // again. Were the missing program looked for, the status would be 1.
  EXPECT_EQ(w.Check(), 0) << w.host.out;
  World u;
  // In group U the ZIP comment program is not needed either, so its missing file goes unreported.
  u.Config(10, "EXTENSIONGROUP U", "ZIPPRG nothing-here\n");
  EXPECT_EQ(u.Check(), 0) << u.host.out;
}

TEST(CheckConfiguration, MissingFileAndOtherFile) {
  World w;
  w.host.haveConfig = false;
  EXPECT_EQ(w.Check(), 1);
  EXPECT_EQ(w.host.out,
            "VELMOR.CFG: error: cannot be opened: every run stops with \"Unable to open Config File\"\n"
            "VELMOR.CFG: 1 error, 0 warnings\n");

  // Another file: read by its name, its directory taken as the start
  // directory, where the log is looked for.
  World o;
  o.host.AddDir("/other");
  o.Config();
  // The same good text is stored under another name, and haveConfig is then switched off, so a
  // check that still opened VELMOR.CFG would fail.
  o.host.fileBytes["/other/new.cfg"] = o.host.config;
  o.host.haveConfig = false;
  EXPECT_EQ(o.Check("/other/new.cfg"), 0) << o.host.out;
  EXPECT_EQ(o.host.out, "/other/new.cfg: 0 errors, 0 warnings\n");
  EXPECT_EQ(o.host.cwd, "/other");
}

TEST(CheckConfiguration, LineNumbersCountFileLines) {
  // CR LF line ends, a line longer than one 255-byte piece, a comment.
  World w;
  w.host.config = "VERSION 1.00\r\n; " + std::string(300, 'x') + "\r\nTESDIR /t\r\n";
  // The status is ignored: this short text lacks most settings and may bring other findings, and
  // only the line number matters here.
  w.Check();
  EXPECT_NE(w.host.out.find("VELMOR.CFG:3: warning: unknown key TESDIR is ignored (did you mean TESTDIR?)\n"),
            std::string::npos)
      << w.host.out;
}

// The upload directory as --upload-dir=DIR or as the next word; a blank
// inside it is part of it.
TEST(ParseCheckArguments, Table) {
  // An upload directory that is absent or empty is refused in both spellings, and so is a second
  // file name.
  const struct {
    std::vector<std::string> words;
    bool ok;
    const char* file;
    const char* uploadDir;
    bool tryPrograms;
  } cases[] = {
      {{}, true, "", "", true},
      {{"--upload-dir=/srv/my uploads"}, true, "", "/srv/my uploads", true},
      {{"--upload-dir", "/srv/my uploads", "--no-run"}, true, "", "/srv/my uploads", false},
      {{"other.cfg", "--upload-dir", "/up"}, true, "other.cfg", "/up", true},
      {{"--upload-dir"}, false, "", "", true},
      {{"--upload-dir", ""}, false, "", "", true},
      {{"--upload-dir="}, false, "", "", true},
      {{"a.cfg", "b.cfg"}, false, "a.cfg", "", true},
  };
  for (const auto& c : cases) {
    CheckOptions o;
    const std::string shown = ::testing::PrintToString(c.words);
    EXPECT_EQ(ParseCheckArguments(c.words, &o), c.ok) << shown;
    // After a refusal the options are not compared, so the file and uploadDir columns of those
    // rows carry no promise.
    if (!c.ok) continue;
    EXPECT_EQ(o.file, c.file) << shown;
    EXPECT_EQ(o.uploadDir, c.uploadDir) << shown;
    EXPECT_EQ(o.tryPrograms, c.tryPrograms) << shown;
  }
}

TEST(RunFrame, HelpAndVersion) {
  FakeHost host;
  host.haveConfig = false;  // neither reads the configuration
  EXPECT_EQ(RunFrame(host, {"--version"}), 0);
  EXPECT_EQ(host.out, "VELMOR 1.00\n");
  // Output is appended to, so the version text has to go before the help text can be compared as a
  // whole.
  host.out.clear();
  EXPECT_EQ(RunFrame(host, {"--help"}), 0);
  EXPECT_EQ(host.out, kUsageText);
  EXPECT_NE(host.out.find("man velmor"), std::string::npos);
}

// A first word starting with "--" used wrongly is a usage error, never a
// run: no configuration read, nothing on standard output.
TEST(RunFrame, WrongUseOfOptionsIsNoRun) {
  // The last row has the three words of an ordinary upload call, yet its first word starts with
  // "--" and is therefore taken as an option.
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"--check", "VELMOR.CFG", "x"}, "velmor: --check takes at most one FILE\n"},
      {{"--help", "x", ".y"}, "velmor: --help takes nothing after it\n"},
      {{"--version", "x"}, "velmor: --version takes nothing after it\n"},
      {{"--chek"}, "velmor: unknown option --chek\n"},
      {{"--up/", "FILE", ".ZIP"}, "velmor: unknown option --up/\n"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    EXPECT_EQ(RunFrame(host, c.args), 2) << c.why;
    EXPECT_EQ(host.out, "") << c.why;
    // Standard error is compared in full: the reason comes first, then the usage text, with
    // nothing between or after.
    EXPECT_EQ(host.err, std::string(c.why) + kUsageText);
    EXPECT_TRUE(host.events.empty()) << c.why;
  }
}

// Standard output stays what it always was; standard error says where.
TEST(RunFrame, MissingConfigurationNamesTheFolder) {
  FakeHost host;
  host.haveConfig = false;
  // Three words that do not start with "--" ask for a real run, which ends with status 1 when
  // there is no configuration, not with the 2 of a usage error.
  EXPECT_EQ(RunFrame(host, {"/up/", "X", ".ZIP"}), 1);
  EXPECT_EQ(host.out, "Unable to open Config File\n");
  EXPECT_EQ(host.err, "velmor: no readable VELMOR.CFG (or velmor.cfg) in /start\n");
}

TEST(SplitUploadPath, Table) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  };
  // The cut falls after the last slash and then before the last dot behind it, so the dot in v1.2
  // is left alone and game.tar.gz splits into "game.tar" and ".gz". The extension keeps its dot,
  // and the three parts joined give the path again.
  const Case cases[] = {
      {"/bbs/up/GAME.ZIP", "/bbs/up/", "GAME", ".ZIP"},
      {"/bbs/v1.2/up/game.tar.gz", "/bbs/v1.2/up/", "game.tar", ".gz"},
      {"/bbs/v1.2/up/README", "/bbs/v1.2/up/", "README", ""},
      {"/bbs/my up/a file.txt", "/bbs/my up/", "a file", ".txt"},
      {"/up/.profile", "/up/", "", ".profile"},
      {"/up/name.", "/up/", "name", "."},
      {"FILE.ZIP", "", "FILE", ".ZIP"},
  };
  for (const Case& c : cases) {
    UploadParts p;
    // Stops the test on failure, since the parts compared next would mean nothing.
    ASSERT_TRUE(SplitUploadPath(c.path, PathStyle::Posix(), &p)) << c.path;
    EXPECT_EQ(p.directory, c.directory) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.extension, c.extension) << c.path;
  }
  UploadParts p;
  // A path with nothing behind its last slash names no file and is refused, as is an empty one.
  EXPECT_FALSE(SplitUploadPath("/bbs/up/", PathStyle::Posix(), &p));
  EXPECT_FALSE(SplitUploadPath("", PathStyle::Posix(), &p));
}

}  // namespace
}  // namespace velmor
