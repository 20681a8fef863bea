/*
 * Tries the configured programs on sample files and collects what would go wrong as findings, an
 * error or a warning with the key it belongs to. TrySetUp finds the samples, locks TESTDIR and
 * makes one scratch directory there, then lets a Trial run the unpackers, the scanner and the ZIP
 * comment command in that order. The steps share the findings list, the time limit flags and the
 * process's working directory, which each step sets before starting its child. A failed step adds
 * a finding and the next one still runs. The scratch directory goes before the lock is released.
 */
#include "run/config_trial.h"

#include <memory>

#include "checks/checks.h"
#include "config/formats.h"
#include "host/format.h"
#include "host/program_path.h"
#include "host/words.h"
#include "run/complaints.h"
#include "run/frame.h"

namespace velmor {

namespace {

// Hears whether the time limit cut a child or the wait for TESTDIR short.
class TrialTimeLimit : public TimeLimitListener {
 public:
  // Only ever set here, never cleared: whoever starts a child sets it to false first, or an
  // earlier child's timeout would be blamed on the next one.
  bool childStopped = false;
  bool lockTimedOut = false;
  void ChildStopped(const std::string& /*program*/, bool /*command*/, int /*seconds*/) override { childStopped = true; }
  void LockTimedOut(const std::string& /*path*/, int /*seconds*/) override { lockTimedOut = true; }
};

// Compares whole words by content, so a word that merely begins with WORD does not count.
bool HasWord(const std::vector<std::string>& words, const char* word) {
  for (const std::string& w : words) {
    if (w == word) return true;
  }
  return false;
}

// What a program said, quoted line by line: its own words are what tells
// the sysop what is wrong.
std::string Said(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without a newline ends at the end of the text; start then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Blank lines are dropped before the last six are chosen, so trailing empty output cannot push
    // the reason out.
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return "and said nothing";
  // The last lines carry the reason; a long listing before them does not.
  constexpr size_t kShown = 6;
  std::string said = lines.size() > kShown ? "and said ... " : "and said ";
  // With 8 lines kept, i starts at 2 and the first two give way to the "..."; with 6 or fewer it
  // starts at 0.
  for (size_t i = lines.size() > kShown ? lines.size() - kShown : 0; i < lines.size(); ++i) {
    // Both openings end in a space and each quoted line ends in a quote mark, so the last
    // character tells whether a " / " is due: two lines give: and said "a" / "b".
    said += Format("%s\"%s\"", said.back() == ' ' ? "" : " / ", lines[i].c_str());
  }
  return said;
}

// State of one trial. The reference members point at objects of TrySetUp and its caller, so a
// Trial must not outlive that call. It is filled by position there, so the order of the fields
// matters. samples and scratch start empty and have to be set before any Try method runs.
struct Trial {
  CheckHost& host;
  const PathStyle& style;
  const Settings& s;
  const ExtensionGroups& groups;
  std::string startDir;
  const std::set<std::string>& skip;
  TrialTimeLimit& limit;
  int seconds;
  std::string samples;  // ends in the separator
  std::string scratch;
  std::vector<TrialFinding> findings;

  // An error; an empty KEY means that no single setting is to blame.
  void Fail(const std::string& key, std::string text) { findings.push_back(TrialFinding{true, key, std::move(text)}); }
  void Warn(const std::string& key, std::string text) { findings.push_back(TrialFinding{false, key, std::move(text)}); }

  std::string Join(const std::string& dir, const std::string& name) const { return dir + style.separator + name; }

  // How a child ended, in words.
  std::string Ended(int status) const {
    // The order of the tests matters. A child stopped at the limit may also end with a status
    // above 128, so the time limit is asked first; otherwise 137 would read as "killed by signal
    // 9" and hide TIMELIMIT as the cause.
    if (status == -1) return "could not be started";
    if (status >= 128 && limit.childStopped) {
      return Format("was stopped at the time limit of %d seconds (TIMELIMIT)", seconds);
    }
    if (status > 128) return Format("was killed by signal %d", status - 128);
    return Format("ended with status %d", status);
  }

