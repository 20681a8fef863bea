#include "cmd/builtins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "cmd/file_copy.h"
#include "cmd/messages.h"
#include "host/posix_files.h"
#include "host/wildcard.h"

namespace velmor::cmd {

namespace {

// Why the exact name PATH is no ordinary file.
std::string WhyNotOrdinary(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ShowName(path) + ": " + ErrorText(errno);
  if (S_ISDIR(st.st_mode)) return ShowName(path) + " is a directory";
  if (S_ISLNK(st.st_mode)) return ShowName(path) + " is a symbolic link";
  return ShowName(path) + " is not an ordinary file";
}

// The files that one operand names: with wildcards the ordinary files of its
// directory that match, sorted by name (kept compactly: a test directory may
// hold very many); else the one path, when it is an ordinary file or, with
// LINKS_BY_NAME, a symbolic link (which DEL removes itself). Each built-in
// looks at every file again before it acts on it, so the listing takes the
// directory's word for the type and looks up nothing else.
class OperandFiles {
 public:
  // False with *WHY when nothing matches.
  bool Find(const Word& operand, bool linksByName, std::string* why) {
    list_.Clear();
    exact_.clear();
    if (IsWildcardSet(operand)) {
      wildcards_ = true;
      const PatternParts parts = SplitPattern(operand.text, '/');
      dir_ = parts.dir;
      if (!list_.ReadNames(parts.dir, parts.last)) {
        const int error = errno;
        *why = "cannot read directory " + ShowName(parts.dir.empty() ? "." : parts.dir) + ": " + ErrorText(error);
        return false;
      }
      if (list_.size() == 0) *why = "no file matches " + ShowName(operand.text);
      return list_.size() != 0;
    }
    wildcards_ = false;
    PosixFileInfo info;
    struct stat st;
    if (LookupOrdinaryFile(operand.text, &info) ||
        (linksByName && !operand.text.empty() && lstat(operand.text.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      exact_ = operand.text;
      return true;
    }
    *why = WhyNotOrdinary(operand.text);
    return false;
  }

  size_t size() const { return wildcards_ ? list_.size() : 1; }
  // The path of file I, valid until the next call: a match's path is put
  // together in the same string every time.
  const std::string& Path(size_t i) {
    if (!wildcards_) return exact_;
    path_.assign(dir_);
    if (!dir_.empty() && dir_.back() != '/') path_ += '/';
    path_.append(list_.Name(i));
    return path_;
  }

 private:
  bool wildcards_ = false;
  OrdinaryFileList list_;
  std::string dir_;
  std::string exact_;
  std::string path_;
};

int Usage(Builtin builtin, const std::string& text) {
  ReportError(std::string(BuiltinName(builtin)) + ": " + text);
  return 1;
}

// ATTRIB files [+|-r] [+|-s] [+|-h]
int Attrib(const Command& command) {
  enum class ReadOnly { Keep, Set, Clear } readOnly = ReadOnly::Keep;
  std::vector<const Word*> names;
  for (const Word& w : command.operands) {
    if (IsSwitch(w, "+r")) {
      readOnly = ReadOnly::Set;
    } else if (IsSwitch(w, "-r")) {
      readOnly = ReadOnly::Clear;
    } else if (!(IsSwitch(w, "+s") || IsSwitch(w, "-s") || IsSwitch(w, "+h") || IsSwitch(w, "-h"))) {
      names.push_back(&w);
    }
  }
  if (names.empty()) return Usage(Builtin::Attrib, "no file named");

  Failures failures;
  OperandFiles files;
  std::string why;
  for (const Word* name : names) {
    if (!files.Find(*name, false, &why)) {
      failures.Add("ATTRIB: " + why);
      continue;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& path = files.Path(i);
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        failures.Add("ATTRIB: " + WhyNotOrdinary(path));
        continue;
      }
      mode_t mode = st.st_mode & 07777;
      if (readOnly == ReadOnly::Set) mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
      if (readOnly == ReadOnly::Clear) mode |= S_IWUSR;
      if (mode == (st.st_mode & 07777)) continue;
      // With AT_SYMLINK_NOFOLLOW a path that has become a link meanwhile is
      // refused, never followed.
      if (fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        failures.Add("ATTRIB: cannot change " + ShowName(path) + ": " + ErrorText(errno));
      }
    }
  }
  return failures.Finish();
}

// DEL files [/N] [/P]
int Del(const Command& command) {
  std::vector<const Word*> names;
  for (const Word& w : command.operands) {
    if (!IsSwitch(w, "/n") && !IsSwitch(w, "/p")) names.push_back(&w);
  }
  if (names.empty()) return Usage(Builtin::Del, "no file named");

  Failures failures;
  OperandFiles files;
  std::string why;
  for (const Word* name : names) {
    if (!files.Find(*name, true, &why)) {
      failures.Add("DEL: " + why);
      continue;
    }
    // unlink never removes a directory and removes a link itself.
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string& path = files.Path(i);
      if (unlink(path.c_str()) != 0) failures.Add("DEL: cannot delete " + ShowName(path) + ": " + ErrorText(errno));
    }
  }
  return failures.Finish();
}

// COPY source destination
int Copy(const Command& command) {
  const std::vector<Word>& operands = command.operands;
  if (operands.size() < 2) return Usage(Builtin::Copy, "a source and a destination are needed");
  if (operands.size() > 2) return Usage(Builtin::Copy, "too many operands (a source and a destination are needed)");
  const Word& destination = operands[1];
  if (IsWildcardSet(destination)) {
    return Usage(Builtin::Copy, "wildcards in the destination " + ShowName(destination.text) + " are not supported");
  }

  OperandFiles sources;
  std::string why;
  if (!sources.Find(operands[0], false, &why)) return Usage(Builtin::Copy, why);

  struct stat st;
  const bool intoDirectory = stat(destination.text.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!intoDirectory && sources.size() > 1) {
    return Usage(Builtin::Copy, "the destination " + ShowName(destination.text) + " is no directory");
  }

  // A file size limit must end a copy with a write error that removes the
  // temporary file, not with the signal.
  std::signal(SIGXFSZ, SIG_IGN);
  Failures failures;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources.Path(i);
    const std::string target = intoDirectory ? JoinPath(destination.text, BaseName(source)) : destination.text;
    std::string error;
    if (!CopyOrdinaryFile(source, target, &error)) failures.Add("COPY: " + error);
  }
  return failures.Finish();
}

}  // namespace

int RunBuiltin(Builtin builtin, const Command& command) {
  switch (builtin) {
    case Builtin::Attrib:
      return Attrib(command);
    case Builtin::Copy:
      return Copy(command);
    case Builtin::Del:
      return Del(command);
    case Builtin::None:
      break;
  }
  return 1;
}

}  // namespace velmor::cmd
