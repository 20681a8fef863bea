/*
 * Sorts the command line into a printed text, a configuration check, a usage error or a checked
 * upload. RunFrame picks the mode and hands an upload to RunUpload, which loads the settings,
 * builds the upload's identity from the arguments and starts RunCheckSequence. One Run object
 * carries settings, identity, notes and results through these steps, and RunUpload copies what its
 * caller needs out of it at the end. The settings have to be loaded before the identity is built
 * and the time limit is set, since both are derived from them.
 */
#include "run/frame.h"

#include "checks/checks.h"
#include "config/formats.h"
#include "host/format.h"
#include "host/words.h"
#include "posix/ascii.h"
#include "report/activity_log.h"
#include "report/verdict_line.h"
#include "run/config_check.h"

namespace velmor {

namespace {

// Logs what the time limit cut short.
class TimeLimitLog : public TimeLimitListener {
 public:
  explicit TimeLimitLog(Run& run) : run_(run) {}
  void ChildStopped(const std::string& program, bool command, int seconds) override {
    LogChildStopped(run_, program, command, seconds);
    // Only a stop with COMMAND false is noted in the run; with COMMAND true the log line is the
    // sole trace left here.
    if (!command) run_.notes.childStoppedAfter = seconds;
  }
  void LockTimedOut(const std::string& path, int seconds) override {
    LogLockTimedOut(run_, path, seconds);
    run_.notes.unpackReason = Format("TESTDIR still locked by another run after %d s", seconds);
  }

 private:
  Run& run_;
};

// The time limit of the settings; one that is no usable number of seconds
// says so and gives the default, never "no limit".
int TimeLimitOf(Run& run) {
  const int seconds = TimeLimitInForce(run.settings);
  // TimeLimitInForce has already replaced an unusable value by the default, so the text is parsed
  // again to tell a fallback from a TIMELIMIT that happens to equal the default.
  if (TimeLimitSeconds(run.settings.TIMELIMIT) == 0) {
    run.host.Print(Format("TIMELIMIT %s is no number of seconds from 1 to %d, %d used\n",
                          run.settings.TIMELIMIT.c_str(), kMaxTimeLimit, seconds));
  }
  return seconds;
}

}  // namespace

// ARCHIVERPATH and ZIPPRG are joined with nothing between them, so a non-empty ARCHIVERPATH has to
// end in its separator already. The settings' own parts go in as written, unquoted, so ZIPCOMM can
// carry several words.
std::string ComposeCommentCommand(const Settings& settings, const std::string& uploadPath) {
  // The upload path is one quoted word, so none of its characters can end
  // the command, start another or redirect; "./" keeps a leading '-' from
  // reading as an option of the ZIP program.
  return settings.ARCHIVERPATH + settings.ZIPPRG + " " + QuoteWord(SafeArgumentPath(uploadPath)) + " " +
         settings.ZIPCOMM + " " + settings.BANNER;
}

// Trims blanks and tabs at both ends and then accepts digits alone, so a sign, a decimal point or
// an inner blank gives 0. For example " 15 " gives 15 and "007" gives 7. A plain "0" gives 0 as
// well, so callers treat it like unusable text.
int TimeLimitSeconds(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (begin == end) return 0;
  long value = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    // Testing after each digit keeps the value at or below kMaxTimeLimit before the next
    // multiplication, so a long row of digits cannot overflow: "864001" passes 86400, becomes
    // 864001 and returns 0.
    if (value > kMaxTimeLimit) return 0;
  }
  return static_cast<int>(value);
}

int TimeLimitInForce(const Settings& settings) {
  const int seconds = TimeLimitSeconds(settings.TIMELIMIT);
  return seconds != 0 ? seconds : kDefaultTimeLimit;
}

// "/up/a.tar.gz" is cut into "/up/", "a.tar" and ".gz" with '/' as separator. The parts joined
// again give PATH, which BuildUploadIdentity relies on when it concatenates them. PARTS is left
// untouched when the result is false.
bool SplitUploadPath(const std::string& path, const PathStyle& style, UploadParts* parts) {
  const size_t cut = path.rfind(style.separator);
  const size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
  if (nameStart >= path.size()) return false;
  const std::string file = path.substr(nameStart);
  const size_t dot = file.rfind('.');
  parts->directory = path.substr(0, nameStart);
  // Without a dot, substr gets npos as its length and takes the whole name. A leading dot counts
  // too, so ".profile" becomes an empty name with the extension ".profile".
  parts->name = file.substr(0, dot);
  parts->extension = dot == std::string::npos ? std::string() : file.substr(dot);
  return true;
}

// With fewer than three arguments at() throws std::out_of_range, so the count has to be tested
// beforehand, as RunUpload does.
UploadIdentity BuildUploadIdentity(const std::vector<std::string>& args, const Settings& settings) {
  UploadIdentity id;
  // Arguments after the third are joined in as well, and the path keeps its case; only UploadExt
  // and UploadName are upper-cased. "/up/", "a", ".zip" give the path "/up/a.zip" and the name
  // "A.ZIP".
  for (const std::string& a : args) id.UploadPath += a;
  id.DirectoryArg = args.at(0);
  id.ExtensionArg = args.at(2);
  id.UploadExt = AsciiUpper(args.at(2));
  id.UploadName = AsciiUpper(args.at(1)) + id.UploadExt;
  id.CommentCommand = ComposeCommentCommand(settings, id.UploadPath);
  id.BadReportPath = settings.MISCPATH + "FILE_BAD.BBS";
  id.OkReportPath = settings.MISCPATH + "FILE_OK.BBS";
  return id;
}

