/*
 * Turns the bytes of VELMOR.CFG into settings and extension groups, driven by one table that ties
 * a key word to its field, default and help text. LoadSettings fetches the file, prints what
 * reading it produced and then checks the version. ReadSettings walks the lines and either stores
 * a setting or lends its line reader to the block reader until the group's block ends. A setting
 * the file does not name keeps what the caller put in, so the table's defaults count only if
 * DefaultSettings was applied first. Messages gather in one string, in the order of the lines.
 */
#include "config/settings.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "config/line_reader.h"
#include "host/format.h"
#include "posix/ascii.h"

namespace velmor {

// Key names have to be upper case here, since the lookup compares them with a key word that is
// already upper-cased. A default is stored as it stands: its separator is put right only when a
// line of the file names the key. FindSettingKey keeps pointers to these rows, which works because
// the vector is built once and never grows.
const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"SYSTEM", &Settings::SYSTEM, "", "Free text, read by nothing.", "Nothing of its own.", "My BBS"},
      {"VERSION", &Settings::VERSION, "",
       "The layout of the file; must be `1.00`, or every run stops with `Wrong version of CFG-File` (status 7). "
       "The default is empty, so a file without it is refused.",
       "Error when it is missing or not `1.00`.", "1.00"},
      {"OLDEST", &Settings::OLDEST, "01.01.92",
       "The cut-off date as `DD.MM.YY` or `DD.MM.YYYY`, read at fixed positions; the day is not compared. Two digits "
       "of year mean 19YY (`01.01.05` is 1905), four digits are the full year (`01.01.2005`). Uploads dated before "
       "that month are refused as too old.",
       "Warning when it makes no upload ever too old (such as `1.1.92`, or a two-digit year before 80, with the "
       "four-digit spelling to write instead) or every upload too old.",
       "01.01.92"},
      {"MISCPATH", &Settings::MISCPATH, "F:MAXMISC",
       "Directory for the verdict files `FILE_OK.BBS` and `FILE_BAD.BBS`; gets a trailing `/` when it is read. One "
       "per node.",
       "Error when it is not set (the default is named), does not exist, is not a directory or not writable, or is "
       "the upload directory (with `--upload-dir`) or `BADDIR`; warning when it is relative.",
       "/srv/bbs/misc"},
      {"BANNER", &Settings::BANNER, "?",
       "Last argument of the ZIP comment command. `<FILE` hands the file to the comment program on its standard "
       "input.",
       "When ZIP uploads can be accepted: error when the banner file (`<FILE`, or the file `zip-comment` reads) "
       "cannot be read.",
       "</srv/bbs/velmor/banner.txt"},
      {"TESTDIR", &Settings::TESTDIR, "\\watcom\\src\\velmor\\test",
       "Work directory where uploads are unpacked or copied and scanned; loses a trailing `/`. Every file in it is "
       "deleted after every check, so it is a directory of VELMOR's own.",
       "Error when it is not set (the default is named), does not exist, is not a directory or not writable, or is "
       "a directory VELMOR refuses to use (the same rules as a run: empty, relative, the root, the upload "
       "directory with `--upload-dir`, `BADDIR`, `MISCPATH`, the start directory, `ARCHIVERPATH`, or above one of "
       "them). The trial runs in a scratch directory inside it.",
       "/srv/bbs/velmor/test"},
      {"BADDIR", &Settings::BADDIR, "\\watcom\\src\\velmor\\bad",
       "Directory that receives rejected uploads; loses a trailing `/`. A copy there never replaces a file, so "
       "nodes may share it.",
       "Error when it is not set (the default is named), does not exist, is not a directory or not writable, or is "
       "the upload directory (with `--upload-dir`); warning when it is relative.",
       "/srv/bbs/velmor/bad"},
      {"ARCHIVERPATH", &Settings::ARCHIVERPATH, "F:\\PACKER\\",
       "Directory put in front of every unpacker name and of `ZIPPRG`; gets a trailing `/`, and is printed each "
       "time it is read.",
       "Through the programs it leads to: each unpacker and `ZIPPRG` is looked for under it.", "/usr/lib/velmor/"},
      {"VIRPRG", &Settings::VIRPRG, "F:\\MAX\\OS2SCAN.EXE",
       "The virus scanner, full path. It is pointed at `TESTDIR/*.*`; `velmor-scan` expands that itself.",
       "Error when it is not found or not executable, or, for `velmor-scan`, when its `--check` with the words of "
       "`VIRPARA` finds something missing (the daemon, its limits, a virus database). The trial: it must pass a "
       "clean sample and find the standard anti-virus test file.",
       "/usr/bin/velmor-scan"},
      {"VIRPARA", &Settings::VIRPARA, "/NOEXPIRE /NOPAUSE /a /d",
       "The scanner's arguments, before the scan target. For `velmor-scan`, velmor-scan(1) lists them.",
       "Warning for an option with a blank where `=` belongs (`--database /dir`). Its words go to `velmor-scan "
       "--check` and to the scanner in the trial.",
       "--fdpass --no-summary --infected"},
      {"UNARJPRG", &Settings::UNARJPRG, "UNARJ.EXE", "Unpacker for `.ARJ` uploads, under `ARCHIVERPATH`.",
       "When the archive group decides `.ARJ`: error when it is not found or not executable, or, for a shipped "
       "adapter, when its `--check` names a missing tool. The trial: it must unpack the sample ARJ.",
       "velmor-unarj"},
      {"UNARJPARA", &Settings::UNARJPARA, "e", "Its arguments, before the upload's path.",
       "In the trial, with its unpacker; an adapter fails on a word it does not take.", "-q"},
      {"UNZIPPRG", &Settings::UNZIPPRG, "UNZIP.EXE", "Unpacker for `.ZIP` uploads, under `ARCHIVERPATH`.",
       "As `UNARJPRG`, for `.ZIP` and the sample ZIP.", "velmor-unzip"},
      {"UNZIPPARA", &Settings::UNZIPPARA, "-x -o -j", "Its arguments, before the upload's path.", "As `UNARJPARA`.",
       "-q"},
      {"UNARCPRG", &Settings::UNARCPRG, "ARC2.EXE", "Unpacker for `.ARC` uploads, under `ARCHIVERPATH`.",
       "As `UNARJPRG`, for `.ARC` and the sample ARC.", "velmor-unarc"},
      {"UNARCPARA", &Settings::UNARCPARA, "eo", "Its arguments, before the upload's path.", "As `UNARJPARA`.", "-q"},
      {"UNLZHPRG", &Settings::UNLZHPRG, "LH2.EXE", "Unpacker for `.LZH` uploads, under `ARCHIVERPATH`.",
       "As `UNARJPRG`, for `.LZH` and the sample LZH.", "velmor-unlzh"},
      {"UNLZHPARA", &Settings::UNLZHPARA, "e /o ", "Its arguments, before the upload's path.", "As `UNARJPARA`.", "-q"},
      {"UNPAKPRG", &Settings::UNPAKPRG, "TEST.EXE", "Read, and used by nothing.", "Nothing of its own.", ""},
      {"UNPAKPARA", &Settings::UNPAKPARA, "eSO", "Read, and used by nothing.", "Nothing of its own.", ""},
      {"UNZOOPRG", &Settings::UNZOOPRG, "ZOO2.EXE", "Unpacker for `.ZOO` uploads, under `ARCHIVERPATH`.",
       "As `UNARJPRG`, for `.ZOO` and the sample ZOO.", "velmor-unzoo"},
      {"UNZOOPARA", &Settings::UNZOOPARA, "eSO", "Its arguments, before the upload's path.", "As `UNARJPARA`.", "-q"},
      {"ZIPPRG", &Settings::ZIPPRG, "?",
       "Program that adds the banner comment to accepted ZIP uploads, under `ARCHIVERPATH`.",
       "When ZIP uploads can be accepted: error when it is not found or not executable, or, for `zip-comment`, "
       "when its `--check` names a missing tool. The trial: the comment command on a copy of the sample ZIP.",
       "zip-comment"},
      {"ZIPCOMM", &Settings::ZIPCOMM, "?", "Its arguments, between the upload's path and `BANNER`.",
       "In the trial, with `ZIPPRG`.", "-z"},
      {"TIMELIMIT", &Settings::TIMELIMIT, "300",
       "Seconds that each child program (unpacker, scanner, the command interpreter and the programs it starts, "
       "the ZIP comment program) may run, and that a run waits for the lock on `TESTDIR`; a whole number from 1 "
       "to 86400. Any other value gives the default and a message on standard output. velmor(1), section TIME LIMITS "
       "AND "
       "SIGNALS, has the rest.",
       "Warning when it is no number of seconds from 1 to 86400. The trial's programs run within it.", "300"},
      {"DIZFILE", &Settings::DIZFILE, "",
       "Full path of the file in which an accepted archive's own description (`FILE_ID.DIZ` or `DESC.SDI`, "
       "cleaned) is handed to the BBS; a relative path is taken from the start directory. Empty: no description "
       "is looked for or written. One per node. velmor(1), section DESCRIPTIONS, has the rest.",
       "Error when its directory is missing, not a directory or not writable, when it is a directory, or when it "
       "is in `BADDIR` or `TESTDIR`, or names a verdict file or the log; warning when it is in the upload "
       "directory (with `--upload-dir`).",
       "/srv/bbs/misc/FILE_ID.DIZ"},
      {"DUPEINDEX", &Settings::DUPEINDEX, "",
       "Path of the file area's duplicate index that `velmor-sweep --index=FILE` builds; a relative path is taken "
       "from the start directory. Empty: no upload is checked for duplicates. velmor(1), section DUPLICATES, has "
       "the rest.",
       "Warning when a run cannot use it (missing, locked, damaged, not writable: the runs then check no upload "
       "for duplicates).",
       "/srv/bbs/velmor/dupes.db"},
  };
  return keys;
}