  // The program a run starts for PATH (relative ones are found from
  // TESTDIR, where a run starts them), or "" when there is none to run.
  std::string Runnable(const std::string& path) const {
    if (path.empty()) return "";
    // With TESTDIR /t and the separator /, "bin/unzip" becomes /t/bin/unzip, while "/bin/unzip"
    // stays as it is.
    const std::string full = path[0] == style.separator ? path : Join(s.TESTDIR, path);
    return RunnableProgram(host, full);
  }

  // A new directory inside the scratch directory; "" after a finding.
  std::string NewDir() {
    // Everything made here lies below scratch, so removing that one directory at the end of
    // TrySetUp clears up after all the steps.
    const std::string dir = host.MakeScratchDirectory(scratch);
    if (dir.empty()) Fail("TESTDIR", Format("no directory can be made inside %s", scratch.c_str()));
    return dir;
  }

  bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::unique_ptr<OutputFile> out = host.CreateFile(path);
    // Close counts as well as Write, since buffered bytes can fail to reach the disk as late as
    // that. The tests stop at the first failure, so a null file is never used.
    const bool ok = out && out->Write(bytes) && out->Close();
    if (!ok) Fail("TESTDIR", Format("%s cannot be written", path.c_str()));
    return ok;
  }

  // SAMPLE (a file of the samples' directory) copied into DIR as NAME; its
  // path, or "" after a finding.
  std::string CopySample(const std::string& sample, const std::string& dir, const std::string& name) {
    std::string bytes;
    if (!host.ReadFile(samples + sample, &bytes)) {
      Fail("", Format("the sample %s%s cannot be read: reinstall velmor", samples.c_str(), sample.c_str()));
      return "";
    }
    const std::string path = Join(dir, name);
    return WriteBytes(path, bytes) ? path : "";
  }

