/*
 * Reads a configuration as a run would and reports what would go wrong with it. While the reader
 * goes through the bytes it calls a Recorder, which notes the lines of keys and group entries;
 * Checker then tests the resulting settings against the host and adds its findings to the same
 * Recorder. The reading has to come first, because every later check finds the line to blame
 * through it. The static program checks come before the trial run, which is handed the keys that
 * already failed. At the end the findings are sorted by line and printed, and errors alone decide
 * the exit status.
 */
#include "run/config_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "checks/checks.h"
#include "checks/safe_dirs.h"
#include "config/formats.h"
#include "config/settings.h"
#include "host/format.h"
#include "host/program_path.h"
#include "host/words.h"
#include "report/description.h"
#include "run/complaints.h"
#include "run/config_trial.h"
#include "run/frame.h"

namespace velmor {

namespace {

// One message for the user. An error makes the check end with status 1; a warning is only printed
// and counted.
struct Finding {
  bool error = false;
  int line = 0;  // 0: no line of the file
  std::string text;
};

// An extension the reader really stored in a group, with the line it came from, so that
// CheckGroups can point at it.
struct Entry {
  int line;
  char letter;
  std::string text;
};

// Remembers what the reader met, line by line.
class Recorder : public SettingsObserver {
 public:
  // Lines are added in reading order, so front() is the first line that set the key and back() the
  // one whose value counts.
  std::map<std::string, std::vector<int>> valueLines;  // key -> lines that gave it a value
  std::vector<Finding> findings;
  std::vector<Entry> entries;

  void Setting(int line, const SettingKey& key, bool hasValue) override {
    if (hasValue) {
      valueLines[key.key].push_back(line);
    } else {
      Warn(line, Format("%s has no value and keeps its earlier one (the value follows a blank, not a tab)", key.key));
    }
  }
  void UnknownKey(int line, std::string_view word) override;
  void GroupNotOpened(int line, bool hasValue, std::string_view value) override {
    // The reader goes on to report the lines of this unopened group as unknown keys. The flag
    // keeps UnknownKey quiet until END, so that one wrong letter gives one warning and not one per
    // extension.
    inBadGroup_ = true;
    const std::string shown = hasValue ? std::string(value) : std::string();
    Warn(line, Format("EXTENSIONGROUP [%s] opens no group: the letter is one of S A V E D U, upper case, "
                      "alone; the lines up to END are read as settings",
                      shown.c_str()));
  }
  void GroupOpened(int /*line*/, char /*letter*/) override {
    // A group that opens properly ends the silence too, in case the bad group before it had no
    // END.
    inBadGroup_ = false;
    // The count at the opening lets GroupNotEnded tell how many entries this group took: 5 entries
    // here and 12 at the end of the file make 7.
    entriesAtOpen_ = entries.size();
  }
  void GroupEntry(int line, char letter, const std::string& entry, bool stored) override {
    if (stored) {
      // Entries beyond the group's limit stay out of the list, so CheckGroups judges only what the
      // settings really hold.
      entries.push_back(Entry{line, letter, entry});
    } else {
      Warn(line,
           Format("group %c already holds %zu extensions: %s is ignored", letter, kMaxGroupEntries, entry.c_str()));
    }
  }
  void GroupNotEnded(int openLine, char letter) override {
    Warn(openLine, Format("EXTENSIONGROUP %c is never ended by END: every line after it was read as an extension "
                          "(%zu of them)",
                          letter, entries.size() - entriesAtOpen_));
  }

  void Warn(int line, std::string text) { findings.push_back(Finding{false, line, std::move(text)}); }
  void Fail(int line, std::string text) { findings.push_back(Finding{true, line, std::move(text)}); }

  // The last line that gave KEY a value; 0 when none did.
  int LineOf(const char* key) const {
    // Callers pass the result straight to Warn or Fail, where 0 means a finding about the whole
    // file.
    const auto it = valueLines.find(key);
    return it == valueLines.end() ? 0 : it->second.back();
  }

