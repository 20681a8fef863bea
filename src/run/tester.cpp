#include "run/tester.h"

#include "host/format.h"
#include "report/activity_log.h"
#include "report/shown_name.h"
#include "run/frame.h"

namespace velmor {

const char* const kTesterUsageText =
    "Usage: velmor-test [--config-dir=DIR | --config-dir DIR] [--print-description]\n"
    "                   [--print-duplicate] FULLPATH\n"
    "Checks the upload FULLPATH as velmor does (verdict file, log, BADDIR),\n"
    "from DIR (which holds VELMOR.CFG) or else from the current directory.\n"
    "--print-description writes an accepted archive's FILE_ID.DIZ (or DESC.SDI),\n"
    "cleaned, after the verdict line.\n"
    "--print-duplicate writes, for an upload rejected as a duplicate (DUPEINDEX),\n"
    "\"duplicate of PATH; HOW\" after the verdict line: the file area's file it matched.\n"
    "Exit status: 0 accepted, 1 rejected, 2 could not be checked (also: the\n"
    "virus scanner could not run, or the upload changed while it was checked;\n"
    "the upload is in BADDIR, check it again later).\n"
    "Manual: man velmor-test.\n";

int RunTester(Host& host, const std::vector<std::string>& args, const PathStyle& style) {
  std::string configDir;
  std::string path;
  bool havePath = false;
  bool optionsEnd = false;
  bool printDescription = false;
  bool printDuplicate = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsEnd && a == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && args.size() == 1 && a == "--help") {
      host.Print(kTesterUsageText);
      return 0;
    } else if (!optionsEnd && args.size() == 1 && a == "--version") {
      host.Print(Format("VELMOR %s\n", kProgramVersion));
      return 0;
    } else if (!optionsEnd && a == "--print-description") {
      printDescription = true;
    } else if (!optionsEnd && a == "--print-duplicate") {
      printDuplicate = true;
    } else if (!optionsEnd && a.rfind("--config-dir=", 0) == 0) {
      configDir = a.substr(13);
    } else if (!optionsEnd && a == "--config-dir" && i + 1 < args.size()) {
      // The directory as the next word, as GNU tools allow.
      configDir = args[++i];
    } else if (!havePath && (optionsEnd || a.rfind("--", 0) != 0)) {
      path = a;
      havePath = true;
    } else {
      host.Print(kTesterUsageText);
      return kTesterNotChecked;
    }
  }
  UploadParts parts;
  if (!havePath || !SplitUploadPath(path, style, &parts)) {
    host.Print(kTesterUsageText);
    return kTesterNotChecked;
  }
  // The upload is named from where the BBS called; the run works from the
  // configuration's directory.
  if (parts.directory.empty() || parts.directory[0] != style.separator) {
    const std::string here = host.CurrentDirectory();
    if (here.empty()) {
      host.Print("velmor-test: the current directory is unknown\n");
      return kTesterNotChecked;
    }
    parts.directory = here + style.separator + parts.directory;
  }
  if (!configDir.empty() && !host.ChangeDirectory(configDir)) {
    host.Print(Format("velmor-test: cannot enter %s\n", configDir.c_str()));
    return kTesterNotChecked;
  }
  const RunOutcome outcome = RunUpload(host, {parts.directory, parts.name, parts.extension}, style, printDescription);
  int result = kTesterRejected;
  // A scanner that could not run found nothing and passed nothing, nor do
  // checks of an upload that changed meanwhile: the upload is in BADDIR, to
  // be checked again.
  if (!outcome.checked || outcome.status != 0 || outcome.notChecked) {
    result = kTesterNotChecked;
  } else if (outcome.accepted) {
    // Accepted only while the upload is still where the BBS will take it.
    DirEntry entry;
    if (host.FindFile(parts.directory + parts.name + parts.extension, &entry)) result = kTesterAccepted;
  }
  static const char* const kWords[] = {"accepted", "rejected", "not checked"};
  host.Print(Format("velmor-test: %s\n", kWords[result]));
  // Only an upload the BBS keeps has a description to show.
  if (printDescription && result == kTesterAccepted) host.Print(outcome.description);
  if (printDuplicate && !outcome.duplicateOf.empty()) {
    host.Print("duplicate of " + ShownName(outcome.duplicateOf) + "; " + outcome.duplicateHow + "\n");
  }
  host.Flush();
  return result;
}

}  // namespace velmor