  void TryUnpackers();
  void TryUnpacker(const ArchiveFormat& format, const std::string& program, const std::string& words);
  void TryScanner();
  int Scan(const std::string& program, const std::string& dir, std::string* output);
  std::string ScannerHint(const std::string& output) const;
  void TryComment();
};

void Trial::TryUnpackers() {
  for (const ArchiveFormat& u : ArchiveFormats()) {
    const ExtensionType type = ClassifyExtension(groups, u.extension);
    if (type.result != UploadType::Known || !type.archive || skip.count(u.programKey) != 0)
      continue;  // no upload reaches it
    // ARCHIVERPATH is put straight before the program's name, so it has to bring its own trailing
    // separator. The program and its words are members of Settings picked by the format's table
    // entry, which lets one loop serve all formats.
    TryUnpacker(u, s.ARCHIVERPATH + s.*u.program, s.*u.words);
  }
}

// Unpacks one sample archive and asks for two things: status 0, and the known member in the
// working directory with exactly the expected bytes. The status alone would not show an unpacker
// that writes elsewhere or only lists the archive.
void Trial::TryUnpacker(const ArchiveFormat& format, const std::string& program, const std::string& words) {
  const char* ext = format.extension;
  const char* key = format.programKey;
  const char* paraKey = format.wordsKey;
  const std::string runnable = Runnable(program);
  // No finding is added here when there is no program to run; the format is just passed over.
  if (runnable.empty()) return;
  const std::string uploads = NewDir();
  // The archive and the unpacked files get separate directories, so whatever is found in work was
  // put there by the unpacker. When the first directory fails the second is not tried, which keeps
  // it to one finding.
  const std::string work = uploads.empty() ? "" : NewDir();
  if (work.empty()) return;
  const std::string upload = CopySample(format.sample, uploads, "SAMPLE" + std::string(ext));
  if (upload.empty()) return;
  std::string expected;
  host.ReadFile(samples + kSampleMember, &expected);

  // As a run starts it: in the directory it unpacks into, the words of
  // UNxxxPARA, then the upload.
  std::vector<std::string> argv = {" "};
  for (std::string& w : SplitWordTexts(words)) argv.push_back(std::move(w));
  argv.push_back(SafeArgumentPath(upload));
  std::string output;
  limit.childStopped = false;
  // No target directory is passed in the words added here, so the working directory alone decides
  // where the member lands.
  host.ChangeDirectory(work);
  const int status = host.RunProgramCollect(runnable, argv, &output);
  // ext + 1 skips the dot: ".ZIP" is shown as "ZIP".
  const std::string what = Format("the unpacker for %s %s on a sample %s archive", ext, runnable.c_str(), ext + 1);
  if (status != 0) {
    std::string hint = Format("; check %s [%s]", paraKey, words.c_str());
    const ChildComplaints said = ReadComplaints(output);
    if (said.unknownWord) {
      hint = Format("; %s may hold only -q, -v, e, --max-bytes=N and --max-files=N (such as: %s -q)", paraKey, paraKey);
    } else if (said.notInstalled) {
      hint = "; install the Debian package it names";
    }
    Fail(key, Format("%s %s %s: every such upload would be rejected%s", what.c_str(), Ended(status).c_str(),
                     Said(output).c_str(), hint.c_str()));
    // Stops here so that a failed unpacker is not reported a second time for the missing member.
    return;
  }
  std::string delivered;
  if (!host.ReadFile(Join(work, kSampleMember), &delivered) || delivered != expected) {
    Fail(key, Format("%s ended with status 0 but did not deliver %s (%zu bytes) into the directory it was started "
                     "in: a run would check and scan nothing of the archive",
                     what.c_str(), kSampleMember, expected.size()));
  }
}

// Runs the scanner over every file in DIR as a run does over TESTDIR.
int Trial::Scan(const std::string& program, const std::string& dir, std::string* output) {
  // Must come before the marker is touched and the child started, as both depend on the working
  // directory.
  host.ChangeDirectory(dir);
  host.TouchFile(kMarkerFile);
  std::vector<std::string> argv = {kMarkerFile};
  for (std::string& w : SplitWordTexts(s.VIRPARA)) argv.push_back(std::move(w));
  argv.push_back(style.scanDrivePrefix + style.AllFilesIn(dir));
  limit.childStopped = false;
  return host.RunProgramCollect(program, argv, output);
}

// What to change, where the scanner's words tell it.
std::string Trial::ScannerHint(const std::string& output) const {
  const std::string name = style.LastPart(s.VIRPRG);
  const std::vector<std::string> words = SplitWordTexts(s.VIRPARA);
  const ChildComplaints said = ReadComplaints(output);
  // True only when the name begins with "clam": clamscan matches, velmor-scan does not. This is
  // asked first, because advice about VIRPARA or the database would not help while the file
  // pattern goes unexpanded.
  if (name.rfind("clam", 0) == 0) {
    return Format(
        "; set VIRPRG to velmor-scan (%svelmor-scan): a run names the files as DIR%c*.*, which %s "
        "does not expand",
        host.ProgramDirectory().c_str(), style.separator, name.c_str());
  }
  if (HasWord(words, "--clamd") && !HasWord(words, "--fdpass") && !HasWord(words, "--stream") &&
      said.permissionDenied) {
    return "; add --fdpass to VIRPARA: the daemon cannot read TESTDIR itself, --fdpass hands it the open files";
  }
  if (said.noDatabase) return kNoDatabaseHint;
  return "";
}

// Two scans with opposite expectations: a harmless sample must give status 0, and the anti-virus
// test file must not. Either alone would pass a scanner that gives the same answer to everything.
void Trial::TryScanner() {
  const std::string program = Runnable(s.VIRPRG);
  if (program.empty() || skip.count("VIRPRG") != 0) return;
  const std::string clean = NewDir();
  if (clean.empty() || CopySample(FormatOfExtension(".ZIP")->sample, clean, "SAMPLE.ZIP").empty()) return;
  std::string output;
  int status = Scan(program, clean, &output);
  if (status != 0) {
    Fail("VIRPRG", Format("the scanner %s with VIRPARA [%s] %s over a clean sample %s: every upload would be "
                          "rejected%s",
                          program.c_str(), s.VIRPARA.c_str(), Ended(status).c_str(), Said(output).c_str(),
                          ScannerHint(output).c_str()));
    // A scanner that objects to a harmless file proves nothing by objecting to the test file, so
    // the second scan is left out.
    return;
  }
  // A fresh directory, so the second scan sees the test file without the ZIP sample.
  const std::string found = NewDir();
  if (found.empty() || !WriteBytes(Join(found, "AVTEST.COM"), AntivirusTestFile())) return;
  status = Scan(program, found, &output);
  // velmor-scan is held to status 1 for a find, so a 2 from it is an error. For other scanners any
  // status from 1 to 127 is taken as a find.
  const bool isAdapter = style.LastPart(program) == "velmor-scan";
  if (status == 0) {
    Fail("VIRPRG", Format("the scanner %s with VIRPARA [%s] did not find the standard anti-virus test file %s: its "
                          "virus database is missing or empty; install clamav-freshclam and run freshclam, or name "
                          "a database with --database=DIR",
                          program.c_str(), s.VIRPARA.c_str(), Said(output).c_str()));
  } else if (status < 0 || status >= 128 || (isAdapter && status != 1)) {
    Fail("VIRPRG", Format("the scanner %s with VIRPARA [%s] %s over the standard anti-virus test file instead of "
                          "finding it %s%s",
                          program.c_str(), s.VIRPARA.c_str(), Ended(status).c_str(), Said(output).c_str(),
                          ScannerHint(output).c_str()));
  }
}

void Trial::TryComment() {
  if (ClassifyExtension(groups, ".ZIP").result != UploadType::Known) return;  // no ZIP upload is ever commented
  // ZIPPRG may carry words after the program, so only the first word is looked up as a file; the
  // whole command line is run further down.
  const std::vector<std::string> words = SplitWordTexts(s.ARCHIVERPATH + s.ZIPPRG);
  if (words.empty() || Runnable(words[0]).empty() || skip.count("ZIPPRG") != 0) return;
  const std::string dir = NewDir();
  if (dir.empty()) return;
  const std::string zip = CopySample(FormatOfExtension(".ZIP")->sample, dir, "SAMPLE.ZIP");
  if (zip.empty()) return;
  std::string before;
  // Kept to compare with the file afterwards: a command can end with status 0 and still have added
  // no comment. That is only a warning, as the upload itself would still be accepted.
  host.ReadFile(zip, &before);
  // As a run gives it, from TESTDIR.
  const std::string command = ComposeCommentCommand(s, zip);
  host.ChangeDirectory(s.TESTDIR);
  std::string output;
  limit.childStopped = false;
  const int status = host.RunCommandLineCollect(command, &output);
  std::string after;
  host.ReadFile(zip, &after);
  if (status != 0) {
    Fail("ZIPPRG", Format("the comment command [%s] %s on a copy of the sample ZIP %s: accepted ZIP uploads would "
                          "get no banner; check ZIPPRG, ZIPCOMM and BANNER",
                          command.c_str(), Ended(status).c_str(), Said(output).c_str()));
  } else if (after == before) {
    Warn("ZIPPRG", Format("the comment command [%s] ended with status 0 but left the copy of the sample ZIP as it "
                          "was: accepted ZIP uploads would get no banner",
                          command.c_str()));
  }
}

}  // namespace