 private:
  bool inBadGroup_ = false;  // the extension lines after it say nothing new
  size_t entriesAtOpen_ = 0;
};

// The number of single-character insertions, deletions and replacements that turn A into B, worked
// out with one row instead of a full table. Before it is overwritten, row[j] belongs to the
// previous character of A, and diagonal keeps the old row[j - 1]. "TESTDR" against "TESTDIR" gives
// 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value has to be saved before the next line overwrites it, as it is the diagonal of
      // the next column.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Warns about a word that is no key, and tries two explanations in turn: a joined value first,
// then a misspelling. The joined value has to come first, since the text after the "=" would make
// the edit distance meaningless.
void Recorder::UnknownKey(int line, std::string_view word) {
  if (inBadGroup_) {
    // END closes the bad group and is swallowed itself; the first word after it is judged normally
    // again.
    inBadGroup_ = word != "END";
    return;
  }
  std::vector<std::string_view> known;
  for (const SettingKey& k : SettingKeys()) known.push_back(k.key);
  // Added by hand so that a misspelled group opening gets a suggestion as well.
  known.push_back("EXTENSIONGROUP");
  // KEY=VALUE, KEY:VALUE: the key is right, the blank is missing.
  const size_t joint = word.find_first_of("=:");
  if (joint != std::string_view::npos) {
    for (std::string_view k : known) {
      // The part before the sign has to be a key exactly. In "TESTDIR=/t" the sign is at 7 and the
      // first 7 characters name TESTDIR; "TESTDR=/t" falls through to the search below.
      if (word.substr(0, joint) == k) {
        // A string_view need not end in a zero byte, so each one is printed with its length, which
        // printf formats expect as an int.
        Warn(line, Format("unknown key %.*s: put a blank between %.*s and its value", static_cast<int>(word.size()),
                          word.data(), static_cast<int>(k.size()), k.data()));
        return;
      }
    }
  }
  std::string_view nearest;
  // Starting from the word's own length means a key has to be nearer than replacing every letter
  // would be. A one-letter word can thus never get a suggestion.
  size_t best = word.size();
  for (std::string_view k : known) {
    const size_t d = EditDistance(word, k);
    // The strict comparison keeps the first of several keys that are equally near.
    if (d < best) best = d, nearest = k;
  }
  // The distance allowed grows with the key: 2 for the 7 letters of TESTDIR, 4 for the 12 of
  // ARCHIVERPATH. Anything further away is more likely another word than a slip, so no guess is
  // printed.
  if (!nearest.empty() && best <= std::max<size_t>(2, nearest.size() / 3)) {
    Warn(line, Format("unknown key %.*s is ignored (did you mean %.*s?)", static_cast<int>(word.size()), word.data(),
                      static_cast<int>(nearest.size()), nearest.data()));
  } else {
    Warn(line, Format("unknown key %.*s is ignored", static_cast<int>(word.size()), word.data()));
  }
}

// A value as written, quoted when a blank at its start or end would not
// show: a path with a trailing blank is another path.
std::string Shown(const std::string& value) {
  // Besides showing that nothing is there, this early return protects the calls of front() and
  // back() below, which need at least one character.
  if (value.empty()) return "[]";
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // MISCPATH and ARCHIVERPATH got a separator after the blank.
  const size_t last =
      value.size() >= 2 && (value.back() == '/' || value.back() == '\\') ? value.size() - 2 : value.size() - 1;
  const bool atStart = blank(value.front());
  // In "/misc /" the last character is the added separator, so index 5 is looked at, and the blank
  // there is reported as standing at the end.
  const bool atEnd = blank(value[last]);
  if (!atStart && !atEnd) return value;
  return Format("\"%s\" (mind the blank at its %s)", value.c_str(),
                atStart && atEnd ? "start and end"
                : atStart        ? "start"
                                 : "end");
}

// The default a key keeps when no line sets it.
std::string DefaultOf(const char* key) {
  for (const SettingKey& k : SettingKeys()) {
    // The string_view makes this a comparison of the texts; two const char pointers would be
    // compared by address.
    if (std::string_view(k.key) == key) return k.defaultValue;
  }
  return "";
}

// Everything the checks of the settings need.
struct Checker {
  CheckHost& host;
  const PathStyle& style;
  // A reference to the Recorder that CheckConfiguration prints from, so it has to outlive the
  // Checker.
  Recorder& rec;
  Settings settings;
  ExtensionGroups groups;
  std::string startDir;
  // Filled by CheckProgram and handed to the trial by TryPrograms, so the trial has to come after
  // all program checks.
  std::set<std::string> failedPrograms;  // keys whose program failed its static check

  // Only a leading separator counts. A path that starts with a drive letter is taken as relative
  // here.
  bool Absolute(const std::string& path) const { return !path.empty() && path[0] == style.separator; }

  // Children run in TESTDIR, where a relative path is looked up.
  std::string AsChildSees(const std::string& path) const {
    // With TESTDIR /t, the path bin/scan becomes /t/bin/scan. When TESTDIR is itself relative
    // there is no fixed place to put in front, and the path stays as it is.
    if (Absolute(path) || !Absolute(settings.TESTDIR)) return path;
    return settings.TESTDIR + style.separator + path;
  }

