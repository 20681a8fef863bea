#include "config/settings.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "config/line_reader.h"
#include "host/format.h"
#include "posix/ascii.h"

namespace velmor {

const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> keys = {
      {"SYSTEM", &Settings::SYSTEM, ""},
      {"VERSION", &Settings::VERSION, ""},
      {"OLDEST", &Settings::OLDEST, "01.01.92"},
      {"MISCPATH", &Settings::MISCPATH, "F:MAXMISC"},
      {"BANNER", &Settings::BANNER, "?"},
      {"TESTDIR", &Settings::TESTDIR, "\\watcom\\src\\velmor\\test"},
      {"BADDIR", &Settings::BADDIR, "\\watcom\\src\\velmor\\bad"},
      {"ARCHIVERPATH", &Settings::ARCHIVERPATH, "F:\\PACKER\\"},
      {"VIRPRG", &Settings::VIRPRG, "F:\\MAX\\OS2SCAN.EXE"},
      {"VIRPARA", &Settings::VIRPARA, "/NOEXPIRE /NOPAUSE /a /d"},
      {"UNARJPRG", &Settings::UNARJPRG, "UNARJ.EXE"},
      {"UNARJPARA", &Settings::UNARJPARA, "e"},
      {"UNZIPPRG", &Settings::UNZIPPRG, "UNZIP.EXE"},
      {"UNZIPPARA", &Settings::UNZIPPARA, "-x -o -j"},
      {"UNARCPRG", &Settings::UNARCPRG, "ARC2.EXE"},
      {"UNARCPARA", &Settings::UNARCPARA, "eo"},
      {"UNLZHPRG", &Settings::UNLZHPRG, "LH2.EXE"},
      {"UNLZHPARA", &Settings::UNLZHPARA, "e /o "},
      {"UNPAKPRG", &Settings::UNPAKPRG, "TEST.EXE"},
      {"UNPAKPARA", &Settings::UNPAKPARA, "eSO"},
      {"UNZOOPRG", &Settings::UNZOOPRG, "ZOO2.EXE"},
      {"UNZOOPARA", &Settings::UNZOOPARA, "eSO"},
      {"ZIPPRG", &Settings::ZIPPRG, "?"},
      {"ZIPCOMM", &Settings::ZIPCOMM, "?"},
      {"TIMELIMIT", &Settings::TIMELIMIT, "300"},
      {"DIZFILE", &Settings::DIZFILE, ""},
      {"DUPEINDEX", &Settings::DUPEINDEX, ""},
  };
  return keys;
}

Settings DefaultSettings() {
  Settings s;
  for (const SettingKey& k : SettingKeys()) s.*k.field = k.defaultValue;
  return s;
}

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
  return groups[0];
}

namespace {

bool IsSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

// What one settings line says: a key word (upper-cased) and its value. The
// views point into the line and into KEYBUFFER, which is reused from line to
// line, so that a long file costs no allocation per line.
struct SettingsLine {
  bool ignored = true;
  std::string_view key;
  bool hasValue = false;
  std::string_view value;
};

constexpr size_t kKeyWordMax = 79;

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
  keyBuffer->assign(text.substr(keyStart, std::min(i - keyStart, kKeyWordMax)));
  *keyBuffer = AsciiUpper(std::move(*keyBuffer));
  line.key = *keyBuffer;
  const size_t space = text.find(' ', keyStart);
  if (space != std::string_view::npos) {
    size_t v = space + 1;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t' || text[v] == '\r' || text[v] == '\n')) ++v;
    line.hasValue = true;
    line.value = text.substr(v);
  }
  return line;
}

// The setting KEY names, or null. Compared as views: no length is counted
// again for every line.
const SettingKey* FindSettingKey(std::string_view key) {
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
  const char sep = style.separator;
  if (key == "MISCPATH" || key == "ARCHIVERPATH") {
    std::string& field = key == "MISCPATH" ? settings->MISCPATH : settings->ARCHIVERPATH;
    if (!EndsWith(field, sep)) field += sep;
    if (key == "ARCHIVERPATH") *console += Format("%s\n", field.c_str());
  } else if (key == "TESTDIR" || key == "BADDIR") {
    std::string& field = key == "TESTDIR" ? settings->TESTDIR : settings->BADDIR;
    if (EndsWith(field, sep)) field.pop_back();
  }
}

// The first word of an entry line; words are separated by spaces only.
std::string FirstEntryWord(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t end = text.find(' ', i);
  return text.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

// Reads the entry lines of one block; false when the file ended inside it.
bool ReadGroupBlock(ConfigLineReader& reader, ExtensionGroup* group, std::string* console, SettingsObserver* observer) {
  ConfigLine line;
  while (reader.Next(&line)) {
    if (line.ctrlZAtStart) return true;
    line.text = AsciiUpper(std::move(line.text));
    if (line.text == "END") return true;
    const std::string word = FirstEntryWord(line.text);
    if (word.empty()) continue;  // a line without a word names no extension
    const std::string entry = "." + word;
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

std::string ReadSettings(const std::string& bytes, const PathStyle& style, Settings* settings, ExtensionGroups* groups,
                         SettingsObserver* observer) {
  std::string console;
  ConfigLineReader reader(bytes);
  ConfigLine line;
  std::string keyBuffer;
  while (reader.Next(&line)) {
    if (line.ctrlZAtStart) break;
    const SettingsLine parsed = ParseSettingsLine(line.text, &keyBuffer);
    if (parsed.ignored) continue;
    if (parsed.key == "EXTENSIONGROUP") {
      ExtensionGroup* group =
          parsed.hasValue && parsed.value.size() == 1 ? groups->ForLetter(parsed.value[0]) : nullptr;
      if (group == nullptr) {
        if (observer != nullptr) observer->GroupNotOpened(line.number, parsed.hasValue, parsed.value);
        continue;
      }
      if (group->header != nullptr) console += group->header;
      const int openLine = line.number;
      if (observer != nullptr) observer->GroupOpened(openLine, group->letter);
      if (!ReadGroupBlock(reader, group, &console, observer)) {
        if (observer != nullptr) observer->GroupNotEnded(openLine, group->letter);
        break;
      }
      continue;
    }
    if (const SettingKey* k = FindSettingKey(parsed.key)) {
      if (parsed.hasValue) (settings->*k->field).assign(parsed.value);
      FixUpPath(parsed.key, style, settings, &console);
      if (observer != nullptr) observer->Setting(line.number, *k, parsed.hasValue);
    } else if (observer != nullptr) {
      observer->UnknownKey(line.number, parsed.key);
    }
  }
  return console;
}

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
  if (settings->VERSION != kVersionText) {
    host.Print("Wrong version of CFG-File\n");
    return 7;
  }
  return 0;
}

}  // namespace velmor
