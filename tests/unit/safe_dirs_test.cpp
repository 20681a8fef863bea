#include "checks/safe_dirs.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

TEST(SafeDirs, NormalisedPathTable) {
  struct Case {
    const char* path;
    const char* base;
    char sep;
    const char* normalised;
  } cases[] = {
      {"/srv//test/./x/../", "/start", '/', "/srv/test"},
      {"test dir/", "/start", '/', "/start/test dir"},
      {"../up", "/start/here", '/', "/start/up"},
      {"/..", "/start", '/', "/"},
      {"//", "/start", '/', "/"},
      {"/srv/../../..", "/start", '/', "/"},
      {"", "/start", '/', "/start"},
      {"C:\\WORK\\..\\", "C:\\START", '\\', "C:\\"},
      {"\\watcom\\.\\src", "C:\\START", '\\', "\\watcom\\src"},
      {"TEST", "C:\\START", '\\', "C:\\START\\TEST"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormalisedPath(c.path, c.base, PathStyle{c.sep, ""}), c.normalised) << c.path;
  }
}

// Start directory /srv/start, upload area /srv/up, and the other directories
// beside them; /srv/uplink and /rootlink are links to /srv/up and /.
struct Dirs {
  Dirs() {
    host.cwd = "/srv/start";
    for (const char* d : {"/", "/srv", "/srv/start", "/srv/up", "/srv/test", "/srv/bad", "/srv/misc", "/srv/bin"})
      host.AddDir(d);
    host.dirLinks["/srv/uplink"] = "/srv/up";
    host.dirLinks["/rootlink"] = "/";
    settings.TESTDIR = "/srv/test";
    settings.BADDIR = "/srv/bad";
    settings.MISCPATH = "/srv/misc/";
    settings.ARCHIVERPATH = "/srv/bin/";
  }
  FakeHost host;
  Settings settings = DefaultSettings();
};

TEST(SafeDirs, UnsafeTestDirTable) {
  struct Case {
    const char* testDir;
    const char* uploadDir;
    const char* reason;
  } cases[] = {
      {"/srv/test", "/srv/up", ""},
      {"/srv/start/../test", "/srv/up", ""},
      {"/srv/nowhere", "/srv/up", ""},  // not there: the run cannot enter it
      {"", "/srv/up", "TESTDIR is empty"},
      {"test", "/srv/up", "TESTDIR is not an absolute path"},
      {"./", "/srv/up", "TESTDIR is not an absolute path"},
      {"/", "/srv/up", "TESTDIR is the root directory"},
      {"/srv/..", "/srv/up", "TESTDIR is the root directory"},
      {"/rootlink", "/srv/up", "TESTDIR is the root directory"},
      {"/srv/up", "/srv/up", "TESTDIR is the upload directory"},
      {"/srv//up/.", "/srv/up/", "TESTDIR is the upload directory"},
      {"/srv/uplink", "/srv/up", "TESTDIR is the upload directory"},
      {"/srv/up", "../up", "TESTDIR is the upload directory"},  // relative: from the start directory
      {"/srv/up", "", ""},                                      // no upload to compare with
      {"/srv/bad", "/srv/up", "TESTDIR is the same directory as BADDIR"},
      {"/srv/misc", "/srv/up", "TESTDIR is the same directory as MISCPATH"},
      {"/srv/start", "/srv/up", "TESTDIR is the start directory"},
      {"/srv/start/", "", "TESTDIR is the start directory"},
      {"/srv/bin", "/srv/up", "TESTDIR is the same directory as ARCHIVERPATH"},
  };
  for (const Case& c : cases) {
    Dirs d;
    d.settings.TESTDIR = c.testDir;
    EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, c.uploadDir, "/srv/start"), c.reason) << c.testDir;
  }
}

// A TESTDIR above one of the other directories is refused too; the same
// directory keeps its own reason. Rows: what is set (B BADDIR, M MISCPATH,
// A ARCHIVERPATH, S start directory, U upload directory), where, the reason.
TEST(SafeDirs, TestDirAboveAnotherDirectoryTable) {
  struct Case {
    char which;
    const char* path;
    const char* reason;
  } cases[] = {
      {'U', "/srv/test/incoming", "TESTDIR holds the upload directory"},
      {'U', "/srv/test/a/b/", "TESTDIR holds the upload directory"},
      {'U', "../test/in", "TESTDIR holds the upload directory"},  // relative: from the start directory
      {'U', "/srv/testing", ""},                                  // a name that only begins alike
      {'B', "/srv/test/bad", "TESTDIR holds BADDIR"},
      {'M', "/srv/test/misc/", "TESTDIR holds MISCPATH"},
      {'A', "/srv//test/bin", "TESTDIR holds ARCHIVERPATH"},
      {'S', "/srv/test/start", "TESTDIR holds the start directory"},
      {'B', "/srv/test", "TESTDIR is the same directory as BADDIR"},
  };
  for (const Case& c : cases) {
    Dirs d;
    std::string upload = "/srv/up";
    std::string start = "/srv/start";
    switch (c.which) {
      case 'U':
        upload = c.path;
        break;
      case 'B':
        d.settings.BADDIR = c.path;
        break;
      case 'M':
        d.settings.MISCPATH = c.path;
        break;
      case 'A':
        d.settings.ARCHIVERPATH = c.path;
        break;
      case 'S':
        start = c.path;
        break;
    }
    EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, upload, start), c.reason) << c.which << " " << c.path;
  }
  Dirs d;
  d.settings.TESTDIR = "/srv";
  EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, "/srv/up", "/srv/start"), "TESTDIR holds the upload directory");
}

