// velmor-scan's logic: the daemon's replies, its configuration file, the
// words, the target, and a session against a scripted daemon on a local
// socket (replies out of order, garbage, a connection closed early, silence).
#include "scan/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velmor::scan {
namespace {

namespace fs = std::filesystem;
using Kind = Reply::Kind;

TEST(ScanReply, ParsesEveryDocumentedShapeAndNothingElse) {
  struct Case {
    const char* line;
    // In a session a request number and ": " must come before the reply; outside one the line
    // starts with the subject and the id stays 0. "/t/A: OK" is therefore Ok with false and
    // Garbage with true.
    bool session;
    Kind kind;
    // A reply numbered 0 is Garbage, so 0 can stand for "no number". A number too large for 64
    // bits is refused as well, not wrapped into some other request's id.
    std::uint64_t id;
    // Filled for Ok and Found only. An Error leaves it empty even if its message begins with a
    // path, because a path and a message that both contain ": " cannot be told apart.
    const char* subject;
    // The signature for Found, the message without its ERROR for Error, and the whole line as
    // received for Garbage, so that a report can quote it.
    const char* text;
  };
  // A Found line is split at its last ": ", as a path may hold that too: "/t/A: B.TXT:
  // Velmor.Test.Marker.UNOFFICIAL FOUND" gives the subject "/t/A: B.TXT". The signature must be
  // one word, so an empty one or "two words" makes the line Garbage.
  const Case cases[] = {
      {"2: /t/A.TXT: OK", true, Kind::Ok, 2, "/t/A.TXT", ""},
      {"3: /t/A: B.TXT: Velmor.Test.Marker.UNOFFICIAL FOUND", true, Kind::Found, 3, "/t/A: B.TXT",
       "Velmor.Test.Marker.UNOFFICIAL"},
      {"4: fd[11]: Win.Test.EICAR_HDB-1(44d88612fea8a8f36de82e1278abb02f:68) FOUND", true, Kind::Found, 4, "fd[11]",
       "Win.Test.EICAR_HDB-1(44d88612fea8a8f36de82e1278abb02f:68)"},
      {"5: stream: Heuristics.Limits.Exceeded.MaxFileSize FOUND", true, Kind::Found, 5, "stream",
       "Heuristics.Limits.Exceeded.MaxFileSize"},
      {"6: /t/A: File path check failure: Permission denied. ERROR", true, Kind::Error, 6, "",
       "/t/A: File path check failure: Permission denied."},
      {"7: INSTREAM size limit exceeded. ERROR", true, Kind::Error, 7, "", "INSTREAM size limit exceeded."},
      {"1: PONG", true, Kind::Pong, 1, "", ""},
      {"PONG", false, Kind::Pong, 0, "", ""},
      {"/t/A: OK", false, Kind::Ok, 0, "/t/A", ""},
      // Garbage, never clean:
      {"/t/A: OK", true, Kind::Garbage, 0, "", "/t/A: OK"},  // no request number in a session
      {"0: /t/A: OK", true, Kind::Garbage, 0, "", "0: /t/A: OK"},
      {"x: /t/A: OK", true, Kind::Garbage, 0, "", "x: /t/A: OK"},
      {"2:/t/A: OK", true, Kind::Garbage, 0, "", "2:/t/A: OK"},
      {"2: /t/A: ok", true, Kind::Garbage, 0, "", "2: /t/A: ok"},
      {"2: /t/A: OK and more", true, Kind::Garbage, 0, "", "2: /t/A: OK and more"},
      {"2: /t/A:  FOUND", true, Kind::Garbage, 0, "", "2: /t/A:  FOUND"},
      {"2: /t/A: two words FOUND", true, Kind::Garbage, 0, "", "2: /t/A: two words FOUND"},
      {"2: OK", true, Kind::Garbage, 0, "", "2: OK"},
      {"2: ", true, Kind::Garbage, 0, "", "2: "},
      {"", false, Kind::Garbage, 0, "", ""},
      {"99999999999999999999999: /t/A: OK", true, Kind::Garbage, 0, "", "99999999999999999999999: /t/A: OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Reply r = ParseReply(c.line, c.session);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.subject, c.subject);
    EXPECT_EQ(r.text, c.text);
  }
}

TEST(ScanReply, CountsOnlyForWhatWasAsked) {
  struct Case {
    Method method;
    const char* subject;
    bool answers;
  };
  // A path must match the asked one exactly, down to a trailing slash. For a passed descriptor any
  // digits between the brackets will do, since AnswersFor is given no number to compare them with;
  // "fd[]" and "fd[1x]" fail on the digits.
  const Case cases[] = {
      {Method::Path, "/t/A.TXT", true},    {Method::Path, "/etc/passwd", false},
      {Method::Path, "stream", false},     {Method::Path, "/t/A.TXT/", false},
      {Method::Path, "", false},           {Method::Fildes, "fd[11]", true},
      {Method::Fildes, "fd[]", false},     {Method::Fildes, "fd[1x]", false},
      {Method::Fildes, "/t/A.TXT", false}, {Method::Fildes, "stream", false},
      {Method::Stream, "stream", true},    {Method::Stream, "/t/A.TXT", false},
      {Method::Stream, "fd[3]", false},    {Method::Stream, "stream2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.method)) + " " + c.subject);
    // The asked path is the same in every row, also for Fildes and Stream, whose subjects do not
    // repeat it.
    EXPECT_EQ(AnswersFor(c.method, "/t/A.TXT", c.subject), c.answers);
  }
}

TEST(ScanReply, TakesRepliesAtTheirTerminatorOnly) {
  // The length is given because the text holds NULs, at which a plain C string would end: 7 + 1 +
  // 9 + 1 + 5 = 23 bytes. The escapes need all three octal digits, or the request number after
  // them would be read as part of the escape.
  std::string buffer("1: PONG\0002: /a: OK\0003: /b", 23);
  std::string reply;
  ASSERT_TRUE(TakeReply(&buffer, &reply));
  EXPECT_EQ(reply, "1: PONG");
  ASSERT_TRUE(TakeReply(&buffer, &reply));
  EXPECT_EQ(reply, "2: /a: OK");
  // The last reply has no terminator yet. It must stay in the buffer untouched, so that bytes
  // received later can complete it.
  EXPECT_FALSE(TakeReply(&buffer, &reply));
  EXPECT_EQ(buffer, "3: /b");
}

TEST(ScanReply, FindsClamscansFindingLines) {
  std::string path, signature;
  // The path is cut at the last ": " here as well, so the one inside the file name stays in the
  // path.
  EXPECT_TRUE(ParseFoundLine("/t/a: b.txt: Velmor.Test.Marker.UNOFFICIAL FOUND", &path, &signature));
  EXPECT_EQ(path, "/t/a: b.txt");
  EXPECT_EQ(signature, "Velmor.Test.Marker.UNOFFICIAL");
  EXPECT_FALSE(ParseFoundLine("/t/a: OK", &path, &signature));
  EXPECT_FALSE(ParseFoundLine("Infected files: 1", &path, &signature));
  // Ends like a finding but has neither path nor signature, so it must not count as one.
  EXPECT_FALSE(ParseFoundLine(": FOUND", &path, &signature));
}

TEST(ScanConf, FirstValueCountsAndSizesParse) {
  const ClamdConf conf = ParseClamdConf(
      "# comment\n\nLocalSocket /run/clamav/clamd ctl \nMaxFileSize 2047M\nMaxFileSize 1M\r\n\tMaxFiles\t10000\n",
      "/etc/c.conf");
  // The blank inside the value belongs to the path; only the one at the end of the line is
  // dropped.
  EXPECT_EQ(conf.Get("LocalSocket").value_or("-"), "/run/clamav/clamd ctl");
  // The later "MaxFileSize 1M" does not replace the first value.
  EXPECT_EQ(conf.Get("MaxFileSize").value_or("-"), "2047M");
  // This line begins with a tab and has another between name and value; both count as blanks.
  EXPECT_EQ(conf.Get("MaxFiles").value_or("-"), "10000");
  EXPECT_FALSE(conf.Get("MaxScanSize"));
  Endpoint e;
  std::string error;
  ASSERT_TRUE(EndpointOf(conf, &e, &error));
  EXPECT_TRUE(e.local);
  EXPECT_EQ(e.socketPath, "/run/clamav/clamd ctl");

  const ClamdConf tcp = ParseClamdConf("TCPSocket 3310\n", "t");
  ASSERT_TRUE(EndpointOf(tcp, &e, &error));
  EXPECT_FALSE(e.local);
  // The file sets only the port, so the address falls back to the loopback one.
  EXPECT_EQ(e.host, "127.0.0.1");
  EXPECT_EQ(e.port, "3310");
  // An address without a port names no endpoint. The error begins with the name handed to
  // ParseClamdConf, here "none".
  EXPECT_FALSE(EndpointOf(ParseClamdConf("TCPAddr 10.0.0.1\n", "none"), &e, &error));
  EXPECT_NE(error.find("none names no LocalSocket and no TCPSocket"), std::string::npos) << error;

  // M multiplies by 2^20 and k by 2^10, so 64k is 65536; a bare number is bytes. The value_or(0)
  // turns a failed parse into a mismatch instead of reading an empty optional.
  EXPECT_EQ(ConfBytes("2047M").value_or(0), 2047ull << 20);
  EXPECT_EQ(ConfBytes("64k").value_or(0), 65536u);
  EXPECT_EQ(ConfBytes("100").value_or(0), 100u);
  // Nothing is guessed from a bad size: a unit alone, a G, a sign, an inner blank or a number that
  // overflows all give no value, which a caller can tell from a size of 0.
  for (const char* bad : {"", "M", "1G", "-1", "1 M", "99999999999999999999M"}) {
    EXPECT_FALSE(ConfBytes(bad)) << bad;
  }
  EXPECT_EQ(ConfBool("yes"), std::optional<bool>(true));
  EXPECT_EQ(ConfBool("false"), std::optional<bool>(false));
  EXPECT_FALSE(ConfBool("maybe"));
}

TEST(ScanConf, FindsTheConfigurationOnADaemonsCommandLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ConfigOfCommandLine(V{"clamd"}), kDefaultClamdConf);
  EXPECT_EQ(ConfigOfCommandLine(V{"clamd", "--foreground", "-c", "/a.conf"}), "/a.conf");
  EXPECT_EQ(ConfigOfCommandLine(V{"clamd", "-c/b.conf"}), "/b.conf");
  EXPECT_EQ(ConfigOfCommandLine(V{"clamd", "--config-file=/c.conf"}), "/c.conf");
  // The option's value may be the next word, follow -c directly or come after "=". A relative name
  // is returned as it was written, not resolved.
  EXPECT_EQ(ConfigOfCommandLine(V{"clamd", "--config-file", "d.conf"}), "d.conf");
}

TEST(ScanWords, SortsTheWordsOfVirpara) {
  Words w;
  std::string error;
  ASSERT_TRUE(ParseWords({"--fdpass", "--config-file=/c", "-i", "--no-summary", "-v", "/t/*.*"}, &w, &error));
  EXPECT_EQ(w.route, Route::Auto);
  EXPECT_TRUE(w.fdpass && w.infected && w.noSummary && w.verbose && w.configGiven);
  EXPECT_EQ(w.configFile, "/c");
  EXPECT_EQ(w.target, "/t/*.*");
  EXPECT_TRUE(w.foreign.empty());
  // Only words meant for clamscan are passed on. --fdpass, -v and --config-file set fields of
  // Words and are left out here.
  EXPECT_EQ(w.clamscanWords, (std::vector<std::string>{"-i", "--no-summary"}));

  Words c;
  ASSERT_TRUE(ParseWords({"--check", "--no-clamd", "--database=/db"}, &c, &error));
  EXPECT_TRUE(c.check);
  EXPECT_EQ(c.route, Route::Clamscan);
  // A word the parser does not know is kept in foreign, not refused, so ParseWords still succeeds.
  EXPECT_EQ(c.foreign, (std::vector<std::string>{"--database=/db"}));
  EXPECT_EQ(c.target, "");
  Words u;
  ASSERT_TRUE(ParseWords({"--check", "--unpack-words=-q --max-bytes=5", "--unpack-words="}, &u, &error));
  // Each --unpack-words makes one entry, not split at its blanks, and an empty one is kept.
  // UnpackLimitsOf reads one entry as one adapter, so a dropped empty entry would hide an adapter
  // that runs with the default limits.
  EXPECT_EQ(u.unpackWords, (std::vector<std::string>{"-q --max-bytes=5", ""}));
  EXPECT_TRUE(u.foreign.empty());

  // Besides an empty command line these are a target together with --check or --version, a timeout
  // of 0, an empty scanner name, and --unpack-words without --check.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{},
                                                                                   {"--clamd", "--check", "/t/*.*"},
                                                                                   {"--timeout=0", "/t/*"},
                                                                                   {"--scanner=", "/t/*"},
                                                                                   {"--version", "/t/*"},
                                                                                   {"--unpack-words=-q", "/t/*"}}) {
    Words b;
    EXPECT_FALSE(ParseWords(bad, &b, &error)) << (bad.empty() ? "" : bad[0]);
  }
  Words h;
  ASSERT_TRUE(ParseWords({"--clamd", "--help", "/t/*"}, &h, &error));
  EXPECT_TRUE(h.help);
}