  void CheckVersion();
  void CheckOldest();
  void CheckTimeLimit();
  void CheckGroups();
  void CheckDirectory(const char* key, const std::string& dir);
  void CheckProgram(const char* key, const std::string& path, const char* what, const std::vector<std::string>& words);
  void CheckUnpackers();
  std::vector<std::string> UnpackWordsForScanner() const;
  void CheckComment();
  void CheckLog();
  void CheckDupeIndex();
  bool NotSet(const char* key, const char* what);
  void CheckUploadDir(const std::string& uploadDir);
  void CheckScannerWords();
  void TryPrograms();
};

void Checker::CheckVersion() {
  // The value is compared, not the presence of a line; the line only chooses between the two
  // messages.
  if (settings.VERSION == kVersionText) return;
  const int line = rec.LineOf("VERSION");
  if (line == 0) {
    rec.Fail(0, "no VERSION line: every run stops with \"Wrong version of CFG-File\" (write VERSION 1.00)");
  } else {
    rec.Fail(line, Format("VERSION is [%s], not [%s]: every run stops with \"Wrong version of CFG-File\"",
                          settings.VERSION.c_str(), kVersionText));
  }
}

void Checker::CheckOldest() {
  // The year counts from 1900, so 92 is 1992 and 207 is 2107. The branches below depend on their
  // order: each one relies on the earlier ones having ruled out their range.
  const Cutoff c = ParseCutoff(settings.OLDEST);
  const int line = rec.LineOf("OLDEST");
  // The oldest date a file can carry is January 1980 (year 80).
  if (c.year < 0 || c.month < 0) {
    rec.Warn(line, Format("OLDEST %s makes uploads too old whatever their date (read at fixed places as month %d "
                          "of year %d; write DD.MM.YY, such as 01.01.92)",
                          settings.OLDEST.c_str(), c.month, 1900 + c.year));
  } else if (!c.fourDigitYear && c.year < 80 && settings.OLDEST.size() >= 8 &&
             std::isdigit(static_cast<unsigned char>(settings.OLDEST[6])) &&
             std::isdigit(static_cast<unsigned char>(settings.OLDEST[7]))) {
    // A two-digit year means 19YY: 01.01.05 is 1905, not 2005.
    const char* o = settings.OLDEST.c_str();
    // The first six characters are day and month with their dots, the two after them the year. For
    // 01.01.05 the text says 01.01.1905 and proposes 01.01.2005. The length test above makes sure
    // that position 6 and 7 exist.
    rec.Warn(line, Format("OLDEST %s is %.6s19%.2s and makes no upload ever too old; for the year 20%.2s write "
                          "%.6s20%.2s",
                          o, o, o + 6, o + 6, o, o + 6));
  } else if (c.year > 207) {
    // The newest date a file can carry is December 2107.
    rec.Warn(line, Format("OLDEST %s makes every upload too old (read as month %d of year %d)", settings.OLDEST.c_str(),
                          c.month, 1900 + c.year));
  } else if (c.year < 80 || (c.year == 80 && c.month <= 1)) {
    // No file can be dated before January 1980, so a limit of that month or earlier never catches
    // one. Short two-digit years were already handled above with a better hint.
    rec.Warn(line, Format("OLDEST %s makes no upload ever too old (read at fixed places as month %d of year %d; "
                          "write DD.MM.YY, such as 01.01.92)",
                          settings.OLDEST.c_str(), c.month, 1900 + c.year));
  }
}

// An index a run cannot use rejects nothing: the runs go on without the
// duplicate check, which is why this is a warning.
void Checker::CheckDupeIndex() {
  // An empty value switches the duplicate check off, which is nothing to report.
  if (settings.DUPEINDEX.empty()) return;
  const int line = rec.LineOf("DUPEINDEX");
  // DupeIndexPath takes a Run, so one is made with just the settings and the start directory.
  // Using the same function as a real run keeps both on the same path.
  Run run(host, style);
  run.settings = settings;
  run.startDir = startDir;
  const std::string path = DupeIndexPath(run);
  IndexTrouble trouble = IndexTrouble::None;
  std::string why;
  std::unique_ptr<DupeIndex> index = host.OpenDupeIndex(path, &trouble, &why);
  // A write transaction, as a run's: it needs the file and its folder
  // writable for SQLite's files beside it.
  if (index && !index->Begin()) {
    // The reason has to be read before reset() destroys the index that holds it.
    trouble = index->Trouble();
    why = index->Why();
    index.reset();
  }
  // The index opened and took a write transaction, which is all a run asks of it here. Nothing has
  // been written to it by this check.
  if (index) return;
  rec.Warn(line, Format("DUPEINDEX %s is %s (%s): runs check no upload for duplicates; velmor-sweep --index=%s "
                        "PATH... makes it",
                        path.c_str(), IndexTroubleWord(trouble), why.c_str(), path.c_str()));
}

void Checker::CheckTimeLimit() {
  const int line = rec.LineOf("TIMELIMIT");
  // TimeLimitSeconds gives 0 for a value it cannot use. Without a line the default applies, and
  // the user has nothing to correct.
  if (line == 0 || TimeLimitSeconds(settings.TIMELIMIT) != 0) return;
  rec.Warn(line, Format("TIMELIMIT %s is no number of seconds from 1 to %d: runs use %d", settings.TIMELIMIT.c_str(),
                        kMaxTimeLimit, TimeLimitInForce(settings)));
}

// Looks for two faults in the groups: an extension that several groups claim, and an archive
// extension that no unpacker handles.
void Checker::CheckGroups() {
  // An extension named by more than one group: the search order decides.
  std::map<std::string, std::vector<const Entry*>> byExtension;
  for (const Entry& e : rec.entries) {
    // The pointers go into rec.entries, which must not grow while this map is in use; reading is
    // over by now, and the checks add findings only.
    std::vector<const Entry*>& seen = byExtension[e.text];
    bool sameGroup = false;
    for (const Entry* s : seen) sameGroup = sameGroup || s->letter == e.letter;
    // Each group is listed once per extension, at its first line. The same extension twice within
    // one group changes no decision and gives no warning.
    if (!sameGroup) seen.push_back(&e);
  }
  for (const auto& [ext, seen] : byExtension) {
    if (seen.size() < 2) continue;
    // The search order of a run: the first group that names it decides.
    char winner = 0;
    // The letters are tried in search order and the first hit stays. An extension in groups A and
    // V goes to V, because V is asked first.
    for (char letter : std::string("VASEDU")) {
      for (const Entry* s : seen) {
        if (winner == 0 && s->letter == letter) winner = letter;
      }
    }
    std::string where;
    for (const Entry* s : seen) where += Format("%s%c (line %d)", where.empty() ? "" : ", ", s->letter, s->line);
    // The warning goes to the line of the group that came last in the file.
    rec.Warn(seen.back()->line,
             Format("%s is in groups %s: group %c decides, the others never do", ext.c_str(), where.c_str(), winner));
  }
  // An archive VELMOR has no unpacker for fails every time.
  for (const Entry& e : rec.entries) {
    if (e.letter != 'A' || FormatOfExtension(e.text) != nullptr) continue;
    // Being listed in group A is not enough: another group may win the extension, and then it is
    // never unpacked and needs no unpacker.
    const ExtensionType t = ClassifyExtension(groups, e.text);
    if (t.result == UploadType::Known && t.archive) {
      rec.Warn(e.line, Format("%s is in the archive group, but no unpacker is configured for it: every such upload "
                              "is rejected",
                              e.text.c_str()));
    }
  }
}

// Reports at most one finding for a directory, the most basic fault first, since a path that does
// not exist cannot usefully be called unwritable or relative.
void Checker::CheckDirectory(const char* key, const std::string& dir) {
  const int line = rec.LineOf(key);
  if (NotSet(key, "a directory of its own")) return;
  const std::string shown = Shown(dir);
  const PathInfo info = host.Examine(dir);
  if (!info.exists) {
    rec.Fail(line, Format("%s %s does not exist", key, shown.c_str()));
  } else if (!info.directory) {
    rec.Fail(line, Format("%s %s is not a directory", key, shown.c_str()));
  } else if (!info.writable || !info.executable) {
    // Creating a file in a directory takes search permission besides write permission, so a lack
    // of either one ends up here.
    rec.Fail(line, Format("%s %s is not writable", key, shown.c_str()));
  } else if (!Absolute(dir)) {
    rec.Warn(line, Format("%s %s is relative: a run reads it from the directory it is in at the time, which is "
                          "TESTDIR for part of the run; use an absolute path",
                          key, shown.c_str()));
  }
}

// A key no line sets keeps a default of the system the format comes from,
// which names nothing here. True after saying so.
bool Checker::NotSet(const char* key, const char* what) {
  // Callers stop on true, because testing the default path would only add a second, misleading
  // message.
  if (rec.LineOf(key) != 0) return false;
  rec.Fail(0, Format("%s is not set, so its default [%s] counts: add a line %s with %s", key, DefaultOf(key).c_str(),
                     key, what));
  return true;
}

// The BBS's upload directory against TESTDIR, BADDIR and MISCPATH, by the
// rules a run keeps for the upload's directory.
void Checker::CheckUploadDir(const std::string& uploadDir) {
  // UPLOADDIR must not be empty, as back() is called on it below; the caller sees to that.
  const PathInfo info = host.Examine(uploadDir);
  if (!info.exists || !info.directory) {
    rec.Fail(0, Format("--upload-dir %s is not a directory", Shown(uploadDir).c_str()));
    return;
  }
  // A run compares with the upload's directory part, which ends in the separator.
  std::string dir = uploadDir;
  if (dir.back() != style.separator) dir += style.separator;
  // A key that is not set has already been reported, and a clash of its default would tell the
  // user nothing new.
  if (rec.LineOf("TESTDIR") != 0) {
    const DirReason unsafe = TestDirClash(host, settings, dir, startDir, style);
    // Only a clash with the upload directory is told here. The other reasons do not depend on it
    // and are reported by CheckConfiguration, which asks with an empty upload directory.
    if (unsafe.clash == DirClash::UploadDir) {
      rec.Fail(rec.LineOf("TESTDIR"), unsafe.text +
                                          ": a run unpacks and deletes nothing there, and every upload is "
                                          "rejected; give TESTDIR a directory of its own outside the upload "
                                          "directory");
    }
  }
  if (rec.LineOf("BADDIR") != 0 && SameDirectory(host, settings.BADDIR, dir, startDir, style)) {
    rec.Fail(rec.LineOf("BADDIR"),
             "BADDIR is the upload directory: a rejected upload stays where the BBS offers it; "
             "give BADDIR a directory of its own");
  }
  const DirReason noVerdicts = MiscPathClash(host, settings, dir, startDir, style);
  if (rec.LineOf("MISCPATH") != 0 && noVerdicts.clash == DirClash::UploadDir) {
    rec.Fail(rec.LineOf("MISCPATH"), noVerdicts.text +
                                         ": a run writes and removes no verdict file there; give MISCPATH "
                                         "a directory of its own");
  }
}

// Scanner options take their value after "=": "--database /dir" hands the
// scanner the option alone and /dir as a file to scan.
void Checker::CheckScannerWords() {
  const std::vector<std::string> words = SplitWordTexts(settings.VIRPARA);
  // The last word has nothing after it, so the loop stops one short. Writing i + 1 on the left
  // also keeps an empty list from wrapping round below zero.
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    // The length test leaves out a bare "--", and an option that already has its "=" is written as
    // it should be.
    if (w.size() < 3 || w.compare(0, 2, "--") != 0 || w.find('=') != std::string::npos) continue;
    if (words[i + 1].empty() || words[i + 1][0] == '-') continue;
    rec.Warn(rec.LineOf("VIRPARA"),
             Format("VIRPARA has [%s %s]: write %s=%s (velmor-scan reads an option's value after \"=\")", w.c_str(),
                    words[i + 1].c_str(), w.c_str(), words[i + 1].c_str()));
  }
}

// Every program an upload can reach, run on a sample in a scratch
// directory of TESTDIR.
void Checker::TryPrograms() {
  for (const TrialFinding& f : TrySetUp(host, style, settings, groups, startDir, failedPrograms)) {
    const int line = f.key.empty() ? 0 : rec.LineOf(f.key.c_str());
    const std::string text = f.key.empty() ? f.text : f.key + ": " + f.text;
    if (f.error) {
      rec.Fail(line, text);
    } else {
      rec.Warn(line, text);
    }
  }
}

// Checks one program in two stages: whether it can be started at all, and then, for programs known
// to understand it, what they say themselves when called with --check. WORDS are the configured
// words that such a call should judge as well.
void Checker::CheckProgram(const char* key, const std::string& path, const char* what,
                           const std::vector<std::string>& words) {
  const int line = rec.LineOf(key);
  const std::string shown =
      line == 0 ? Format("%s (not set, so its default [%s] counts)", key, DefaultOf(key).c_str()) : std::string(key);
  // As a run starts it: the path as named, then with .com, .exe or .cmd.
  const std::string full = AsChildSees(path);
  // Set by RunnableProgram, so that a file without execute permission can be told from one that is
  // not there.
  bool exists = false;
  const std::string runnable = RunnableProgram(host, full, &exists);
  if (runnable.empty()) {
    rec.Fail(line, Format("%s: %s %s %s", shown.c_str(), what, Shown(full).c_str(),
                          exists ? "is not executable" : "is not found"));
    failedPrograms.insert(key);
    return;
  }
  const std::string name = style.LastPart(runnable);
  // Another program might take --check for a file name or do real work with it, so for those the
  // check ends once they are found to be executable.
  if (!IsShippedAdapter(name) && name != "velmor-scan") return;
  // The first element is the program's own name, as the convention for argv asks.
  std::vector<std::string> argv = {name, "--check"};
  argv.insert(argv.end(), words.begin(), words.end());
  std::string output;
  const int status = host.RunProgramCollect(runnable, argv, &output);
  if (status == 0) return;
  // Remembers whether the child explained itself; if it did not, its status is reported instead,
  // so that no failure passes in silence.
  bool said = false;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may lack its line feed; without this the rest of the text would be lost.
    if (end == std::string::npos) end = output.size();
    const std::string text = output.substr(start, end - start);
    if (text.find_first_not_of(" \t\r") != std::string::npos) {
      // No database: every scan fails, and the fix is the same each time.
      const char* hint = name == "velmor-scan" && ReadComplaints(text).noDatabase ? kNoDatabaseHint : "";
      // Each line the child printed becomes a finding of its own, all tied to the same line of the
      // configuration.
      rec.Fail(line, Format("%s: %s%s", shown.c_str(), text.c_str(), hint));
      said = true;
    }
    start = end + 1;
  }
  if (!said) rec.Fail(line, Format("%s: %s --check ended with status %d", shown.c_str(), name.c_str(), status));
  failedPrograms.insert(key);
}

