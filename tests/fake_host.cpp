/*
 * Answers host calls from in-memory maps and sets, so a test can lay out a tree, run code against
 * it and then read what was done. The keys of files, dirs and links are full paths, which Resolve
 * builds from the current directory. Event lines are usually added before the outcome is known, so
 * a failed attempt leaves a trace too. Bytes written through CreateFile and ReplaceFile go to
 * created under the path as the caller spelled it, and not into files, so PathExists does not
 * report them. The handles given out keep pointers or references into the host, which must outlive
 * them.
 */
#include "fake_host.h"

#include "checks/safe_dirs.h"
#include "host/path_style.h"
#include "host/sha256.h"
#include "host/wildcard.h"
#include "host/words.h"

namespace velmor::testing {

namespace {

// Every append goes to the host's one log string, whatever path was opened. Append has no failing
// case; a log failure is scripted at opening (logOpenFails) or at closing (logCloseFails, read
// when Close is called).
class FakeAppend : public AppendFile {
 public:
  FakeAppend(FakeHost* host) : host_(host) {}
  bool Append(const std::string& bytes) override {
    host_->log += bytes;
    return true;
  }
  bool Close() override { return !host_->logCloseFails; }

 private:
  FakeHost* host_;
};

// Adds to the created entry of its path on each Write, so the bytes are visible to a test before
// Close.
class FakeOutput : public OutputFile {
 public:
  FakeOutput(FakeHost* host, std::string path) : host_(host), path_(std::move(path)) {}
  bool Write(const std::string& bytes) override {
    host_->created[path_] += bytes;
    return true;
  }
  bool Close() override { return true; }

 private:
  FakeHost* host_;
  std::string path_;
};

// Holds nothing but a record: the unlock event is written by the destructor, so its place in
// events shows when the owner let the lock go. A second lock on the same directory is not refused.
class FakeLock : public DirectoryLock {
 public:
  FakeLock(FakeHost* host, std::string path) : host_(host), path_(std::move(path)) {}
  ~FakeLock() override { host_->events.push_back("unlock " + path_); }