// The daemon's limits are judged by the largest limits of the unpack
// adapters in use; an adapter that sets none lets in the defaults.
TEST(ScanConf, TheDaemonsLimitsFollowTheUnpackAdapters) {
  using V = std::vector<std::string>;
  EXPECT_EQ(UnpackLimitsOf(V{}).bytes, kUnpackLimitBytes);
  // The first adapter sets a byte limit but the second sets only files, so the second lets in the
  // default number of bytes, and that is the larger of the two.
  EXPECT_EQ(UnpackLimitsOf(V{"-q --max-bytes=100 --max-bytes=5000000", "--max-files=20 -q"}).bytes, kUnpackLimitBytes);
  // Both adapters set bytes, 300 MiB and 1 MiB, so the larger counts and the default plays no
  // part. Only the first sets files, so there the second brings in the default.
  const UnpackLimits small = UnpackLimitsOf(V{"-q --max-bytes=314572800 --max-files=500", "--max-bytes=1048576"});
  EXPECT_EQ(small.bytes, 314572800u);
  EXPECT_EQ(small.files, kUnpackLimitFiles);
  // A limit that is no number counts as not set and falls back to the default, while the readable
  // one beside it still holds.
  const UnpackLimits bad = UnpackLimitsOf(V{"--max-bytes=lots --max-files=20000"});
  EXPECT_EQ(bad.bytes, kUnpackLimitBytes);
  EXPECT_EQ(bad.files, 20000u);

  const ClamdConf good = ParseClamdConf(
      "AlertExceedsMax yes\nAlertEncryptedArchive yes\nMaxFileSize 300M\nMaxScanSize 300M\nMaxFiles 10000\n"
      "PCREMaxFileSize 300M\nStreamMaxLength 300M\nMaxScanTime 0\n",
      "/c.conf");
  // A setting equal to the limit is enough: 300M against exactly 300 MiB raises no problem.
  EXPECT_EQ(ClamdSettingProblems(good, UnpackLimits{300ull << 20, 10000}), V{});
  // One byte more than 300 MiB is 314572801 bytes. The settings are asked for in whole megabytes,
  // rounded up, so each needs 301M; rounding down would ask for the 300M that is already there and
  // too small.
  EXPECT_EQ(ClamdSettingProblems(good, UnpackLimits{(300ull << 20) + 1, 10001}),
            (V{"/c.conf: MaxFileSize is \"300M\", needs at least 301M (2047M is ClamAV's ceiling): the unpack adapters "
               "let files of up to 314572801 bytes into TESTDIR",
               "/c.conf: MaxScanSize is \"300M\", needs at least 301M (4095M is ClamAV's ceiling): the unpack adapters "
               "let files of up to 314572801 bytes into TESTDIR",
               "/c.conf: MaxFiles is \"10000\", needs at least 10001: an archive in an upload may hold as many files "
               "as an upload",
               "/c.conf: PCREMaxFileSize is \"300M\", needs at least 301M (2047M is ClamAV's ceiling): larger files "
               "would skip the regular-expression signatures",
               "/c.conf: StreamMaxLength is \"300M\", needs at least 301M (2047M is ClamAV's ceiling): a longer file "
               "cannot be streamed to clamd"}));
  // The default: 1 GiB, as README shows it.
  const V problems = ClamdSettingProblems(ParseClamdConf("MaxFileSize 25M\n", "/etc/clamav/clamd.conf"), {});
  ASSERT_FALSE(problems.empty());
  // Two problems come before this one, for settings that the good configuration makes and this one
  // leaves out. Empty limits stand for the defaults, so 1 GiB is asked for as 1024M.
  EXPECT_EQ(problems[2],
            "/etc/clamav/clamd.conf: MaxFileSize is \"25M\", needs at least 1024M (2047M is ClamAV's ceiling): the "
            "unpack adapters let files of up to 1 GiB into TESTDIR");
  // A limit past ClamAV's ceiling cannot be met by any setting.
  const V past = ClamdSettingProblems(good, UnpackLimits{3ull << 30, 10000});
  ASSERT_FALSE(past.empty());
  // 3 GiB is 3072M, above the 2047M that MaxFileSize can reach. Raising the setting cannot help,
  // so the message points to the unpackers' --max-bytes instead.
  EXPECT_EQ(
      past[0],
      "/c.conf: MaxFileSize is \"300M\", needs at least 3072M, more than ClamAV's ceiling of 2047M (lower "
      "--max-bytes of the unpackers to 2047M or less): the unpack adapters let files of up to 3 GiB into TESTDIR");
}