// velmor-scan --check judges the daemon's limits by what the unpack
// adapters in use let into TESTDIR: their words (--max-bytes, --max-files)
// go with it, one --unpack-words= each.
std::vector<std::string> Checker::UnpackWordsForScanner() const {
  // Gathers words only from formats that an upload can really reach, and only where a shipped
  // adapter unpacks them.
  std::vector<std::string> words;
  for (const ArchiveFormat& u : ArchiveFormats()) {
    const ExtensionType t = ClassifyExtension(groups, u.extension);
    if (t.result != UploadType::Known || !t.archive) continue;
    // Each format names its program and its words as pointers to members of Settings, so this loop
    // works for any format without knowing the keys.
    const std::vector<std::string> program = SplitWordTexts(settings.*u.program);
    // The words of some other unpacker follow its own rules, and the scanner's check could not
    // read limits from them.
    if (program.empty() || !IsShippedAdapter(style.LastPart(program[0]))) continue;
    // All words of one adapter travel in a single argument, blanks included: "--max-files=5
    // --max-bytes=9" becomes "--unpack-words=--max-files=5 --max-bytes=9". No shell splits it
    // again.
    words.push_back("--unpack-words=" + settings.*u.words);
  }
  return words;
}

void Checker::CheckUnpackers() {
  for (const ArchiveFormat& u : ArchiveFormats()) {
    const ExtensionType t = ClassifyExtension(groups, u.extension);
    if (t.result != UploadType::Known || !t.archive) continue;  // never unpacked
    const std::string what = Format("unpacker for %s", u.extension);
    // ARCHIVERPATH already ends in its separator, so the two parts are simply joined.
    CheckProgram(u.programKey, settings.ARCHIVERPATH + settings.*u.program, what.c_str(), {});
  }
}

