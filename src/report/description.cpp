/*
 * Decides whether DIZFILE may be touched, and carries an accepted upload's description from the
 * test directory to it. One location check, UnsafeDescriptionReason, backs both the configuration
 * findings and the clearing at the start of a run. TakeDescription leaves the cleaned text and its
 * line count in the run, and HandOnDescription writes from there, so it has to come second.
 * HandOnDescription does not repeat the location check: its USABLE argument has to carry that
 * answer.
 */
#include "report/description.h"

#include <iterator>

#include "host/format.h"
#include "host/path_style.h"
#include "posix/ascii.h"
#include "report/activity_log.h"

namespace velmor {

std::string DescriptionPath(const Run& run) {
  const std::string& path = run.settings.DIZFILE;
  if (path.empty()) return path;
  return AbsolutePathIn(path, run.startDir, run.style);
}

// The first reason that applies is returned, and its wording matters to CheckDescriptionFile.
// Directories are compared before single files, so a DIZFILE inside TESTDIR is reported as that
// whatever its name.
std::string UnsafeDescriptionReason(Host& host, const Settings& settings, const std::string& uploadDir,
                                    const std::string& startDir, const PathStyle& style) {
  const std::string& path = settings.DIZFILE;
  if (path.empty()) return "";
  if (path.back() == style.separator) return "DIZFILE names a directory, not a file";
  const std::string base = startDir.empty() ? host.CurrentDirectory() : startDir;
  const std::string dir = DirectoryPart(AbsolutePathIn(path, base, style), style);
  struct Other {
    const std::string& path;
    const char* reason;
  };
  const Other others[] = {
      {uploadDir, "DIZFILE is in the upload directory"},
      {settings.BADDIR, "DIZFILE is in BADDIR"},
      {settings.TESTDIR, "DIZFILE is in TESTDIR"},
  };
  for (const Other& o : others) {
    // A directory that is not set is skipped, so an empty UPLOADDIR or BADDIR forbids nothing.
    if (!o.path.empty() && SameDirectory(host, dir, o.path, base, style)) return o.reason;
  }
  // Removed at the start of every run: never one of VELMOR's other files.
  const std::string file = NormalisedPath(path, base, style);
  for (const char* verdict : {"FILE_OK.BBS", "FILE_BAD.BBS"}) {
    // MISCPATH is joined to the name without a separator, so it has to bring its own. Both sides
    // are normalised against the same base, so a relative and an absolute spelling of one file
    // compare equal.
    if (file == NormalisedPath(settings.MISCPATH + verdict, base, style)) return "DIZFILE is a verdict file";
  }
  if (file == NormalisedPath(kLogFileName, base, style)) return "DIZFILE is the log";
  return "";
}

std::vector<DescriptionFinding> CheckDescriptionFile(Host& host, const Settings& settings, const std::string& uploadDir,
                                                     const std::string& startDir, const PathStyle& style) {
  const std::string& path = settings.DIZFILE;
  if (path.empty()) return {};
  const std::string unsafe = UnsafeDescriptionReason(host, settings, uploadDir, startDir, style);
  if (!unsafe.empty()) {
    // In the upload directory it works for no upload but harms none.
    const bool error = unsafe != "DIZFILE is in the upload directory";
    // The flag rests on the whole text of the reason: rewording it in UnsafeDescriptionReason
    // alone would turn this warning into an error.
    return {{error, unsafe + ": a run writes and removes no description there"}};
  }
  const std::string base = startDir.empty() ? host.CurrentDirectory() : startDir;
  const std::string full = NormalisedPath(path, base, style);
  std::string dir = DirectoryPart(full, style);
  // Drops the trailing separator before the directory is examined; a root of "/" is one character
  // long and stays, as it would otherwise become empty.
  if (dir.size() > 1) dir.pop_back();
  const PathInfo info = host.Examine(dir);
  // The first test that fails names the problem, so a missing directory is not reported as
  // unwritable. Creating a file needs both write and search permission on the directory.
  const char* problem = !info.exists                         ? "does not exist"
                        : !info.directory                    ? "is not a directory"
                        : !info.writable || !info.executable ? "is not writable"
                                                             : nullptr;
  if (problem != nullptr) {
    return {{true, Format("DIZFILE %s: its directory %s %s, so no description can be written", path.c_str(),
                          dir.c_str(), problem)}};
  }
  if (host.Examine(full).directory) return {{true, Format("DIZFILE %s is a directory, not a file", path.c_str())}};
  return {};
}

std::string ClearDescriptionFile(Run& run) {
  if (run.settings.DIZFILE.empty()) return "";
  const std::string unsafe = UnsafeDescriptionReason(
      run.host, run.settings, DirectoryPart(run.upload.UploadPath, run.style), run.startDir, run.style);
  // Nothing is removed from a forbidden place: a file of that name there may be an upload or a
  // log, not an old description.
  if (!unsafe.empty()) {
    const std::string message = unsafe + ": no description written or removed there";
    run.host.Print(message + "\n");
    WriteLogLine(run, "!", message);
    return unsafe;
  }
  run.host.RemoveFile(DescriptionPath(run));
  return "";
}

void TakeDescription(Run& run) {
  if (run.settings.DIZFILE.empty() && !run.printDescription) return;
  // The unpack adapters deliver a description from a sub-folder under a
  // numbered name (FILE_ID~1.DIZ): only the root's keeps its own.
  std::string found[std::size(kDescriptionNames)];
  DirEntry entry;
  if (run.host.DirSearchFirst(run.style.AllFilesIn(run.settings.TESTDIR), &entry)) {
    do {
      const std::string upper = AsciiUpper(entry.name);
      for (size_t n = 0; n < std::size(kDescriptionNames); ++n) {
        // Entries come sorted: of two names that differ in case, the first.
        if (upper == kDescriptionNames[n] && found[n].empty()) found[n] = entry.name;
      }
    } while (run.host.DirSearchNext(&entry));
  }
  // FOUND has the order of kDescriptionNames, so FILE_ID.DIZ is tried before DESC.SDI. The first
  // name present settles it: if it cannot be read, or cleans to nothing, the other is not tried.
  for (const std::string& name : found) {
    if (name.empty()) continue;
    std::string bytes;
    if (!run.host.ReadFileStart(run.settings.TESTDIR + run.style.Sep() + name, kDescriptionReadLimit, &bytes)) return;
    const CleanDescriptionResult cleaned = CleanDescription(bytes);
    run.description = cleaned.text;
    run.descriptionLines = cleaned.lines;
    return;
  }
}

void HandOnDescription(Run& run, bool usable) {
  if (run.description.empty()) return;
  const std::string path = DescriptionPath(run);
  std::string where;
  // WHERE stays empty when no file was written, be it for an unset path, an unusable one or a
  // failed write; that later decides whether a line is logged.
  if (!path.empty() && usable) {
    if (!run.host.ReplaceFile(path, run.description)) {
      run.host.Print(Format("cannot write description %s\n", path.c_str()));
      WriteLogLine(run, "!", Format("Description not written : %s", path.c_str()));
    } else {
      where = path;
    }
  }
  if (run.printDescription) where += where.empty() ? "standard output" : " and standard output";
  if (where.empty()) return;
  // With 1 line written to /bbs/d.diz and printing on, the text is "Description handed on, 1 line
  // : /bbs/d.diz and standard output"; any other count gives "lines".
  WriteLogLine(run, "+",
               Format("Description handed on, %zu line%s : %s", run.descriptionLines,
                      run.descriptionLines == 1 ? "" : "s", where.c_str()));
}

}  // namespace velmor