TEST(ScanWords, ClamscanGetsItsFolderAndTheAlertsFirstAndTheLimitsLast) {
  // The caller's words go in the middle, in their own order. Their --max-filesize=1M is therefore
  // followed by the helper's 2047M, while their --tempdir comes after the helper's own. Moving
  // either group changes which of two equal options stands last.
  EXPECT_EQ(ClamscanArgs("clamscan", "/tmp/s", {"--max-filesize=1M", "-i", "--tempdir=/var/tmp"}),
            (std::vector<std::string>{"clamscan", "--tempdir=/tmp/s", "--alert-exceeds-max=yes",
                                      "--alert-encrypted-archive=yes", "--max-filesize=1M", "-i", "--tempdir=/var/tmp",
                                      "--max-filesize=2047M", "--max-scansize=4095M", "--max-files=10000",
                                      "--pcre-max-filesize=2047M"}));
}

// clamscan runs in the helper's fence, reaching the databases its words
// name in every form clamscan takes them.
TEST(ScanWords, TheFencedScannerReachesTheDatabasesItsWordsName) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> databases;
  } cases[] = {
      {{"-i"}, {kDefaultDatabase}},
      {{"--database=/db", "-i"}, {"/db"}},
      {{"--database", "/db", "-d", "/db2", "-d/db3"}, {"/db", "/db2", "/db3"}},
      {{"--database=rel/db"}, {"/work/rel/db"}},
      {{"-d"}, {kDefaultDatabase}},
  };
  // The value may follow "=", be the next word or be joined to -d, and naming several keeps them
  // all. A relative path is taken from the second argument, so rel/db becomes /work/rel/db. A -d
  // with nothing after it names no database, which leaves the default.
  for (const auto& c : cases) EXPECT_EQ(DatabasePaths(c.words, "/work"), c.databases) << c.words[0];
}