void Checker::CheckComment() {
  if (ClassifyExtension(groups, ".ZIP").result != UploadType::Known) return;  // no ZIP upload is ever accepted
  // ZIPPRG may carry options after the program, so only the first word is looked for on disk.
  const std::vector<std::string> words = SplitWordTexts(settings.ARCHIVERPATH + settings.ZIPPRG);
  CheckProgram("ZIPPRG", words.empty() ? std::string() : words[0], "ZIP comment program", {});
  // The banner: a file given by redirection, or the file zip-comment reads.
  std::string banner = settings.BANNER;
  if (!banner.empty() && banner[0] == '<') {
    // Drops the "<" and the blanks after it: "< /b/ad.txt" leaves "/b/ad.txt". A "<" with nothing
    // behind it leaves an empty text, which ends the check below.
    banner.erase(0, banner.find_first_not_of(" \t", 1));
  } else if (words.empty() || style.LastPart(words[0]) != "zip-comment") {
    // What another comment program makes of BANNER is unknown, so it is not taken for a file name.
    return;
  }
  if (banner.empty()) return;
  // The comment program also runs as a child, so a relative banner is looked up in TESTDIR.
  const std::string full = AsChildSees(banner);
  const PathInfo info = host.Examine(full);
  if (!info.exists || !info.regular || !info.readable) {
    rec.Fail(rec.LineOf("BANNER"), Format("BANNER: the banner file %s cannot be read%s", full.c_str(),
                                          Absolute(banner) ? "" : " (a relative name is read in TESTDIR)"));
  }
}