// The verdict files never go where uploads or their copies lie.
TEST(SafeDirs, UnsafeMiscPathTable) {
  struct Case {
    const char* miscPath;
    const char* uploadDir;
    const char* reason;
  } cases[] = {
      {"/srv/misc/", "/srv/up", ""},
      {"", "/srv/up", ""},  // the working directory, as ever
      {"/srv/up/", "/srv/up", "MISCPATH is the upload directory"},
      {"/srv/uplink", "/srv/up/", "MISCPATH is the upload directory"},
      {"../up", "/srv/up", "MISCPATH is the upload directory"},  // relative: from the start directory
      {"/srv/up", "", ""},                                       // no upload to compare with
      {"/srv//bad/.", "/srv/up", "MISCPATH is the same directory as BADDIR"},
  };
  for (const Case& c : cases) {
    Dirs d;
    d.settings.MISCPATH = c.miscPath;
    EXPECT_EQ(UnsafeMiscPathReason(d.host, d.settings, c.uploadDir, "/srv/start"), c.reason) << c.miscPath;
  }
}

// The kind of clash is told by a value, whatever its text says: --check
// decides on it.
TEST(SafeDirs, ClashKinds) {
  struct Case {
    const char* testDir;
    const char* miscPath;
    DirClash testDirClash;
    DirClash miscPathClash;
  } cases[] = {
      {"/srv/test", "/srv/misc/", DirClash::None, DirClash::None},
      {"/srv/up", "/srv/up/", DirClash::UploadDir, DirClash::UploadDir},
      {"/srv", "/srv/bad", DirClash::UploadDir, DirClash::BadDir},  // /srv holds the upload directory first
      {"/srv/bad", "/srv/misc/", DirClash::BadDir, DirClash::None},
      {"/srv/misc", "/srv/misc/", DirClash::MiscPath, DirClash::None},
      {"/srv/start", "/srv/misc/", DirClash::StartDir, DirClash::None},
      {"/srv/bin", "/srv/misc/", DirClash::ArchiverPath, DirClash::None},
      {"/", "/srv/misc/", DirClash::Root, DirClash::None},
      {"test", "/srv/misc/", DirClash::Unusable, DirClash::None},
      {"", "/srv/misc/", DirClash::Unusable, DirClash::None},
  };
  for (const Case& c : cases) {
    Dirs d;
    d.settings.TESTDIR = c.testDir;
    d.settings.MISCPATH = c.miscPath;
    const DirReason t = TestDirClash(d.host, d.settings, "/srv/up", "/srv/start");
    EXPECT_EQ(t.clash, c.testDirClash) << c.testDir << ": " << t.text;
    EXPECT_EQ(t.text.empty(), t.clash == DirClash::None) << c.testDir;
    const DirReason m = MiscPathClash(d.host, d.settings, "/srv/up", "/srv/start");
    EXPECT_EQ(m.clash, c.miscPathClash) << c.miscPath << ": " << m.text;
    EXPECT_EQ(m.text.empty(), m.clash == DirClash::None) << c.miscPath;
  }
}

// Settings given relative are taken from the start directory; without one,
// from the working directory.
TEST(SafeDirs, RelativeSettingsFromTheStartDirectory) {
  Dirs d;
  d.settings.BADDIR = "../test";
  EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, "/srv/up", "/srv/start"),
            "TESTDIR is the same directory as BADDIR");
  d.settings.BADDIR = "/srv/bad";
  d.settings.TESTDIR = "/srv/start";
  EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, "", ""), "TESTDIR is the start directory");
}

// Directories that do not exist are compared by their normalised paths.
TEST(SafeDirs, MissingDirectoriesComparedByPath) {
  Dirs d;
  d.settings.TESTDIR = "/srv/gone/x/..";
  d.settings.BADDIR = "/srv//gone/";
  EXPECT_EQ(UnsafeTestDirReason(d.host, d.settings, "/srv/up", "/srv/start"),
            "TESTDIR is the same directory as BADDIR");
}

// The design's own default TESTDIR is drive-relative on its home system and
// relative on a POSIX host: refused there.
TEST(SafeDirs, BackslashStyle) {
  FakeHost host('\\');
  host.cwd = "C:\\BBS";
  host.AddDir("C:\\BBS");
  Settings s = DefaultSettings();
  const PathStyle style = PathStyle::Backslash();
  EXPECT_EQ(UnsafeTestDirReason(host, s, "D:\\UP\\", "C:\\BBS", style), "");
  s.TESTDIR = "C:";
  EXPECT_EQ(UnsafeTestDirReason(host, s, "D:\\UP\\", "C:\\BBS", style), "TESTDIR is not an absolute path");
  s.TESTDIR = "D:\\UP";
  EXPECT_EQ(UnsafeTestDirReason(host, s, "D:\\UP\\", "C:\\BBS", style), "TESTDIR is the upload directory");
  s.TESTDIR = "C:\\";
  EXPECT_EQ(UnsafeTestDirReason(host, s, "D:\\UP\\", "C:\\BBS", style), "TESTDIR is the root directory");
  EXPECT_EQ(UnsafeTestDirReason(host, DefaultSettings(), "D:\\UP\\", "C:\\BBS", PathStyle::Posix()),
            "TESTDIR is not an absolute path");
}

}  // namespace
}  // namespace velmor