TEST(ScanWords, TheAntivirusTestFileIsTheStandardOne) {
  const std::string text = AntivirusTestFile();
  // The standard file is 68 bytes long. Only the length and both ends are compared, the last 5
  // bytes from offset 63, so the full string does not stand in this test.
  EXPECT_EQ(text.size(), 68u);
  EXPECT_EQ(text.substr(0, 3), "X5O");
  EXPECT_EQ(text.substr(63), "$H+H*");
}

// Gives each test a new directory of its own, removed with its contents afterwards, so tests that
// run at the same time do not meet.
class ScanDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string; afterwards
    // it holds the real path.
    std::string pattern = (fs::temp_directory_path() / "velmor-scan-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the test goes on.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  fs::path dir;
};

TEST_F(ScanDir, TheTargetIsEveryRegularFileDirectlyInTheDirectory) {
  Write("B.TXT", "bb");
  Write(".hidden", "");
  Write("with blank *.txt", "x");
  fs::create_directory(dir / "sub");
  Write("sub/NESTED.TXT", "");
  fs::create_symlink(dir / "B.TXT", dir / "link.dat");
  std::vector<Target> files;
  std::string error;
  // "*.*" is not matched as a shell would: .hidden is taken too. The subdirectory, the file in it
  // and the symbolic link are left out.
  ASSERT_TRUE(ExpandTarget((dir / "*.*").string(), &files, &error)) << error;
  std::vector<std::string> names;
  for (const Target& t : files) names.push_back(t.name);
  // The names come sorted by byte value, '.' before 'B' before 'w', whatever order the directory
  // lists them in. ScanSession relies on this for its request numbers.
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B.TXT", "with blank *.txt"}));
  EXPECT_EQ(files[1].path, (dir / "B.TXT").string());
  EXPECT_EQ(files[1].size, 2u);
  // The list still holds the three files from before; a size of 1 shows that each call starts it
  // afresh.
  ASSERT_TRUE(ExpandTarget((dir / "B.TXT").string(), &files, &error));
  EXPECT_EQ(files.size(), 1u);
  // A link named directly is no error, but it is not followed either: the call succeeds with an
  // empty list.
  ASSERT_TRUE(ExpandTarget((dir / "link.dat").string(), &files, &error));
  EXPECT_TRUE(files.empty());
  // Only a pattern for the whole directory is accepted. A narrower one is refused, as it would
  // leave files unscanned.
  EXPECT_FALSE(ExpandTarget((dir / "*.TXT").string(), &files, &error));
  EXPECT_FALSE(ExpandTarget((dir / "missing/*.*").string(), &files, &error));
  EXPECT_NE(error.find("no such directory"), std::string::npos);
}