 private:
  FakeHost* host_;
  std::string path_;
};

}  // namespace

// The start directory is put in dirs as well as in cwd, since lookups such as LockDirectory and
// ChangeDirectory accept only directories listed there. With '/' it is "/start".
FakeHost::FakeHost(char separator) : sep(separator), cwd(std::string(1, separator) + "start") {
  dirs.insert(cwd);
  clock = LocalTime{5, 2, 14, 7, 9};
}

// Gives the key under which a path is stored. With cwd "/start", "a/" becomes "/start/a" and an
// empty path becomes "/start". A second character ':' marks a path as absolute too, for drive
// letters. Trailing separators are dropped because the stored keys have none, but a lone separator
// stays.
std::string FakeHost::Resolve(const std::string& path) const {
  if (path.empty()) return cwd;
  const bool absolute = path[0] == sep || (path.size() >= 2 && path[1] == ':');
  std::string full = absolute ? path : cwd + sep + path;
  while (full.size() > 1 && full.back() == sep) full.pop_back();
  // "." and ".." as the file system reads them ("." after a change into
  // TESTDIR is TESTDIR).
  const std::string dot = std::string(1, sep) + ".";
  // Only whole "." and ".." parts lead to normalising, in the middle or at the end; a name such as
  // "/a/.b" contains the dot string but no separator after it, and is left alone.
  if (full.find(dot + sep) != std::string::npos || full.find(dot + "." + sep) != std::string::npos ||
      full.ends_with(dot) || full.ends_with(dot + ".")) {
    full = NormalisedPath(full, "", PathStyle{sep, ""});
  }
  return full;
}

void FakeHost::AddDir(const std::string& path) { dirs.insert(Resolve(path)); }

// The number is raised before use, so the first file gets inode 1. Adding the same path again
// replaces the record and gives it a new inode.
void FakeHost::AddFile(const std::string& path, uint16_t date, uint32_t size) {
  files[Resolve(path)] = FakeFile{date, size, ++lastInode_, 0};
}

// Returns full paths that are keys of files, in the order of the map. Without a wildcard it is a
// plain lookup with at most one result.
std::vector<std::string> FakeHost::Matching(const std::string& pattern) const {
  std::vector<std::string> out;
  const PatternParts parts = SplitPattern(pattern, sep);
  if (!HasWildcard(parts.last)) {
    if (files.count(Resolve(pattern)) != 0) out.push_back(Resolve(pattern));
    return out;
  }
  const std::string dir = Resolve(parts.dir);
  for (const auto& [path, file] : files) {
    const size_t cut = path.rfind(sep);
    if (cut == std::string::npos || path.substr(0, cut) != dir) continue;
    if (WildcardMatch(parts.last, path.substr(cut + 1))) out.push_back(path);
  }
  return out;
}

// The status is 0 for success and 1 for failure, as callers see from a shell. An empty line and an
// unknown verb both give 0, so a test that needs another result must script onCommand.
int FakeHost::InterpretCommand(const std::string& text) {
  const std::vector<Word> words = SplitWords(text);
  if (words.empty()) return 0;
  std::string verb = words[0].text;
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A word whose last part was quoted, even partly, is looked up literally; otherwise it goes
  // through Matching.
  auto matches = [&](const Word& w) {
    // Wildcards count in a last part that stood outside quotes only.
    if (w.unquotedTailLength < SplitPattern(w.text, sep).last.size())
      return files.count(Resolve(w.text)) ? std::vector<std::string>{Resolve(w.text)} : std::vector<std::string>{};
    return Matching(w.text);
  };
  if (verb == "attrib") return words.size() > 1 && !matches(words[1]).empty() ? 0 : 1;
  if (verb == "del") {
    if (words.size() < 2) return 1;
    // The matches are collected in full before the first erase, so files is not changed while it
    // is being searched.
    const auto found = matches(words[1]);
    for (const std::string& f : found) files.erase(f);
    return found.empty() ? 1 : 0;
  }
  if (verb == "copy") {
    if (words.size() != 3) return 1;
    const auto found = matches(words[1]);
    if (found.empty()) return 1;
    std::string dest = Resolve(words[2].text);
    for (const std::string& f : found) {
      std::string target = dest;
      // A destination that is a directory receives each file under its own name: copying "/a/x" to
      // "/b" makes "/b/x". Otherwise the destination is a file name, and its parent must be in
      // dirs.
      if (dirs.count(dest) != 0)
        target = dest + sep + f.substr(f.rfind(sep) + 1);
      else if (dirs.count(dest.substr(0, dest.rfind(sep))) == 0)
        return 1;
      if (target == f) return 1;
      // The whole record is copied, inode included, so where neither path has fileBytes the copy
      // gets the same hash from FileSha256 as its source.
      files[target] = files[f];
    }
    return 0;
  }
  return 0;
}

// A script calls this in place of returning its own status. The event comes before the listener's
// call, so anything the listener records follows it, and the result is 143.
int FakeHost::TimedOut(const std::string& program, bool command) {
  events.push_back("stopped " + program);
  if (listener != nullptr) listener->ChildStopped(program, command, timeLimit);
  return 128 + 15;
}

int FakeHost::RunCommandLine(const std::string& text, const std::vector<std::string>& environment) {
  // A refused command appears in events only, not in commands, and the callback is not run. With
  // signal 2 the status is 130, the shell's form for a child ended by a signal.
  if (stopSignal != 0) {
    events.push_back("refused command " + text);
    return 128 + stopSignal;
  }
  commands.push_back(text);
  commandEnvironments.push_back(environment);
  events.push_back("command " + text);
  return onCommand ? onCommand(text) : InterpretCommand(text);
}

// The error line is set before the stop check, so the caller's string never keeps text from an
// earlier run: it is emptied when nothing is scripted or a stop signal is in force.
int FakeHost::RunProgram(const std::string& path, const ProgramArgs& args, std::string* lastErrorLine) {
  if (lastErrorLine != nullptr) {
    const auto it = errorLines.find(path);
    *lastErrorLine = it == errorLines.end() || stopSignal != 0 ? std::string() : it->second;
  }
  if (stopSignal != 0) {
    events.push_back("refused program " + path);
    return 128 + stopSignal;
  }
  // Takes the current directory as it is now, so a later ChangeDirectory does not alter the
  // record. The call is stored before onProgram runs, which can therefore find itself last in
  // programs.
  ProgramCall call{path, args, cwd};
  programs.push_back(call);
  std::string line = "program " + path;
  for (const ProgramArg& a : args) line += " [" + a.text + "]";
  events.push_back(line);
  return onProgram ? onProgram(call) : 0;
}

// Takes a snapshot of the matches, which DirSearchNext then hands out one by one, so files removed
// during the walk are still listed. There is one search per host: starting another drops the rest
// of the first.
bool FakeHost::DirSearchFirst(const std::string& pattern, DirEntry* entry) {
  search_.clear();
  searchNext_ = 0;
  for (const std::string& path : Matching(pattern)) {
    const FakeFile& f = files.at(path);
    search_.push_back(DirEntry{path.substr(path.rfind(sep) + 1), f.date, f.size});
  }
  return DirSearchNext(entry);
}

bool FakeHost::DirSearchNext(DirEntry* entry) {
  if (searchNext_ >= search_.size()) return false;
  *entry = search_[searchNext_++];
  return true;
}

bool FakeHost::FindFile(const std::string& path, DirEntry* entry) {
  const auto it = files.find(Resolve(path));
  if (it == files.end()) return false;
  *entry = DirEntry{it->first.substr(it->first.rfind(sep) + 1), it->second.date, it->second.size};
  return true;
}

bool FakeHost::ChangeDirectory(const std::string& path) {
  events.push_back("chdir " + path);
  if (dirs.count(Resolve(path)) == 0) return false;
  cwd = Resolve(path);
  return true;
}

// Anything already at the path, a directory or planted link included, is left as it is, with its
// date and change count untouched.
void FakeHost::TouchFile(const std::string& path) {
  events.push_back("touch " + path);
  if (!PathExists(path)) files[Resolve(path)] = FakeFile{};
}

void FakeHost::RemoveFile(const std::string& path) {
  events.push_back("remove " + path);
  removed.push_back(path);
  files.erase(Resolve(path));
  links.erase(Resolve(path));
  created.erase(path);
}

bool FakeHost::ReadConfigFile(const std::string&, std::string* bytes) {
  if (!haveConfig) return false;
  *bytes = config;
  return true;
}

std::unique_ptr<AppendFile> FakeHost::OpenAppend(const std::string& path, NotOpened* why) {
  events.push_back("open-log " + path);
  const bool link = links.count(Resolve(path)) != 0;
  // A link is refused even when logOpenFails is not set, and is the reason reported when both
  // apply.
  if (logOpenFails || link) {
    if (why != nullptr) *why = link ? NotOpened::Link : NotOpened::Failed;
    return nullptr;
  }
  return std::make_unique<FakeAppend>(this);
}

std::unique_ptr<OutputFile> FakeHost::CreateFile(const std::string& path, NotOpened* why) {
  events.push_back("create " + path);
  const bool link = links.count(Resolve(path)) != 0;
  if (uncreatable.count(path) != 0 || link) {
    if (why != nullptr) *why = link ? NotOpened::Link : NotOpened::Failed;
    return nullptr;
  }
  // Makes the entry at once and empties an earlier one, so a file that is opened but never written
  // shows up as an empty string.
  created[path].clear();
  return std::make_unique<FakeOutput>(this, path);
}

// Null has two causes, a missing directory and a scripted timeout; only the timeout is told to the
// listener.
std::unique_ptr<DirectoryLock> FakeHost::LockDirectory(const std::string& path) {
  events.push_back("lock " + path);
  if (dirs.count(Resolve(path)) == 0) return nullptr;
  if (lockTimesOut) {
    if (listener != nullptr) listener->LockTimedOut(path, timeLimit);
    return nullptr;
  }
  return std::make_unique<FakeLock>(this, path);
}

Host::Reserve FakeHost::MoveFileNoReplace(const std::string& from, const std::string& to) {
  events.push_back("move " + from + " " + to);
  const std::string source = Resolve(from), target = Resolve(to);
  // The missing source is tested first, so Taken is returned only when there was something to
  // move.
  if (files.count(source) == 0) return Reserve::Failed;
  if (PathExists(target)) return Reserve::Taken;
  const size_t cut = target.rfind(sep);
  // For a target directly under the root, such as "/x", the separator is at 0 and the parent is
  // the separator itself, which must be in dirs like any other directory.
  if (cut == std::string::npos || dirs.count(cut == 0 ? std::string(1, sep) : target.substr(0, cut)) == 0) {
    return Reserve::Failed;
  }
  files[target] = files[source];
  // A move counts as a change: the inode stays, but IdentityAt gives a different change value
  // afterwards.
  ++files[target].changes;
  files.erase(source);
  return Reserve::Created;
}

// A scripted failure comes before the check for an existing entry, so a path in unreservable gives
// Failed even if it is taken.
Host::Reserve FakeHost::ReserveFile(const std::string& path) {
  events.push_back("reserve " + path);
  const std::string full = Resolve(path);
  if (unreservable.count(full) != 0) return Reserve::Failed;
  if (PathExists(full)) return Reserve::Taken;
  const size_t cut = full.rfind(sep);
  if (cut == std::string::npos || dirs.count(cut == 0 ? std::string(1, sep) : full.substr(0, cut)) == 0) {
    return Reserve::Failed;
  }
  files[full] = FakeFile{};
  return Reserve::Created;
}

bool FakeHost::DirectoryIdentity(const std::string& path, DirIdentity* id) {
  const PathStyle style{sep, ""};
  std::string full = NormalisedPath(path, cwd, style);
  // Replaces the first link that is the path or a parent of it, and then stops, so a link leading
  // to another link is not followed. The separator test keeps "/in" from matching "/inbox", while
  // "/in/x" with "/in" naming "/data" becomes "/data/x".
  for (const auto& [link, target] : dirLinks) {
    if (full == link ||
        (full.size() > link.size() && full.compare(0, link.size(), link) == 0 && full[link.size()] == sep)) {
      full = NormalisedPath(target + full.substr(link.size()), cwd, style);
      break;
    }
  }
  const auto it = dirs.find(full);
  if (it == dirs.end()) return false;
  id->device = 1;
  // The number is the directory's place in the sorted set, counted from 1. Adding or removing a
  // directory that sorts earlier shifts it, so identities compare only while dirs stays the same.
  id->inode = static_cast<uint64_t>(std::distance(dirs.begin(), it)) + 1;
  return true;
}

bool FakeHost::PathExists(const std::string& path) {
  const std::string full = Resolve(path);
  return files.count(full) != 0 || dirs.count(full) != 0 || specials.count(full) != 0 || links.count(full) != 0;
}

std::unique_ptr<HeldFile> FakeHost::HoldFile(const std::string& path) {
  auto held = std::make_unique<HeldFile>();
  if (!FindFile(path, &held->entry) || !IdentityAt(path, &held->identity)) return nullptr;
  return held;
}

namespace {

// The fake index: entries in the host's vector, a transaction's puts kept
// until Commit.
class MemoryDupeIndex : public DupeIndex {
 public:
  // Works directly on the host's vector, so committed entries outlast this object and are seen by
  // the next index opened. Puts not committed are lost with it.
  explicit MemoryDupeIndex(std::vector<IndexedFile>& entries) : entries_(entries) {}
  bool Begin() override { return true; }
  // Adds to the caller's vectors without clearing them, and looks at committed entries only, not
  // at pending ones. A file can land in both lists; an empty content key matches nothing.
  bool Find(const std::string& sha256, const std::string& contentKey, std::vector<IndexedFile>* sameBytes,
            std::vector<IndexedFile>* sameContent) override {
    for (const IndexedFile& f : entries_) {
      if (f.sha256 == sha256) sameBytes->push_back(f);
      if (!contentKey.empty() && f.contentKey == contentKey) sameContent->push_back(f);
    }
    return true;
  }
  bool Put(const IndexedFile& file) override {
    pending_.push_back(file);
    return true;
  }
  bool Commit() override {
    for (const IndexedFile& f : pending_) {
      // Keeps one entry per path among those put: the old one goes before the new one is added, so
      // of two puts for a path the later wins.
      std::erase_if(entries_, [&f](const IndexedFile& e) { return e.path == f.path; });
      entries_.push_back(f);
    }
    pending_.clear();
    return true;
  }
  IndexTrouble Trouble() const override { return IndexTrouble::None; }
  std::string Why() const override { return ""; }

