// The duplicate check: the upload looked up in the file area's index
// (DUPEINDEX), by its bytes and, for an archive, by its members' contents.
#include <algorithm>

#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "host/format.h"
#include "host/sha256.h"
#include "report/activity_log.h"

namespace velmor {

namespace {

// A trouble with the index is never held against the upload: the run logs
// it and goes on as without DUPEINDEX.
void LogIndexTrouble(Run& run, const std::string& what, IndexTrouble trouble, const std::string& why) {
  WriteLogLine(run, "!",
               Format("Duplicate index %s, %s : %s; %s", IndexTroubleWord(trouble), what.c_str(),
                      DupeIndexPath(run).c_str(), why.c_str()));
}

// An entry counts only for a file still at its path that is not the upload
// itself: one deleted from the area since the sweep, or the upload as an
// earlier sweep found it, is no original. A file of the same bytes must
// still have the size it was indexed with; an archive of the same members
// may have been commented since (its members are still the same).
bool StillAnotherFile(Run& run, const IndexedFile& entry, bool sameBytes) {
  if (entry.path == run.upload.UploadPath) return false;
  FileIdentity id;
  if (!run.host.IdentityAt(entry.path, &id)) return false;
  if (run.heldUpload && id.device == run.heldUpload->identity.device && id.inode == run.heldUpload->identity.inode)
    return false;
  return !sameBytes || id.size == entry.size;
}

// The first entry of LIST that is another file still in the area.
const IndexedFile* FirstInArea(Run& run, const std::vector<IndexedFile>& list, bool sameBytes) {
  for (const IndexedFile& entry : list) {
    if (StillAnotherFile(run, entry, sameBytes)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string ContentKey(std::vector<std::string> memberHashes) {
  if (memberHashes.empty()) return std::string();
  std::sort(memberHashes.begin(), memberHashes.end());
  std::string joined;
  for (const std::string& h : memberHashes) joined += h + "\n";
  return Sha256Hex(joined);
}

void TakeContentKey(Run& run) {
  DuplicateNotes& d = run.dupes;
  d.keyTaken = false;
  d.contentKey.clear();
  std::vector<std::string> hashes;
  const std::string& testDir = run.settings.TESTDIR;
  DirEntry entry;
  for (bool more = run.host.DirSearchFirst(run.style.AllFilesIn(testDir), &entry); more;
       more = run.host.DirSearchNext(&entry)) {
    if (IsLayerFile(entry.name)) continue;
    std::string hex;
    // A member that cannot be read leaves no key: a key of the others
    // could match an archive that differs in just that member.
    if (!run.host.FileSha256(testDir + run.style.Sep() + entry.name, &hex)) return;
    hashes.push_back(hex);
  }
  d.contentKey = ContentKey(std::move(hashes));
  d.keyTaken = true;
}

std::string DupeIndexPath(const Run& run) {
  const std::string& index = run.settings.DUPEINDEX;
  if (index.empty() || run.startDir.empty() || IsAbsolutePath(index, run.style)) return index;
  return AbsolutePathIn(index, run.startDir, run.style);
}

void CheckDuplicate(Run& run) {
  DuplicateNotes& d = run.dupes;
  d.match = IndexedFile();
  IndexedFile upload;
  upload.path = run.upload.UploadPath;
  // The bytes hashed must be the upload that was checked: the same file,
  // unchanged, before and after.
  FileIdentity before, id;
  const bool same = run.heldUpload && run.host.IdentityAt(upload.path, &before) && before == run.heldUpload->identity &&
                    run.host.FileSha256(upload.path, &upload.sha256) && run.host.IdentityAt(upload.path, &id) &&
                    id == before;
  if (!same) {
    WriteLogLine(run, "!",
                 Format("Upload cannot be read, not checked for duplicates : %s", run.upload.UploadPath.c_str()));
    return;
  }
  upload.size = id.size;
  upload.modified = id.modified;
  upload.device = id.device;
  upload.inode = id.inode;
  if (run.results.ArchiveFlag != 0 && d.keyTaken) upload.contentKey = d.contentKey;

  IndexTrouble trouble = IndexTrouble::None;
  std::string why;
  const std::unique_ptr<DupeIndex> index = run.host.OpenDupeIndex(DupeIndexPath(run), &trouble, &why);
  if (!index) return LogIndexTrouble(run, "upload not checked for duplicates", trouble, why);
  // The look-up and the insert are one transaction: of two runs of the same
  // file at once, the second finds the first's entry.
  std::vector<IndexedFile> sameBytes, sameContent;
  if (!index->Begin() || !index->Find(upload.sha256, upload.contentKey, &sameBytes, &sameContent)) {
    return LogIndexTrouble(run, "upload not checked for duplicates", index->Trouble(), index->Why());
  }
  const IndexedFile* match = FirstInArea(run, sameBytes, true);
  d.sameBytes = match != nullptr;
  if (match == nullptr) match = FirstInArea(run, sameContent, false);
  if (match != nullptr) {
    d.match = *match;
    run.results.Duplicate = true;
    return;
  }
  if (!index->Put(upload) || !index->Commit()) {
    LogIndexTrouble(run, "upload not added", index->Trouble(), index->Why());
  }
}

}  // namespace velmor