// The well-known 68-byte EICAR string, without a newline. Neither half matches it alone, so a
// scanner reading this source or the built program need not take it for the test file.
std::string AntivirusTestFile() {
  // Two halves, joined only here.
  const std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$";
  const std::string tail = "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  return head + tail;
}

// The order is the order of preference, as TrySetUp takes the first directory that holds the ZIP
// sample. With a program directory of /usr/bin/ the second candidate lies under
// /usr/bin/../lib/velmor/. Each entry ends in a slash so that file names can be appended directly.
std::vector<std::string> SampleDirectories(CheckHost& host, const Settings& settings) {
  std::vector<std::string> dirs;
  if (!settings.ARCHIVERPATH.empty()) dirs.push_back(settings.ARCHIVERPATH + kSampleDirName + "/");
  const std::string self = host.ProgramDirectory();
  if (!self.empty()) {
    dirs.push_back(self + "../lib/velmor/" + kSampleDirName + "/");
    dirs.push_back(self + kSampleDirName + "/");
  }
  return dirs;
}

// Has no early return on purpose of order: every path reaches the end, where the start directory
// and the default time limit are put back.
std::vector<TrialFinding> TrySetUp(CheckHost& host, const PathStyle& style, const Settings& settings,
                                   const ExtensionGroups& groups, const std::string& startDir,
                                   const std::set<std::string>& skip) {
  TrialTimeLimit limit;
  const int seconds = TimeLimitInForce(settings);
  // The host is given the address of a local object, so it has to be detached before this function
  // returns.
  host.SetTimeLimit(seconds, &limit);
  Trial t{host, style, settings, groups, startDir, skip, limit, seconds, {}, {}, {}};

  std::string looked;
  for (const std::string& dir : SampleDirectories(host, settings)) {
    // The ZIP sample stands for the whole set; another sample missing from the chosen directory is
    // reported when it is copied.
    const PathInfo info = host.Examine(dir + FormatOfExtension(".ZIP")->sample);
    if (info.exists && info.regular && info.readable) {
      t.samples = dir;
      break;
    }
    looked += (looked.empty() ? "" : ", ") + dir;
  }
  if (t.samples.empty()) {
    t.Fail("", Format("the sample archives are not found (looked in %s): the programs cannot be tried; reinstall "
                      "velmor, or check without trying them (velmor --check --no-run)",
                      looked.c_str()));
  } else {
    // Runs take turns in TESTDIR: no run's cleaning meets the samples, and
    // the trial meets no upload.
    std::unique_ptr<DirectoryLock> lock = host.LockDirectory(settings.TESTDIR);
    if (!lock) {
      // A null lock has two causes, and only the listener's flag tells a wait that ran out from a
      // lock that failed.
      t.Fail("TESTDIR", limit.lockTimedOut ? Format("TESTDIR stayed in use by a run for %d seconds: the programs "
                                                    "were not tried; check again",
                                                    seconds)
                                           : std::string("TESTDIR cannot be locked: the programs were not tried"));
    } else {
      t.scratch = host.MakeScratchDirectory(settings.TESTDIR);
      if (t.scratch.empty()) {
        t.Fail("TESTDIR", "no scratch directory can be made in TESTDIR: the programs were not tried");
      } else {
        t.TryUnpackers();
        t.TryScanner();
        t.TryComment();
        // The steps leave the working directory inside scratch or TESTDIR; stepping out first
        // keeps the process from standing in a directory that is being removed.
        host.ChangeDirectory(startDir);
        if (!host.RemoveScratchDirectory(t.scratch)) {
          t.Fail("TESTDIR",
                 Format("the scratch directory %s could not be removed: remove it by hand", t.scratch.c_str()));
        }
      }
    }
  }
  host.ChangeDirectory(startDir);
  // Passing nullptr detaches the listener, which is destroyed on return; a later timeout would
  // otherwise call into a dead object.
  host.SetTimeLimit(kDefaultTimeLimit, nullptr);
  return t.findings;
}

}  // namespace velmor