// A daemon on a local socket that follows a script: each step waits until
// so many commands ('\0'-terminated) have come in all, then sends its text.
// Afterwards it closes, or with holdOpen stays silent until the client goes.
struct Step {
  size_t commands;
  std::string text;
};

// Serves a single connection on a thread of its own. The constructor binds and listens before it
// starts the thread, so a client can connect as soon as the object exists, even if accept has not
// been reached.
class ScriptedDaemon {
 public:
  ScriptedDaemon(const fs::path& dir, std::vector<Step> steps, bool holdOpen = false)
      : path_((dir / "d.sock").string()) {
    // An earlier daemon in the same directory leaves its socket file behind, and bind fails on a
    // name that exists.
    fs::remove(path_);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    // The steps are captured by copy, because the constructor's parameter is gone while the thread
    // still runs.
    thread_ = std::thread([this, steps, holdOpen] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      size_t seen = 0;
      char c;
      for (const Step& step : steps) {
        // The count runs on from step to step and is not reset: after a step at 2, one at 4 waits
        // for two more commands. If the client goes, recv stops returning 1 and the loop ends, so
        // the thread cannot hang here.
        while (seen < step.commands && recv(fd, &c, 1, 0) == 1) {
          if (c == '\0') ++seen;
        }
        // Without MSG_NOSIGNAL a client that has already gone would raise SIGPIPE and end the
        // whole test program.
        send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
      }
      while (holdOpen && recv(fd, &c, 1, 0) == 1) {
      }
      close(fd);
    });
  }
  // The shutdown wakes a thread still waiting in accept, when no client ever came. The listener is
  // closed only after the join, so its number cannot be reused while the thread may still use it.
  ~ScriptedDaemon() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  Endpoint Where() const { return Endpoint{true, path_, "", ""}; }

 private:
  std::string path_;
  int listener_ = -1;
  std::thread thread_;
};