void Checker::CheckLog() {
  // startDir is the configuration's directory by now, because CheckConfiguration changes into it
  // before it makes the Checker.
  const std::string log = startDir + style.separator + "velmor.log";
  const PathInfo file = host.Examine(log);
  const PathInfo dir = host.Examine(startDir);
  // An existing log has to be an ordinary writable file. One that does not exist yet only needs a
  // directory in which it can be created.
  const bool ok = file.exists ? file.regular && file.writable : dir.writable && dir.executable;
  // Examine follows a link; a run never writes through one.
  DirEntry entry;
  // FindFile accepts ordinary files only and refuses a link, while Examine reports the link's
  // target. A regular target that FindFile turns down is therefore reached through a link.
  const bool link = file.regular && host.PathExists(log) && !host.FindFile(log, &entry);
  if (link) {
    rec.Fail(0,
             Format("the log %s is a link, never written through: every run would end with status 255", log.c_str()));
  } else if (!ok) {
    rec.Fail(0, Format("the log %s cannot be written: every run would end with status 255", log.c_str()));
  }
}

std::string Plural(int n, const char* word) { return Format("%d %s%s", n, word, n == 1 ? "" : "s"); }

}  // namespace

// Returns false on the first word it cannot place, such as an unknown option or a second file
// name; OPTIONS may be partly filled by then. Without a file name options->file is left untouched.
bool ParseCheckArguments(const std::vector<std::string>& words, CheckOptions* options) {
  static const std::string kUploadDir = "--upload-dir=";
  bool haveFile = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--no-run") {
      options->tryPrograms = false;
    } else if (w.compare(0, kUploadDir.size(), kUploadDir) == 0 && w.size() > kUploadDir.size()) {
      options->uploadDir = w.substr(kUploadDir.size());
    } else if (w == "--upload-dir" && i + 1 < words.size() && !words[i + 1].empty()) {
      // The directory as the next word, as velmor-test takes --config-dir.
      options->uploadDir = words[++i];
    } else if (!haveFile && !w.empty() && w[0] != '-') {
      options->file = w;
      haveFile = true;
    } else {
      // An upload-dir option without a directory lands here too, since it begins with a dash and
      // so cannot be a file name.
      return false;
    }
  }
  return true;
}

