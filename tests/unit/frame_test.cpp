/*
 * Pins what a run derives from its arguments and settings, and what it checks before any work
 * starts. The UploadIdentity tests call BuildUploadIdentity directly and compare paths, names and
 * the comment command. The RunFrame tests go through the entry point with a scripted host and read
 * its status, output and records, which shows the order of the first checks: configuration, then
 * arguments, then the rest.
 */
#include "run/frame.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;

TEST(UploadIdentity, FromThreeArguments) {
  Settings s = DefaultSettings();
  const UploadIdentity id = BuildUploadIdentity({"D:\\UP\\", "file", ".zip"}, s);
  // The path joins the arguments as they were given; only UploadExt and UploadName are put in
  // capitals.
  EXPECT_EQ(id.UploadPath, "D:\\UP\\file.zip");
  EXPECT_EQ(id.UploadExt, ".ZIP");
  EXPECT_EQ(id.UploadName, "FILE.ZIP");
  // MISCPATH and the file name are joined with nothing put between them, so a separator has to be
  // part of the setting already.
  EXPECT_EQ(id.BadReportPath, "F:MAXMISCFILE_BAD.BBS");
  EXPECT_EQ(id.OkReportPath, "F:MAXMISCFILE_OK.BBS");
  EXPECT_EQ(id.CommentCommand, "F:\\PACKER\\? \"D:\\UP\\file.zip\" ? ?");
}

TEST(UploadIdentity, ExtraArgumentsOnlyChangeThePath) {
  const UploadIdentity id = BuildUploadIdentity({"D:\\UP\\", "A", ".ZIP", "X"}, DefaultSettings());
  // The fourth argument lands at the end of the path, giving A.ZIPX, while extension and name
  // still come from the second and third alone.
  EXPECT_EQ(id.UploadPath, "D:\\UP\\A.ZIPX");
  EXPECT_EQ(id.UploadExt, ".ZIP");
  EXPECT_EQ(id.UploadName, "A.ZIP");
}

TEST(UploadIdentity, NothingIsCutAndQuotesAreDoubled) {
  Settings s = DefaultSettings();
  s.ARCHIVERPATH = "/usr/bin/";
  s.ZIPPRG = "zip";
  s.ZIPCOMM = "-z";
  s.BANNER = "<banner.txt";
  s.MISCPATH = "/bbs/" + std::string(100, 'm') + "/";
  // A quote inside the name is doubled in the command but stays single in UploadPath, which names
  // the file itself.
  const std::string longName = "my \"best\" " + std::string(150, 'n');
  const UploadIdentity id = BuildUploadIdentity({"/up/", longName, ".zip"}, s);
  EXPECT_EQ(id.UploadPath, "/up/" + longName + ".zip");
  EXPECT_EQ(id.CommentCommand, "/usr/bin/zip \"/up/my \"\"best\"\" " + std::string(150, 'n') + ".zip\" -z <banner.txt");
  EXPECT_EQ(id.OkReportPath, s.MISCPATH + "FILE_OK.BBS");
  // Letters beyond a to z keep their case.
  EXPECT_EQ(BuildUploadIdentity({"/up/", "\xe4x", ".z\xe4"}, s).UploadName, "\xe4X.Z\xe4");
}

TEST(UploadIdentity, LeadingDashCannotBecomeAnOption) {
  Settings s = DefaultSettings();
  s.ARCHIVERPATH = "/usr/bin/";
  s.ZIPPRG = "zip";
  // With an empty directory the path would begin with a dash and the packer could read it as an
  // option. The "./" in front names the same file; the rest of the command is as usual.
  EXPECT_EQ(BuildUploadIdentity({"", "-T", ".zip"}, s).CommentCommand, "/usr/bin/zip \"./-T.zip\" ? ?");
}

TEST(RunFrame, ConfigurationIsCheckedBeforeTheArguments) {
  FakeHost host;
  host.haveConfig = false;
  // Two arguments are too few as well, which would give -1. The 1 shows that the configuration was
  // looked at first.
  EXPECT_EQ(RunFrame(host, {"a", "b"}), 1);
  EXPECT_EQ(host.out, "Unable to open Config File\n");
}

// Root is warned on standard error, for a run and for --check alike, and
// nothing a BBS reads on standard output changes.
TEST(RunFrame, RootIsWarnedOnStandardError) {
  const struct {
    std::vector<std::string> args;
    const char* start;
  } cases[] = {
      {{"/up/", "GAME", ".ZIP"}, "velmor: warning: running as root: the unpackers and the scanner read"},
      {{"--check", "--no-run"}, "velmor --check: warning: running as root: root may read and write where"},
  };
  for (const auto& c : cases) {
    FakeHost quiet;
    quiet.config = "VERSION 1.00\n";
    RunFrame(quiet, c.args);
    FakeHost root;
    root.config = "VERSION 1.00\n";
    root.asRoot = true;
    RunFrame(root, c.args);
    // The same run is made twice, as an ordinary user and as root, so the root warning can be told
    // apart from whatever else is printed.
    EXPECT_EQ(root.out, quiet.out) << c.start;
    EXPECT_EQ(root.err.rfind(c.start, 0), 0u) << root.err;
    EXPECT_NE(root.err.find("; run it as the BBS's user (VELMOR_AS_ROOT=quiet silences this where root is meant)\n"),
              std::string::npos)
        << root.err;
    // Cutting root's text after its first newline must leave the ordinary run's text, so the
    // warning is exactly one line and comes before the rest.
    EXPECT_EQ(root.err.substr(root.err.find('\n') + 1), quiet.err) << c.start;
  }
  // --help and --version are no run and no check.
  FakeHost help;
  help.asRoot = true;
  RunFrame(help, {"--help"});
  EXPECT_EQ(help.err, "");
}

TEST(RunFrame, MissingArguments) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"/up/", "file"}}) {
    FakeHost host;
    host.config = "VERSION 1.00\n";
    EXPECT_EQ(RunFrame(host, args), -1);
    EXPECT_EQ(host.out, "filename missing...\n");
    EXPECT_TRUE(host.log.empty());
    EXPECT_TRUE(host.created.empty());
    // The missing argument is noticed before the run has an effect: no log line, no file made and
    // no event recorded.
    EXPECT_TRUE(host.events.empty());
  }
}

}  // namespace
}  // namespace velmor