// Ends each reply with the NUL that TakeReply waits for. A test that wants an unfinished reply
// passes the bare text instead.
std::string Z(std::initializer_list<std::string> replies) {
  std::string s;
  for (const std::string& r : replies) {
    s += r;
    s += '\0';
  }
  return s;
}

class ScanSession : public ScanDir {
 protected:
  void SetUp() override {
    // The base must run first: it makes the directory that Write puts the files into.
    ScanDir::SetUp();
    Write("A", "a");
    Write("B", "b");
    std::string error;
    // A sorts before B, and PING takes request number 1, so A is asked for as 2 and B as 3. The
    // scripted replies depend on these numbers.
    ASSERT_TRUE(ExpandTarget((dir / "*").string(), &files, &error));
    a = (dir / "A").string();
    b = (dir / "B").string();
  }
  // Runs a session of the two files against the daemon's replies to them,
  // sent once both SCAN commands are in (IDSESSION, PING, SCAN, SCAN).
  bool Scan(const std::string& replies, bool holdOpen, std::string* error) {
    // The daemon is declared before the connection and so destroyed after it. With holdOpen its
    // thread waits for the client to go, and the destructor joins that thread; in the other order
    // the join would wait for good.
    ScriptedDaemon daemon(dir, {{2, Z({"1: PONG"})}, {4, replies}}, holdOpen);
    SessionOptions options;
    // Keeps the silent case short, and is the "1 s" that its error message names.
    options.ioTimeoutMs = 1000;
    Connection connection;
    if (!OpenSession(daemon.Where(), options, &connection, error)) return false;
    return ScanFiles(&connection, options, files, &results, error);
  }
  std::vector<Target> files;
  std::vector<FileResult> results;
  std::string a, b;
};

