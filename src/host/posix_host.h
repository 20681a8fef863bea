// The host on a POSIX system.
#pragma once

#include <functional>
#include <vector>

#include "host/host.h"
#include "host/path_style.h"
#include "host/posix_files.h"
#include "host/posix_spawn.h"

namespace velmor {

// The 16-bit date of a file system entry, from a modification time in local
// time; dates before 1980 count as 1980-01-01, after 2107 as 2107-12-31.
uint16_t PackedDateFromTime(time_t mtime);

// VELMOR's own interpreter carried out inside the running program: a
// built-in command line of a run then costs no program start, and a
// program's line only the program's. TryRun takes a text only when it can
// carry it out exactly as the interpreter would, starting programs with
// START, and then sets *STATUS; any other text is left to the interpreter.
class InProcessCommands {
 public:
  // Starts a program for a command line and waits for it, as the host
  // waits for its children (time limit, stop signals, process group).
  using Starter = std::function<SpawnOutcome(const std::string& path, const std::vector<std::string>& argv,
                                             bool retries, const ChildStreams& streams)>;
  virtual ~InProcessCommands() = default;
  virtual bool TryRun(const std::string& text, const Starter& start, int* status) = 0;
};

class PosixHost : public CheckHost {
 public:
  // EXECUTABLE is the running velmor (argv[0]); velmor-cmd is looked for
  // beside it. BUILTINS, when given, carries out command lines with the
  // interpreter's own code while COMSPEC names no interpreter of the
  // sysop's own.
  explicit PosixHost(std::string executable, InProcessCommands* builtins = nullptr);

  using Host::RunCommandLine;
  int RunCommandLine(const std::string& text, const std::vector<std::string>& environment) override;
  using Host::RunProgram;
  int RunProgram(const std::string& path, const ProgramArgs& args, std::string* lastErrorLine) override;
  void SetTimeLimit(int seconds, TimeLimitListener* listener) override;
  int StopSignal() override;
  bool DirSearchFirst(const std::string& pattern, DirEntry* entry) override;
  bool DirSearchNext(DirEntry* entry) override;
  bool FindFile(const std::string& path, DirEntry* entry) override;
  bool ChangeDirectory(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  void TouchFile(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  LocalTime LocalTimeNow() override;
  bool ReadConfigFile(const std::string& name, std::string* bytes) override;
  using Host::CreateFile;
  using Host::OpenAppend;
  std::unique_ptr<AppendFile> OpenAppend(const std::string& path, NotOpened* why) override;
  std::unique_ptr<OutputFile> CreateFile(const std::string& path, NotOpened* why) override;
  std::unique_ptr<DirectoryLock> LockDirectory(const std::string& path) override;
  Reserve ReserveFile(const std::string& path) override;
  Reserve MoveFileNoReplace(const std::string& from, const std::string& to) override;
  bool ReadFileStart(const std::string& path, size_t most, std::string* bytes) override;
  bool ReplaceFile(const std::string& path, const std::string& bytes) override;
  void PrintError(const std::string& text) override;
  bool DirectoryIdentity(const std::string& path, DirIdentity* id) override;
  std::string CurrentDirectory() override;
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
  std::string ProgramDirectory() override;
  bool RunsAsRootUnasked() override;

  // The interpreter RunCommandLine starts: COMSPEC, else velmor-cmd beside
  // the executable, else velmor-cmd along PATH.
  std::string CommandInterpreter() const;
  // True when COMSPEC names an interpreter (set and not empty).
  static bool InterpreterFromEnvironment();

 protected:
  void WriteOut(const std::string& text) override;
  void FlushOut() override;

 private:
  std::string executable_;
  InProcessCommands* builtins_ = nullptr;
  int timeLimit_ = kDefaultTimeLimit;
  TimeLimitListener* listener_ = nullptr;
  OrdinaryFileList search_;
  size_t searchNext_ = 0;
};

// The argv a child gets for ARGS: the first element unchanged, setting
// elements split into words, word elements whole.
std::vector<std::string> BuildArgv(const ProgramArgs& args);

}  // namespace velmor