namespace {

// A word for a POSIX shell: as it is when nothing in it is special there,
// else in single quotes.
std::string ShellWord(const std::string& text) {
  // An empty text has to be quoted as well, or the shell would drop the argument altogether.
  bool plain = !text.empty();
  for (const char ch : text) {
    const bool safe = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '/' ||
                      ch == '.' || ch == '_' || ch == '-' || ch == '+' || ch == ':' || ch == ',';
    // The list names what may stay bare, so a character nobody thought of is quoted, bytes above
    // 0x7f included.
    if (!safe) plain = false;
  }
  if (plain) return text;
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (const char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

}  // namespace

std::string ExampleCall(const std::string& uploadDir, const std::string& startDir, const PathStyle& style) {
  std::string dir = uploadDir;
  // The call needs the directory with its separator at the end, whichever way the user typed it.
  if (dir.empty() || dir.back() != style.separator) dir += style.separator;
  // With /up and /bbs the call reads "cd /bbs && velmor /up/ GAME .ZIP". The change of directory
  // is left out when no start directory is known.
  const std::string from = startDir.empty() ? std::string() : "cd " + ShellWord(startDir) + " && ";
  return Format("a call for the upload GAME.ZIP there: %svelmor %s GAME .ZIP (DIRECTORY ends in %c, EXT starts with .)",
                from.c_str(), ShellWord(dir).c_str(), style.separator);
}

int CheckConfiguration(CheckHost& host, const PathStyle& style, const CheckOptions& options) {
  const std::string& file = options.file;
  const std::string name = file.empty() ? "VELMOR.CFG" : file;
  Recorder rec;
  std::string example;  // the call for the upload directory, when named
  std::string bytes;
  // Without a name the file is looked up by ReadConfigFile; a named file is read from exactly that
  // path.
  const bool read = file.empty() ? host.ReadConfigFile("VELMOR.CFG", &bytes) : host.ReadFile(file, &bytes);
  if (!read && !file.empty() && host.Examine(file).directory) {
    rec.Fail(0, Format("is a directory, not a configuration file: name the file itself, such as %s%cVELMOR.CFG",
                       file.c_str(), style.separator));
  } else if (!read) {
    rec.Fail(0, "cannot be opened: every run stops with \"Unable to open Config File\"");
  } else {
    // A run keeps its log beside its configuration.
    const size_t slash = file.rfind(style.separator);
    // For /VELMOR.CFG the separator is at 0 and the part before it is empty, so the root has to be
    // named explicitly. The path is split only after reading, because a relative one would no
    // longer fit once the directory has changed.
    if (slash != std::string::npos && !host.ChangeDirectory(slash == 0 ? style.Sep() : file.substr(0, slash))) {
      rec.Fail(0, "its directory cannot be entered");
    }
    // CurrentDirectory is asked after the change above, so relative paths and the log are judged
    // from the configuration's own directory.
    Checker c{host, style, rec, DefaultSettings(), {}, host.CurrentDirectory(), {}};
    // Fills the settings and groups and calls the Recorder along the way. Before this call every
    // key would look unset.
    ReadSettings(bytes, style, &c.settings, &c.groups, &rec);
    for (const auto& [key, lines] : rec.valueLines) {
      if (lines.size() < 2) continue;
      rec.Warn(lines.back(),
               Format("%s is given again (first on line %d): the last value counts", key.c_str(), lines.front()));
    }
    c.CheckVersion();
    c.CheckOldest();
    c.CheckTimeLimit();
    c.CheckGroups();
    // No upload is known here, hence the empty directory; a clash with the BBS's own directory is
    // left to CheckUploadDir.
    const std::string unsafe = UnsafeTestDirReason(host, c.settings, "", c.startDir, style);
    // The empty branch is intended: NotSet has already reported the key, and the reason found for
    // its default would only confuse.
    if (c.NotSet("TESTDIR", "a directory of its own")) {
    } else if (unsafe.empty()) {
      c.CheckDirectory("TESTDIR", c.settings.TESTDIR);
    } else {
      rec.Fail(rec.LineOf("TESTDIR"),
               unsafe + ": a run unpacks and deletes nothing there, and every upload is rejected");
    }
    c.CheckDirectory("BADDIR", c.settings.BADDIR);
    c.CheckDirectory("MISCPATH", c.settings.MISCPATH);
    const std::string noVerdicts = UnsafeMiscPathReason(host, c.settings, "", c.startDir, style);
    if (!noVerdicts.empty()) {
      rec.Fail(rec.LineOf("MISCPATH"), noVerdicts + ": a run writes and removes no verdict file there");
    }
    for (const DescriptionFinding& f : CheckDescriptionFile(host, c.settings, options.uploadDir, c.startDir, style)) {
      if (f.error) {
        rec.Fail(rec.LineOf("DIZFILE"), f.text);
      } else {
        rec.Warn(rec.LineOf("DIZFILE"), f.text);
      }
    }
    if (!options.uploadDir.empty()) {
      c.CheckUploadDir(options.uploadDir);
      if (host.Examine(options.uploadDir).directory) example = ExampleCall(options.uploadDir, c.startDir, style);
    }
    c.CheckUnpackers();
    std::vector<std::string> scannerWords = SplitWordTexts(c.settings.VIRPARA);
    // Another scanner would not know the --unpack-words option, so the words are added for
    // velmor-scan alone.
    if (style.LastPart(c.settings.VIRPRG) == "velmor-scan") {
      for (std::string& w : c.UnpackWordsForScanner()) scannerWords.push_back(std::move(w));
    }
    c.CheckProgram("VIRPRG", c.settings.VIRPRG, "virus scanner", scannerWords);
    c.CheckScannerWords();
    c.CheckComment();
    c.CheckLog();
    c.CheckDupeIndex();
    const PathInfo testDir = host.Examine(c.settings.TESTDIR);
    // The trial works inside TESTDIR, so every fault that would keep a run out of it keeps the
    // trial out as well.
    const bool testDirUsable =
        rec.LineOf("TESTDIR") != 0 && unsafe.empty() && testDir.directory && testDir.writable && testDir.executable;
    // Comes last, when failedPrograms is complete. The --no-run option skips only this trial; the
    // --check calls in CheckProgram are still made.
    if (options.tryPrograms && testDirUsable) c.TryPrograms();
  }

  // Findings without a line sort as if they stood on the highest line, so they come last. The
  // stable sort keeps findings on the same line in the order in which they were made.
  std::stable_sort(rec.findings.begin(), rec.findings.end(), [](const Finding& a, const Finding& b) {
    return (a.line == 0 ? INT32_MAX : a.line) < (b.line == 0 ? INT32_MAX : b.line);
  });
  int errors = 0, warnings = 0;
  for (const Finding& f : rec.findings) {
    (f.error ? errors : warnings) += 1;
    const char* kind = f.error ? "error" : "warning";
    if (f.line > 0) {
      host.Print(Format("%s:%d: %s: %s\n", name.c_str(), f.line, kind, f.text.c_str()));
    } else {
      host.Print(Format("%s: %s: %s\n", name.c_str(), kind, f.text.c_str()));
    }
  }
  if (!example.empty()) host.Print(Format("%s: %s\n", name.c_str(), example.c_str()));
  host.Print(
      Format("%s: %s, %s\n", name.c_str(), Plural(errors, "error").c_str(), Plural(warnings, "warning").c_str()));
  host.Flush();
  // Warnings never change the status, so a script can rely on 0 meaning that no error was found.
  return errors == 0 ? 0 : 1;
}

}  // namespace velmor
