// An in-memory host for unit tests: a directory tree with dates and sizes, a
// fixed clock, scripted exit codes, and a record of everything done, in order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace velmor::testing {

struct FakeFile {
  uint16_t date = 0;
  uint32_t size = 0;
  // Which file it is and how often it was changed (the change time), for
  // the identity HoldFile and IdentityAt give; AddFile numbers each file.
  uint64_t inode = 0;
  uint64_t changes = 0;
};

struct ProgramCall {
  std::string path;
  ProgramArgs args;
  std::string cwd;
};

class FakeHost : public CheckHost {
 public:
  explicit FakeHost(char separator = '/');

  // --- the world --------------------------------------------------------
  char sep;
  std::string cwd;
  std::map<std::string, FakeFile> files;  // ordinary files by full path
  std::set<std::string> dirs;
  LocalTime clock;
  bool haveConfig = true;
  std::string config;  // bytes of VELMOR.CFG
  bool logOpenFails = false;
  bool logCloseFails = false;
  std::set<std::string> uncreatable;  // paths CreateFile and ReplaceFile refuse
  // Other names for directories, as symbolic links give them: a path that
  // begins with a key here names the directory of its value.
  std::map<std::string, std::string> dirLinks;
  // Entries that are neither ordinary files nor directories (links, FIFOs).
  std::set<std::string> specials;
  // Links planted at names VELMOR writes (full paths): OpenAppend and
  // CreateFile refuse them as links, RemoveFile and ReplaceFile replace the
  // link itself, TouchFile leaves them.
  std::set<std::string> links;
  // For the configuration check: paths with what Examine reports (ordinary
  // files and dirs above count as existing, readable and writable unless
  // named here), other files' bytes, and what collected programs answer.
  std::map<std::string, PathInfo> pathInfo;
  std::map<std::string, std::string> fileBytes;
  std::function<int(const std::string& path, const std::vector<std::string>& argv, std::string* output)> onCollect;
  std::function<int(const std::string& text, std::string* output)> onCollectCommand;
  std::string programDir = "/usr/bin/";     // what ProgramDirectory gives
  bool scratchFails = false;                // MakeScratchDirectory makes none
  std::vector<std::string> scratchMade;     // in order
  std::vector<std::string> scratchRemoved;  // in order

  // The duplicate index OpenDupeIndex gives, in memory: its entries, and
  // the trouble it has (None: it opens and works).
  std::vector<IndexedFile> dupeEntries;
  IndexTrouble dupeTrouble = IndexTrouble::None;
  std::vector<std::string> dupeOpened;  // the paths it was opened at
  // What FileSha256 gives a file without fileBytes: a hash of its inode,
  // so that no two such files have the same bytes.

  bool lockTimesOut = false;  // LockDirectory waits in vain
  int stopSignal = 0;         // a stop signal came: no child starts

  // What SetTimeLimit gave.
  int timeLimit = kDefaultTimeLimit;
  TimeLimitListener* listener = nullptr;
  // For a scripted child: it ran past the time limit. Tells the listener and
  // returns what the real host returns then (128 + SIGTERM).
  int TimedOut(const std::string& program, bool command = false);

  // Scripted children. Defaults: commands are carried out on the in-memory
  // tree (attrib, copy, del) and return their status; programs return 0.
  std::function<int(const std::string& text)> onCommand;
  std::function<int(const ProgramCall& call)> onProgram;
  // The last line a program (by path) writes on standard error.
  std::map<std::string, std::string> errorLines;
  // Paths ReserveFile fails on (neither created nor taken).
  std::set<std::string> unreservable;

  // --- what happened ----------------------------------------------------
  std::string out;                                            // standard output
  std::string err;                                            // standard error
  std::string log;                                            // bytes appended to velmor.log
  std::vector<std::string> commands;                          // command lines, in order
  std::vector<std::vector<std::string>> commandEnvironments;  // what each was given besides
  std::vector<ProgramCall> programs;                          // programs run, in order
  std::map<std::string, std::string> created;                 // verdict files and replaced files: path -> bytes
  std::vector<std::string> removed;
  std::vector<std::string> events;  // everything above, one line each

  void AddDir(const std::string& path);
  void AddFile(const std::string& path, uint16_t date, uint32_t size = 0);
  bool HasFile(const std::string& path) const { return files.count(Resolve(path)) != 0; }
  std::string Resolve(const std::string& path) const;

  // Carries out a command line of the built-ins attrib, copy and del on the
  // in-memory tree; unknown commands return 0.
  int InterpretCommand(const std::string& text);

  // Host
  using Host::RunCommandLine;
  int RunCommandLine(const std::string& text, const std::vector<std::string>& environment) override;
  using Host::RunProgram;
  int RunProgram(const std::string& path, const ProgramArgs& args, std::string* lastErrorLine) override;
  void SetTimeLimit(int seconds, TimeLimitListener* l) override {
    timeLimit = seconds;
    listener = l;
  }
  int StopSignal() override { return stopSignal; }
  bool DirSearchFirst(const std::string& pattern, DirEntry* entry) override;
  bool DirSearchNext(DirEntry* entry) override;
  bool FindFile(const std::string& path, DirEntry* entry) override;
  bool ChangeDirectory(const std::string& path) override;
  bool IsDirectory(const std::string& path) override { return dirs.count(Resolve(path)) != 0; }
  void TouchFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  LocalTime LocalTimeNow() override { return clock; }
  bool ReadConfigFile(const std::string& name, std::string* bytes) override;
  using Host::CreateFile;
  using Host::OpenAppend;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path, NotOpened* why) override;
  std::unique_ptr<OutputFile> CreateFile(const std::string& path, NotOpened* why) override;
  std::unique_ptr<DirectoryLock> LockDirectory(const std::string& path) override;
  Reserve ReserveFile(const std::string& path) override;
  Reserve MoveFileNoReplace(const std::string& from, const std::string& to) override;
  void WriteOut(const std::string& text) override { out += text; }
  void FlushOut() override {}
  bool ReadFileStart(const std::string& path, size_t most, std::string* bytes) override;
  bool ReplaceFile(const std::string& path, const std::string& bytes) override;
  void PrintError(const std::string& text) override { err += text; }
  bool DirectoryIdentity(const std::string& path, DirIdentity* id) override;
  std::string CurrentDirectory() override { return cwd; }
  bool PathExists(const std::string& path) override;
  std::unique_ptr<HeldFile> HoldFile(const std::string& path) override;
  bool IdentityAt(const std::string& path, FileIdentity* id) override;
  bool FileSha256(const std::string& path, std::string* hex) override;
  std::unique_ptr<DupeIndex> OpenDupeIndex(const std::string& path, IndexTrouble* trouble, std::string* why) override;
  PathInfo Examine(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string* bytes) override;
  int RunProgramCollect(const std::string& path, const std::vector<std::string>& argv, std::string* output) override;
  int RunCommandLineCollect(const std::string& text, std::string* output) override;
  std::string MakeScratchDirectory(const std::string& parent) override;
  bool RemoveScratchDirectory(const std::string& path) override;
  std::string ProgramDirectory() override { return programDir; }
  bool asRoot = false;  // what RunsAsRootUnasked gives
  bool RunsAsRootUnasked() override { return asRoot; }

 private:
  std::vector<DirEntry> search_;
  size_t searchNext_ = 0;
  uint64_t lastInode_ = 0;
  std::vector<std::string> Matching(const std::string& pattern) const;
};

}  // namespace velmor::testing