const char* const kUsageText =
    "Usage: velmor DIRECTORY NAME .EXT    check one upload (DIRECTORY ends in /)\n"
    "       velmor --check [FILE]         check VELMOR.CFG (or FILE); try what it names\n"
    "              [--no-run]             only judge the settings, run no program\n"
    "              [--upload-dir[=]DIR]   also judge them against the upload directory\n"
    "       velmor --help | --version\n"
    "\n"
    "A run reads VELMOR.CFG and writes velmor.log in the current directory; the\n"
    "verdict goes to MISCPATH/FILE_OK.BBS or FILE_BAD.BBS, never into the status.\n"
    "\n"
    "Exit status of a run: 0 done; 1 VELMOR.CFG cannot be opened; 7 its VERSION\n"
    "is not 1.00; 129, 130, 143 stopped by SIGHUP, SIGINT, SIGTERM (no verdict);\n"
    "255 fewer than three arguments, or the log failed.\n"
    "Exit status of --check: 0 nothing wrong (warnings allowed), 1 something is;\n"
    "2 wrong use (a word starting with -- that is no option above).\n"
    "For an exit status that carries the verdict, see velmor-test(1).\n"
    "\n"
    "Manual: man velmor (docs/velmor.1 in the sources).\n";

const char* const kRootRunReason = "the unpackers and the scanner read strangers' archives with every right root has";

void WarnWhenRoot(Host& host, const char* program, const char* why) {
  if (!host.RunsAsRootUnasked()) return;
  host.PrintError(
      Format("%s: warning: running as root: %s; run it as the BBS's user (VELMOR_AS_ROOT=quiet "
             "silences this where root is meant)\n",
             program, why));
}

RunOutcome RunUpload(Host& host, const std::vector<std::string>& args, const PathStyle& style, bool wantDescription) {
  RunOutcome outcome;
  Run run(host, style);
  run.printDescription = wantDescription;
  // Settings come before the argument count, so a failure to load them decides the status even
  // when arguments are missing too.
  outcome.status = LoadSettings(host, style, &run.settings, &run.groups);
  if (outcome.status != 0) {
    host.Flush();
    return outcome;
  }
  if (args.size() < 3) {
    host.Print("filename missing...\n");
    host.Flush();
    // The shell sees -1 as 255, the status listed in kUsageText.
    outcome.status = -1;
    return outcome;
  }
  host.Print("cfg file read successfully\n");
  run.upload = BuildUploadIdentity(args, run.settings);
  TimeLimitLog timeLimitLog(run);
  host.SetTimeLimit(TimeLimitOf(run), &timeLimitLog);
  host.Flush();
  outcome.status = RunCheckSequence(run);
  // The host holds a pointer to timeLimitLog, which is local to this function, so the listener has
  // to be detached before returning.
  host.SetTimeLimit(kDefaultTimeLimit, nullptr);
  // Both early returns above leave this false, which lets a caller tell a run that did no checks
  // from one whose upload was refused.
  outcome.checked = true;
  outcome.accepted = run.results.Accepted();
  outcome.description = run.description;
  outcome.notChecked = run.results.NotChecked();
  if (run.results.Duplicate) {
    outcome.duplicateOf = run.dupes.match.path;
    outcome.duplicateHow = VerdictDetail(run);
  }
  host.Flush();
  return outcome;
}

int RunFrame(CheckHost& host, const std::vector<std::string>& args, const PathStyle& style) {
  // No BBS calls velmor with these alone: every other call is a run.
  if (args.size() == 1 && args[0] == "--help") {
    host.Print(kUsageText);
    host.Flush();
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    host.Print(Format("VELMOR %s\n", kProgramVersion));
    host.Flush();
    return 0;
  }
  // The archive formats, one line each, for the build and the tests.
  if (args.size() == 1 && args[0] == "--list-formats") {
    host.Print(FormatListing());
    host.Flush();
    return 0;
  }
  CheckOptions check;
  // When ParseCheckArguments refuses the words, control falls through to the "--" test below and
  // ends in kUsageStatus instead of a run.
  if (!args.empty() && args[0] == "--check" &&
      ParseCheckArguments(std::vector<std::string>(args.begin() + 1, args.end()), &check)) {
    WarnWhenRoot(host, "velmor --check",
                 "root may read and write where the BBS's user may not, so what passes here can fail in a run");
    return CheckConfiguration(host, style, check);
  }
  // An option word used wrongly is never taken for an upload's directory:
  // such a run would check a file that does not exist and say so to the
  // caller in a verdict file.
  if (!args.empty() && args[0].rfind("--", 0) == 0) {
    const std::string why = args[0] == "--check" ? "--check takes at most one FILE"
                            : args[0] == "--help" || args[0] == "--version" || args[0] == "--list-formats"
                                ? args[0] + " takes nothing after it"
                                : "unknown option " + args[0];
    host.PrintError("velmor: " + why + "\n" + kUsageText);
    return kUsageStatus;
  }
  // Standard error: what the BBS reads on standard output stays the same.
  WarnWhenRoot(host, "velmor", kRootRunReason);
  // An empty command line gets here too and is turned away by RunUpload's argument count.
  return RunUpload(host, args, style).status;
}

}  // namespace velmor