// The member pointer in each row picks the field to fill, so a new row gets its default with no
// change here. VERSION starts out empty, and a file that does not set it ends in status 7.
Settings DefaultSettings() {
  Settings s;
  for (const SettingKey& k : SettingKeys()) s.*k.field = k.defaultValue;
  return s;
}

// The match is case-sensitive. The pointer leads into this object, so entries pushed through it
// land in the caller's groups; it is null when no group has the letter.
ExtensionGroup* ExtensionGroups::ForLetter(char letter) {
  for (ExtensionGroup& g : groups) {
    if (g.letter == letter) return &g;
  }
  return nullptr;
}

const ExtensionGroup& ExtensionGroups::Get(char letter) const {
  for (const ExtensionGroup& g : groups) {
    if (g.letter == letter) return g;
  }
  // A reference cannot be null, so an unknown letter yields the first group. A caller that has to
  // tell the cases apart compares the letter of the group it got, or uses ForLetter.
  return groups[0];
}

namespace {

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The test for empty comes first because back() on an empty string is undefined. FixUpPath relies
// on this too: a true answer means there is a character for pop_back() to take.
bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// What one settings line says: a key word (upper-cased) and its value. The
// views point into the line and into KEYBUFFER, which is reused from line to
// line, so that a long file costs no allocation per line.
struct SettingsLine {
  // Stays true for blank lines and for those starting with a semicolon; the other fields then mean
  // nothing.
  bool ignored = true;
  std::string_view key;
  // Separates a key standing alone from a key with an empty value: "UNZIPPARA" by itself leaves
  // the field as it was, while "UNZIPPARA " with a space after it empties the field.
  bool hasValue = false;
  std::string_view value;
};

constexpr size_t kKeyWordMax = 79;

// The text has to outlive the result, and the next call with the same buffer overwrites the key,
// so a caller finishes with one line before it parses another.
SettingsLine ParseSettingsLine(std::string_view text, std::string* keyBuffer) {
  SettingsLine line;
  size_t i = 0;
  // Vertical tab and form feed are white space here as they are between key
  // and value.
  while (i < text.size() && IsSpaceChar(text[i])) ++i;
  if (i >= text.size() || text[i] == ';') return line;
  const size_t keyStart = i;
  while (i < text.size() && !IsSpaceChar(text[i])) ++i;
  if (i == keyStart) return line;
  line.ignored = false;
  // Only the key is cut to the maximum; the value is searched for in the whole text below, so a
  // long first word does not shift it. No key in the table comes near this length, so a word that
  // is cut matches none.
  keyBuffer->assign(text.substr(keyStart, std::min(i - keyStart, kKeyWordMax)));
  *keyBuffer = AsciiUpper(std::move(*keyBuffer));
  // The view is taken after upper-casing, because the assignment above may give the buffer new
  // storage and leave an earlier view dangling.
  line.key = *keyBuffer;
  // Only a space introduces a value, though other white space also ends the key. In "ZIPCOMM -z"
  // the space is at 7 and the value starts at 8; "ZIPCOMM", a tab and "-z" has no space and so no
  // value.
  const size_t space = text.find(' ', keyStart);
  if (space != std::string_view::npos) {
    size_t v = space + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
    line.hasValue = true;
    // Blanks at the end belong to the value. When nothing follows the space, v equals the text's
    // size and substr gives an empty view.
    line.value = text.substr(v);
  }
  return line;
}

// The setting KEY names, or null. Compared as views: no length is counted
// again for every line.
const SettingKey* FindSettingKey(std::string_view key) {
  // Built on the first call and kept, so the length of each key name is measured once. Its
  // pointers refer to the rows of the static table.
  static const std::vector<std::pair<std::string_view, const SettingKey*>> index = [] {
    std::vector<std::pair<std::string_view, const SettingKey*>> keys;
    for (const SettingKey& k : SettingKeys()) keys.emplace_back(k.key, &k);
    return keys;
  }();
  for (const auto& [name, setting] : index) {
    if (name == key) return setting;
  }
  return nullptr;
}

// Settings whose paths get their separator put right once read.
void FixUpPath(std::string_view key, const PathStyle& style, Settings* settings, std::string* console) {
  // Runs after a line has named the key, even a line without a value: a bare MISCPATH with
  // separator "/" turns the default "F:MAXMISC" into "F:MAXMISC/".
  const char sep = style.separator;
  if (key == "MISCPATH" || key == "ARCHIVERPATH") {
    std::string& field = key == "MISCPATH" ? settings->MISCPATH : settings->ARCHIVERPATH;
    // Adding only when it is missing keeps a path that is read twice from collecting separators.
    if (!EndsWith(field, sep)) field += sep;
    if (key == "ARCHIVERPATH") *console += Format("%s\n", field.c_str());
  } else if (key == "TESTDIR" || key == "BADDIR") {
    std::string& field = key == "TESTDIR" ? settings->TESTDIR : settings->BADDIR;
    // Takes off one separator at most: "/srv/bad/" becomes "/srv/bad", and "/srv/bad//" becomes
    // "/srv/bad/".
    if (EndsWith(field, sep)) field.pop_back();
  }
}

// The first word of an entry line; words are separated by spaces only.
std::string FirstEntryWord(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t end = text.find(' ', i);
  // For "  ZIP  old" i is 2 and end is 5, which gives "ZIP". A line of blanks leaves i at the
  // text's size and gives an empty word. A tab is not a separator and stays in the word.
  return text.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// Reads the entry lines of one block; false when the file ended inside it.
bool ReadGroupBlock(ConfigLineReader& reader, ExtensionGroup* group, std::string* console, SettingsObserver* observer) {
  ConfigLine line;
  while (reader.Next(&line)) {
    // Ctrl-Z at the start of a line closes just the block, as END does. The caller goes on reading
    // settings behind it, whereas Ctrl-Z outside a block stops the reading.
    if (line.ctrlZAtStart) return true;
    line.text = AsciiUpper(std::move(line.text));
    // The whole line has to be END, in either case. With a blank before or after, it is taken as
    // an entry and stored as ".END".
    if (line.text == "END") return true;
    const std::string word = FirstEntryWord(line.text);
    if (word.empty()) continue;  // a line without a word names no extension
    const std::string entry = "." + word;
    // A full group still has its lines read up to END; leaving early would let the remaining
    // entries be parsed as settings. Entries are appended, so a second block for the same letter
    // adds to the first and shares its limit, and duplicates are kept.
    const bool stored = group->entries.size() < kMaxGroupEntries;
    if (stored) {
      group->entries.push_back(entry);
    } else {
      *console += Format("extension group %c is full, entry %s ignored\n", group->letter, entry.c_str());
    }
    if (observer != nullptr) observer->GroupEntry(line.number, group->letter, entry, stored);
  }
  return false;
}

}  // namespace

// Returns the text to print instead of printing it, so a caller with an observer can read a file
// without output. The observer may be null.
std::string ReadSettings(const std::string& bytes, const PathStyle& style, Settings* settings, ExtensionGroups* groups,
                         SettingsObserver* observer) {
  std::string console;
  ConfigLineReader reader(bytes);
  ConfigLine line;
  std::string keyBuffer;
  while (reader.Next(&line)) {
    // Everything behind this Ctrl-Z is left unread, while one in the middle of a line only ends
    // that line.
    if (line.ctrlZAtStart) break;
    const SettingsLine parsed = ParseSettingsLine(line.text, &keyBuffer);
    if (parsed.ignored) continue;
    if (parsed.key == "EXTENSIONGROUP") {
      // The value has to be exactly one character: "EXTENSIONGROUP A" asks for group A, but with a
      // blank after the A the value has two characters and opens nothing.
      ExtensionGroup* group =
          parsed.hasValue && parsed.value.size() == 1 ? groups->ForLetter(parsed.value[0]) : nullptr;
      if (group == nullptr) {
        if (observer != nullptr) observer->GroupNotOpened(line.number, parsed.hasValue, parsed.value);
        // The block is not skipped: its entry lines and its END come back through this loop and
        // are parsed as settings lines.
        continue;
      }
      if (group->header != nullptr) console += group->header;
      const int openLine = line.number;
      if (observer != nullptr) observer->GroupOpened(openLine, group->letter);
      // The block reader advances this same reader, so the loop resumes on the line after the
      // block. On false the bytes have run out, and the entries read so far stay in the group.
      if (!ReadGroupBlock(reader, group, &console, observer)) {
        if (observer != nullptr) observer->GroupNotEnded(openLine, group->letter);
        break;
      }
      continue;
    }
    if (const SettingKey* k = FindSettingKey(parsed.key)) {
      // Copies the value out of the line, which the next read overwrites. When a key appears more
      // than once, the last line with a value wins.
      if (parsed.hasValue) (settings->*k->field).assign(parsed.value);
      FixUpPath(parsed.key, style, settings, &console);
      // Called after the path is put right, so the observer finds the final value in the settings.
      if (observer != nullptr) observer->Setting(line.number, *k, parsed.hasValue);
    } else if (observer != nullptr) {
      observer->UnknownKey(line.number, parsed.key);
    }
  }
  return console;
}

// Returns the status of the run: 0 when the settings are usable, 1 when the file cannot be read, 7
// when its version is refused. With 1 the settings and groups are untouched; with 7 they already
// hold what the file said.
int LoadSettings(Host& host, const PathStyle& style, Settings* settings, ExtensionGroups* groups) {
  std::string bytes;
  if (!host.ReadConfigFile("VELMOR.CFG", &bytes)) {
    host.Print("Unable to open Config File\n");
    // Standard output stays as a BBS knows it; where VELMOR looked goes
    // beside it.
    const std::string here = host.CurrentDirectory();
    host.PrintError(Format("velmor: no readable VELMOR.CFG (or velmor.cfg) in %s\n",
                           here.empty() ? "the current directory" : here.c_str()));
    return 1;
  }
  host.Print(ReadSettings(bytes, style, settings, groups));
  // Checked once the whole file is read, so VERSION may stand on any line, and the messages from
  // reading are printed even for a refused file. The comparison is of exact text: "1.0", or "1.00"
  // with a blank after it, is refused.
  if (settings->VERSION != kVersionText) {
    host.Print("Wrong version of CFG-File\n");
    return 7;
  }
  return 0;
}

}  // namespace velmor