TEST_F(ScanSession, RepliesComeInAnyOrder) {
  std::string error;
  ASSERT_TRUE(Scan(Z({"3: " + b + ": Bad.Sig FOUND", "2: " + a + ": OK"}), false, &error)) << error;
  ASSERT_EQ(results.size(), 2u);
  // Results follow the order of files, not of arrival: the reply for B came first but stands
  // second, matched by its number 3.
  EXPECT_EQ(results[0].reply.kind, Kind::Ok);
  EXPECT_EQ(results[1].reply.kind, Kind::Found);
  EXPECT_EQ(results[1].reply.text, "Bad.Sig");
}

TEST_F(ScanSession, GarbageAnEarlyCloseOrSilenceFailTheScan) {
  struct Case {
    std::string replies;
    bool holdOpen;
    const char* why;
  };
  // One bad reply fails the whole scan, even after a good one. "2: PONG" parses well but does not
  // answer a SCAN, 9 was never asked, and B's reply without its NUL is no reply yet when the
  // connection closes.
  const Case cases[] = {
      {Z({"2: " + a + ": OK"}), false, "closed the connection before it answered for 1 file"},
      {"", false, "closed the connection before it answered for 2 files"},
      {Z({"2: all is well"}), false, "answered something unexpected: '2: all is well'"},
      {Z({"9: /x: OK"}), false, "answered something unexpected"},
      {Z({"2: " + a + ": OK", "2: " + a + ": OK"}), false, "answered twice"},
      {Z({"2: PONG"}), false, "answered something unexpected"},
      {"3: " + b + ": OK", false, "closed the connection"},
      {Z({"2: " + a + ": OK"}), true, "did not answer within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string error;
    EXPECT_FALSE(Scan(c.replies, c.holdOpen, &error));
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST_F(ScanDir, OpeningASessionNeedsAPong) {
  std::string error;
  SessionOptions options;
  options.connectTimeoutMs = 1000;
  Connection none;
  // Nothing listens on this path, so connecting itself fails and the system's reason becomes part
  // of the message.
  EXPECT_FALSE(OpenSession(Endpoint{true, (dir / "nobody.sock").string(), "", ""}, options, &none, &error));
  EXPECT_NE(error.find("clamd does not answer on " + (dir / "nobody.sock").string() + ": No such file"),
            std::string::npos)
      << error;
  // A wrong word, a text of another protocol that never sends a NUL, and a close without a word:
  // none of them is a PONG, so each must fail the opening.
  for (const std::string& script : {Z({"1: PANG"}), std::string("HTTP/1.0 400 Bad Request\r\n\r\n"), std::string()}) {
    ScriptedDaemon daemon(dir, {{2, script}});
    Connection connection;
    EXPECT_FALSE(OpenSession(daemon.Where(), options, &connection, &error));
    EXPECT_NE(error.find("clamd does not answer on"), std::string::npos) << error;
  }
}

// A scan killed by VELMOR's time limit leaves its folder; the next scan
// removes it, but never one a running scan holds, one just made, or
// anything by a link.
TEST(ScanTempFolders, WhatAKilledScanLeftGoesWithTheNext) {
  char pattern[] = "/tmp/velmor-scan-test.XXXXXX";
  const std::string tmp = mkdtemp(pattern);
  const time_t now = time(nullptr);
  // The age is set last, because creating sub inside the folder renews the folder's modification
  // time.
  const auto folder = [&](const std::string& name, time_t age) {
    fs::create_directories(tmp + "/" + name + "/sub");
    std::ofstream(tmp + "/" + name + "/sub/F") << "x";
    const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(tmp + "/" + name, when);
  };
  folder("velmor-scan.LEFT01", 3600);
  folder("velmor-scan.HELD01", 3600);
  folder("velmor-scan.YOUNG1", 0);
  // Old enough to go, but its ending is not the six characters that mkdtemp puts there, so it is
  // not taken for a scan's folder.
  folder("velmor-scan.long-name", 3600);
  folder("outside", 3600);
  fs::create_directory_symlink(tmp + "/outside", tmp + "/velmor-scan.LINK01");
  // A flock belongs to the open file description, not to the process, so this lock holds off
  // another open of the folder even from the same process. It has to stay open until
  // RemoveLeftScanFolders has returned, as closing it drops the lock.
  const int held = open((tmp + "/velmor-scan.HELD01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RemoveLeftScanFolders(tmp, now);
  close(held);
  EXPECT_FALSE(fs::exists(tmp + "/velmor-scan.LEFT01"));
  EXPECT_TRUE(fs::exists(tmp + "/velmor-scan.HELD01/sub/F"));
  EXPECT_TRUE(fs::exists(tmp + "/velmor-scan.YOUNG1/sub/F"));
  EXPECT_TRUE(fs::exists(tmp + "/velmor-scan.long-name/sub/F"));
  EXPECT_TRUE(fs::is_symlink(tmp + "/velmor-scan.LINK01"));
  EXPECT_TRUE(fs::exists(tmp + "/outside/sub/F"));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace velmor::scan
