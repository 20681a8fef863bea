// The duplicate check against the fake host's in-memory index: the rules as
// a table, and what a duplicate's run leaves (verdict line, verdict file,
// BADDIR, velmor-test's status and --print-duplicate).
#include <gtest/gtest.h>

#include "checks/checks.h"
#include "fake_host.h"
#include "host/sha256.h"
#include "run/frame.h"
#include "run/tester.h"

namespace velmor {
namespace {

using velmor::testing::FakeHost;
using velmor::testing::ProgramCall;

// DUPEINDEX is a relative name, which the runs below must open as /bbs/dupes.db. ZIP and ARJ are
// in one group, which the repacking case needs; GIF is in another, and its uploads are compared by
// their bytes.
constexpr const char* kConfig =
    "VERSION 1.00\n"
    "OLDEST 01.06.93\n"
    "MISCPATH /bbs/misc\n"
    "TESTDIR /bbs/test\n"
    "BADDIR /bbs/bad\n"
    "ARCHIVERPATH /pk\n"
    "VIRPRG /av/scan\n"
    "VIRPARA -q\n"
    "DUPEINDEX dupes.db\n"
    "EXTENSIONGROUP A\nZIP\nARJ\nEND\n"
    "EXTENSIONGROUP V\nGIF\nEND\n";

// A BBS with a file area /area, an upload directory /up and DUPEINDEX.
struct Bbs {
  Bbs() {
    host.config = kConfig;
    host.cwd = "/bbs";
    for (const char* d : {"/bbs", "/up", "/area", "/bbs/test", "/bbs/bad", "/bbs/misc"}) host.AddDir(d);
  }
  // A file of the area with BYTES, and its index entry.
  void AreaFile(const std::string& path, const std::string& bytes, const std::string& contentKey = "") {
    // File and entry are made together because a match needs both: an entry whose file has gone
    // makes no duplicate.
    host.AddFile(path, PackDate(1995, 5, 5), static_cast<uint32_t>(bytes.size()));
    host.fileBytes[path] = bytes;
    IndexedFile f;
    f.path = path;
    f.size = bytes.size();
    f.sha256 = Sha256Hex(bytes);
    f.contentKey = contentKey;
    host.dupeEntries.push_back(f);
  }
  // An upload /up/NAME holding BYTES; an archive's unpacker leaves MEMBERS.
  void Upload(const std::string& name, const std::string& bytes, std::vector<std::string> members = {}) {
    host.AddFile("/up/" + name, PackDate(1995, 5, 5), static_cast<uint32_t>(bytes.size()));
    host.fileBytes["/up/" + name] = bytes;
    // Set for the whole host, so a later Upload replaces the members of an earlier one. The
    // members are captured by value because the handler runs after Upload has returned.
    host.onProgram = [this, members](const ProgramCall& call) {
      // A call with TEST.DAT as its first argument succeeds and leaves no members behind.
      if (call.args[0].text == "TEST.DAT") return 0;
      for (size_t i = 0; i < members.size(); ++i) {
        // The members are written as M0.DAT, M1.DAT and so on, whatever they hold, so a match
        // between archives can only come from contents, not from names.
        const std::string path = "/bbs/test/M" + std::to_string(i) + ".DAT";
        host.AddFile(path, PackDate(1995, 1, 1), static_cast<uint32_t>(members[i].size()));
        host.fileBytes[path] = members[i];
      }
      // The helper's own copy of the upload is no member.
      host.AddFile("/bbs/test/~velmor-layer.0", PackDate(1995, 1, 1), 7);
      return 0;
    };
  }
  int Run(const std::string& name, const std::string& ext) { return RunFrame(host, {"/up/", name, ext}); }
  // Looks for the last "= " in the log and returns everything from there, so after two runs it
  // gives the second one's verdict. With no verdict logged it gives an empty string, and the
  // searches in it fail.
  std::string VerdictLine() const {
    const size_t at = host.log.rfind("= ");
    return at == std::string::npos ? std::string() : host.log.substr(at);
  }
  FakeHost host;
};

// Takes its own copy of the list, since each member is overwritten by its hash before the key is
// made.
std::string Key(std::vector<std::string> members) {
  for (std::string& m : members) m = Sha256Hex(m);
  return ContentKey(members);
}

TEST(Duplicates, ContentKeyIsTheMembersHashesInAnyOrder) {
  EXPECT_EQ(Key({"a", "b"}), Key({"b", "a"}));
  EXPECT_NE(Key({"a", "b"}), Key({"a", "c"}));
  // Equal members are counted, not merged: an archive with the same file twice differs from one
  // that has it once.
  EXPECT_NE(Key({"a"}), Key({"a", "a"}));
  // No members give no key, and an empty key matches nothing, so two archives that delivered
  // nothing are not each other's duplicates.
  EXPECT_EQ(Key({}), "");
}

TEST(Duplicates, RulesTable) {
  struct Case {
    const char* name;
    std::function<void(Bbs&)> setUp;
    const char* upload;  // NAME.EXT under /up
    bool duplicate;
    const char* lineHas;  // in the verdict line
  } cases[] = {
      {"same bytes under a new name",
       [](Bbs& b) {
         b.AreaFile("/area/OLD.GIF", "PICTURE");
         b.Upload("NEW.GIF", "PICTURE");
       },
       "NEW.GIF", true, "Rejected, duplicate of /area/OLD.GIF : /up/NEW.GIF, moved to /bbs/bad/NEW.GIF; same bytes"},
      {"a ZIP repacked as ARJ",
       [](Bbs& b) {
         // The archives' own bytes differ and the members come in another order, so only the
         // content key can match.
         b.AreaFile("/area/GAME.ZIP", "PK-bytes", Key({"game.exe", "readme"}));
         b.Upload("GAME.ARJ", "ARJ-bytes", {"readme", "game.exe"});
       },
       "GAME.ARJ", true,
       "Rejected, duplicate of /area/GAME.ZIP : /up/GAME.ARJ, moved to /bbs/bad/GAME.ARJ; same members, repacked"},
      {"a changed member is no duplicate",
       [](Bbs& b) {
         b.AreaFile("/area/GAME.ZIP", "PK-bytes", Key({"game.exe", "readme"}));
         b.Upload("GAME.ARJ", "ARJ-bytes", {"readme", "game.exe v2"});
       },
       "GAME.ARJ", false, "Accepted : /up/GAME.ARJ"},
      {"a file deleted from the area since the index was built",
       [](Bbs& b) {
         b.AreaFile("/area/OLD.GIF", "PICTURE");
         // The entry stays in the index, with the same hash as the upload, but the file it names
         // is gone and there is nothing left to be a duplicate of.
         b.host.files.erase("/area/OLD.GIF");
         b.Upload("NEW.GIF", "PICTURE");
       },
       "NEW.GIF", false, "Accepted : /up/NEW.GIF"},
      {"the upload itself, as an earlier sweep indexed it",
       [](Bbs& b) {
         b.Upload("NEW.GIF", "PICTURE");
         // The entry has the upload's own path and hash. Were it to count, a file indexed where it
         // lies would be rejected as a duplicate of itself.
         IndexedFile self;
         self.path = "/up/NEW.GIF";
         self.sha256 = Sha256Hex("PICTURE");
         b.host.dupeEntries.push_back(self);
       },
       "NEW.GIF", false, "Accepted : /up/NEW.GIF"},
      {"an index that cannot be opened",
       [](Bbs& b) {
         // A matching file is in the area on purpose: the upload is accepted because the index
         // can't be asked, not because nothing would match.
         b.AreaFile("/area/OLD.GIF", "PICTURE");
         b.host.dupeTrouble = IndexTrouble::Missing;
         b.Upload("NEW.GIF", "PICTURE");
       },
       "NEW.GIF", false, "Accepted : /up/NEW.GIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bbs b;
    c.setUp(b);
    const std::string upload = c.upload;
    // Splits at the last dot and keeps the dot with the extension, so NEW.GIF is run as "NEW" and
    // ".GIF".
    const size_t dot = upload.rfind('.');
    b.Run(upload.substr(0, dot), upload.substr(dot));
    EXPECT_NE(b.VerdictLine().find(c.lineHas), std::string::npos) << b.host.log;
    EXPECT_EQ(b.host.HasFile("/bbs/bad/" + upload), c.duplicate);
    EXPECT_EQ(b.host.HasFile("/up/" + upload), !c.duplicate);
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_BAD.BBS"), c.duplicate ? 1u : 0u);
    // Compares the whole list, so a run that opened the index twice would fail as well.
    EXPECT_EQ(b.host.dupeOpened, std::vector<std::string>{"/bbs/dupes.db"});
  }
}

TEST(Duplicates, AnAcceptedUploadIsAddedAndTheNextCopyIsADuplicate) {
  Bbs b;
  b.Upload("GAME.ZIP", "PK-bytes", {"game.exe", "readme"});
  b.Run("GAME", ".ZIP");
  // Ends the test here if nothing was added, before the first entry is read.
  ASSERT_EQ(b.host.dupeEntries.size(), 1u);
  const IndexedFile& added = b.host.dupeEntries[0];
  EXPECT_EQ(added.path, "/up/GAME.ZIP");
  EXPECT_EQ(added.sha256, Sha256Hex("PK-bytes"));
  // The copy of the upload that the handler leaves among the members must not be hashed: with it
  // the key would be made of three hashes and not two.
  EXPECT_EQ(added.contentKey, Key({"game.exe", "readme"}));
  EXPECT_EQ(added.size, 8u);
  // Another node's caller uploads the same archive under another name.
  b.host.dirs.insert("/up2");
  b.host.AddFile("/up2/COPY.ZIP", PackDate(1995, 5, 5), 8);
  b.host.fileBytes["/up2/COPY.ZIP"] = "PK-bytes";
  // The second run starts from the same directory as the first, whatever directory that one ended
  // in.
  b.host.cwd = "/bbs";
  RunFrame(b.host, {"/up2/", "COPY", ".ZIP"});
  EXPECT_NE(b.VerdictLine().find("Rejected, duplicate of /up/GAME.ZIP : /up2/COPY.ZIP"), std::string::npos)
      << b.host.log;
  // The rejected copy gets no entry of its own; only the accepted upload stays in the index.
  EXPECT_EQ(b.host.dupeEntries.size(), 1u);
}

TEST(Duplicates, TheVerdictFileNamesTheAreasFile) {
  Bbs b;
  b.AreaFile("/area/dos/OLD.GIF", "PICTURE");
  b.host.AddDir("/area/dos");
  b.Upload("NEW.GIF", "PICTURE");
  b.Run("NEW", ".GIF");
  const std::string& file = b.host.created["/bbs/misc/FILE_BAD.BBS"];
  const std::string tail = ", but this file is already in the file area as OLD.GIF\n\nso no credit will be given\n";
  // Guards the subtraction below, which is unsigned: with a file shorter than the tail it would
  // wrap to a huge position and substr would throw.
  ASSERT_GE(file.size(), tail.size());
  EXPECT_EQ(file.substr(file.size() - tail.size()), tail);
  // The text gives the bare name OLD.GIF; the directory it lies in stays out of what is written.
  EXPECT_EQ(file.find("/area"), std::string::npos);
}

TEST(Duplicates, AnUnusableIndexIsLoggedAndRejectsNothing) {
  // All three kinds of trouble end alike: the upload stays where it is and gets its OK file, and
  // only the word in the log line differs.
  for (const IndexTrouble trouble : {IndexTrouble::Missing, IndexTrouble::Locked, IndexTrouble::Damaged}) {
    Bbs b;
    b.host.dupeTrouble = trouble;
    b.Upload("NEW.GIF", "PICTURE");
    b.Run("NEW", ".GIF");
    const std::string expected = std::string("VELMOR Duplicate index ") + IndexTroubleWord(trouble) +
                                 ", upload not checked for duplicates : /bbs/dupes.db; scripted";
    EXPECT_NE(b.host.log.find(expected), std::string::npos) << b.host.log;
    EXPECT_TRUE(b.host.HasFile("/up/NEW.GIF"));
    EXPECT_EQ(b.host.created.count("/bbs/misc/FILE_OK.BBS"), 1u);
  }
}

TEST(Duplicates, OnlyACleanUploadIsLookedUp) {
  Bbs b;
  b.AreaFile("/area/OLD.GIF", "PICTURE");
  b.Upload("NEW.GIF", "PICTURE");
  // Has to come after Upload, which sets onProgram itself and would put back a scanner that finds
  // nothing.
  b.host.onProgram = [](const ProgramCall&) { return 1; };  // the scanner finds something
  b.Run("NEW", ".GIF");
  // The area holds the same bytes, so a look-up would have matched. The index isn't even opened
  // once the scanner has rejected the upload.
  EXPECT_TRUE(b.host.dupeOpened.empty());
  EXPECT_NE(b.VerdictLine().find("Rejected, found by the scanner"), std::string::npos);
}

TEST(Duplicates, TesterRejectsAndPrintsTheDuplicate) {
  Bbs b;
  b.AreaFile("/area/OLD.GIF", "PICTURE");
  b.Upload("NEW.GIF", "PICTURE");
  EXPECT_EQ(RunTester(b.host, {"--config-dir=/bbs", "--print-duplicate", "/up/NEW.GIF"}), kTesterRejected);
  // The status line comes first, then the line asked for with --print-duplicate, with nothing
  // after it.
  const std::string end = "velmor-test: rejected\nduplicate of /area/OLD.GIF; same bytes\n";
  ASSERT_GE(b.host.out.size(), end.size());
  EXPECT_EQ(b.host.out.substr(b.host.out.size() - end.size()), end);
}

}  // namespace
}  // namespace velmor
