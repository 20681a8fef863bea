// Fuzzes the VELMOR.CFG reader with any bytes, in both path styles, and
// checks what every reading must hold: full groups stay at 20 entries, every
// entry is a dot and one upper-cased word, path settings carry or lose their
// separator, every value comes from the file, and line ends and carriage
// returns change nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace velmor {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

struct Reading {
  Settings settings = DefaultSettings();
  ExtensionGroups groups;
  std::string console;
};

Reading Read(const std::string& bytes, const PathStyle& style) {
  Reading r;
  r.console = ReadSettings(bytes, style, &r.settings, &r.groups);
  return r;
}

bool SameSettings(const Settings& a, const Settings& b) {
  for (const SettingKey& k : SettingKeys()) {
    if (a.*k.field != b.*k.field) return false;
  }
  return true;
}

bool SameReading(const Reading& a, const Reading& b) {
  if (!SameSettings(a.settings, b.settings) || a.console != b.console) return false;
  for (size_t g = 0; g < 6; ++g) {
    if (a.groups.groups[g].entries != b.groups.groups[g].entries) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, char c) { return !text.empty() && text.back() == c; }

std::string Without(const std::string& bytes, char drop) {
  std::string out;
  for (char c : bytes) {
    if (c != drop) out += c;
  }
  return out;
}

// Up to the first NUL: what a printed value shows.
std::string Printed(const std::string& text) { return text.substr(0, text.find('\0')); }

void CheckGroups(const Reading& r) {
  for (const ExtensionGroup& g : r.groups.groups) {
    Require(g.entries.size() <= kMaxGroupEntries, "a group holds more than 20 entries");
    for (const std::string& e : g.entries) {
      Require(e.size() >= 2 && e[0] == '.', "an entry is not a dot and a word");
      for (char c : e) {
        Require(c != ' ' && c != '\n' && c != '\r' && c != 0x1a, "an entry holds a blank or a line end");
        Require(!(c >= 'a' && c <= 'z'), "an entry is not upper-cased");
      }
    }
  }
}

// Every line printed is a group header, a full-group message for a group
// that is full, or an ARCHIVERPATH value (which ends in the separator, unless
// a NUL in the file cut it when it was printed).
void CheckConsole(const Reading& r, const PathStyle& style, bool hasNul) {
  const std::string& out = r.console;
  Require(out.empty() || out.back() == '\n', "console output does not end a line");
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line == "Sound Files" || line == "Video/Grphx Files" || line == "div. Files" || line == "unwanted Files") {
      continue;
    }
    const std::string full = "extension group ";
    if (line.compare(0, full.size(), full) == 0 && line.size() > full.size() &&
        line.find(" is full, entry .") == full.size() + 1) {
      const ExtensionGroup* g = const_cast<ExtensionGroups&>(r.groups).ForLetter(line[full.size()]);
      Require(g != nullptr && g->entries.size() == kMaxGroupEntries, "a full-group message for a group not full");
      continue;
    }
    Require(hasNul || EndsWith(line, style.separator), "a console line that is no header, message or ARCHIVERPATH");
  }
  if (r.settings.ARCHIVERPATH != DefaultSettings().ARCHIVERPATH) {
    Require(out.find(Printed(r.settings.ARCHIVERPATH) + "\n") != std::string::npos,
            "ARCHIVERPATH was set but not printed");
  }
}

void CheckSettings(const Reading& r, const std::string& bytes, const PathStyle& style) {
  const Settings defaults = DefaultSettings();
  const char sep = style.separator;
  // Values are taken from lines, which never hold a carriage return.
  const std::string file = Without(bytes, '\r');
  auto fromFile = [&](const std::string& value) { return file.find(value) != std::string::npos; };
  for (const SettingKey& k : SettingKeys()) {
    const std::string& value = r.settings.*k.field;
    if (value == defaults.*k.field) continue;
    const std::string key = k.key;
    if (key == "MISCPATH" || key == "ARCHIVERPATH") {
      Require(EndsWith(value, sep), "MISCPATH or ARCHIVERPATH set without a trailing separator");
      // A line without a value puts the separator after the default.
      const std::string stem = value.substr(0, value.size() - 1);
      Require(fromFile(stem) || stem == defaults.*k.field, "a path setting that is not in the file");
    } else if (key == "TESTDIR" || key == "BADDIR") {
      // One trailing separator goes: one may stay only when the file gave two.
      Require(!EndsWith(value, sep) || fromFile(value + sep), "TESTDIR or BADDIR kept its one trailing separator");
      Require(fromFile(value), "a path setting that is not in the file");
    } else {
      Require(fromFile(value), "a setting that is not in the file");
    }
  }
}

// A settings line with the value VALUE gives exactly that value, with the
// separator put right for the four path keys.
void CheckOneValue(const std::string& input, const PathStyle& style) {
  std::string value;
  for (char c : input) {
    if (c != '\r' && c != '\n' && c != 0x1a) value += c;
  }
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, 200);
  std::string file = "VERSION 1.00\n";
  for (const char* key : {"SYSTEM", "MISCPATH", "TESTDIR", "BADDIR", "ARCHIVERPATH", "VIRPARA", "ZIPCOMM"}) {
    file += std::string(key) + " " + value + "\n";
  }
  const Reading r = Read(file, style);
  const char sep = style.separator;
  const std::string withSep = EndsWith(value, sep) ? value : value + sep;
  const std::string withoutSep = EndsWith(value, sep) ? value.substr(0, value.size() - 1) : value;
  Require(r.settings.VERSION == "1.00", "VERSION lost");
  Require(r.settings.SYSTEM == value && r.settings.VIRPARA == value && r.settings.ZIPCOMM == value,
          "a value was changed");
  Require(r.settings.MISCPATH == withSep && r.settings.ARCHIVERPATH == withSep, "MISCPATH or ARCHIVERPATH");
  Require(r.settings.TESTDIR == withoutSep && r.settings.BADDIR == withoutSep, "TESTDIR or BADDIR");
  Require(r.console == Printed(withSep) + "\n", "the console shows something else than ARCHIVERPATH");
}

}  // namespace
}  // namespace velmor

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmor;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const PathStyle& style : {PathStyle::Posix(), PathStyle::Backslash()}) {
    const Reading r = Read(bytes, style);
    CheckGroups(r);
    CheckConsole(r, style, bytes.find('\0') != std::string::npos);
    CheckSettings(r, bytes, style);
    Require(SameReading(r, Read(bytes, style)), "two readings of the same bytes differ");

    // Carriage returns are no part of any line: the file read with CR LF line
    // ends, or without any CR, reads the same.
    std::string crlf;
    for (char c : bytes) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    Require(SameReading(r, Read(crlf, style)), "CR LF line ends read differently");
    Require(SameReading(r, Read(Without(bytes, '\r'), style)), "carriage returns changed the reading");

    CheckOneValue(bytes, style);
  }
  return 0;
}