 private:
  std::vector<IndexedFile>& entries_;
  std::vector<IndexedFile> pending_;
};

}  // namespace

bool FakeHost::FileSha256(const std::string& path, std::string* hex) {
  const auto it = files.find(Resolve(path));
  if (it == files.end()) return false;
  const auto bytes = fileBytes.find(Resolve(path));
  *hex = Sha256Hex(bytes != fileBytes.end() ? bytes->second : "inode " + std::to_string(it->second.inode));
  return true;
}

std::unique_ptr<DupeIndex> FakeHost::OpenDupeIndex(const std::string& path, IndexTrouble* trouble, std::string* why) {
  dupeOpened.push_back(path);
  events.push_back("open-index " + path);
  *trouble = dupeTrouble;
  if (dupeTrouble != IndexTrouble::None) {
    *why = "scripted";
    return nullptr;
  }
  return std::make_unique<MemoryDupeIndex>(dupeEntries);
}

bool FakeHost::IdentityAt(const std::string& path, FileIdentity* id) {
  const auto it = files.find(Resolve(path));
  if (it == files.end()) return false;
  const FakeFile& f = it->second;
  *id = FileIdentity{1, f.inode, f.size, f.date, static_cast<int64_t>(f.changes)};
  return true;
}

// An entry in pathInfo replaces the answer entirely. Otherwise a directory is reported executable
// and a regular file is not; a path with only fileBytes still counts as a file.
PathInfo FakeHost::Examine(const std::string& path) {
  const std::string full = Resolve(path);
  if (const auto it = pathInfo.find(full); it != pathInfo.end()) return it->second;
  PathInfo info;
  if (dirs.count(full) != 0) {
    info.exists = info.directory = info.readable = info.writable = info.executable = true;
  } else if (files.count(full) != 0 || fileBytes.count(full) != 0) {
    info.exists = info.regular = info.readable = info.writable = true;
  }
  return info;
}

bool FakeHost::ReadFileStart(const std::string& path, size_t most, std::string* bytes) {
  // A file this host wrote whole (ReplaceFile, CreateFile), or else only an
  // ordinary file of the tree; its bytes, where a test gave them.
  if (const auto written = created.find(path); written != created.end() && links.count(Resolve(path)) == 0) {
    *bytes = written->second.substr(0, most);
    return true;
  }
  const std::string full = Resolve(path);
  if (files.count(full) == 0) return false;
  const auto it = fileBytes.find(full);
  *bytes = it == fileBytes.end() ? std::string() : it->second.substr(0, most);
  return true;
}

bool FakeHost::ReplaceFile(const std::string& path, const std::string& bytes) {
  events.push_back("replace " + path);
  if (uncreatable.count(path) != 0) return false;
  links.erase(Resolve(path));  // renamed over: the link itself goes
  created[path] = bytes;
  return true;
}

// Looks in fileBytes first and created second, the reverse of ReadFileStart, and needs no entry in
// files.
bool FakeHost::ReadFile(const std::string& path, std::string* bytes) {
  const auto it = fileBytes.find(Resolve(path));
  if (it != fileBytes.end()) {
    *bytes = it->second;
    return true;
  }
  // What CreateFile wrote reads back.
  const auto made = created.find(path);
  if (made == created.end()) return false;
  *bytes = made->second;
  return true;
}

int FakeHost::RunProgramCollect(const std::string& path, const std::vector<std::string>& argv, std::string* output) {
  events.push_back("collect " + path);
  output->clear();
  return onCollect ? onCollect(path, argv, output) : 0;
}

// The text joins commands but nothing joins commandEnvironments, so the two lists line up only
// while no collected command has been run.
int FakeHost::RunCommandLineCollect(const std::string& text, std::string* output) {
  commands.push_back(text);
  events.push_back("collect command " + text);
  output->clear();
  return onCollectCommand ? onCollectCommand(text, output) : 0;
}

std::string FakeHost::MakeScratchDirectory(const std::string& parent) {
  if (scratchFails || dirs.count(Resolve(parent)) == 0) return "";
  // The number comes from scratchMade, which removal does not shorten, so a name is not used
  // twice: the first ends in .1, the second in .2 even if the first is gone.
  const std::string path = Resolve(parent) + sep + "velmor-check." + std::to_string(scratchMade.size() + 1);
  scratchMade.push_back(path);
  events.push_back("scratch " + path);
  dirs.insert(path);
  return path;
}

bool FakeHost::RemoveScratchDirectory(const std::string& path) {
  events.push_back("remove scratch " + path);
  scratchRemoved.push_back(path);
  const std::string full = Resolve(path);
  // The trailing separator keeps removal of a directory ending in .1 from also taking one ending
  // in .10.
  const std::string inside = full + sep;
  const auto below = [&](const std::string& p) { return p == full || p.compare(0, inside.size(), inside) == 0; };
  std::erase_if(dirs, below);
  std::erase_if(files, [&](const auto& f) { return below(f.first); });
  std::erase_if(fileBytes, [&](const auto& f) { return below(f.first); });
  std::erase_if(created, [&](const auto& f) { return below(f.first); });
  return true;
}

}  // namespace velmor::testing
