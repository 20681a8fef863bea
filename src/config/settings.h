// The settings of VELMOR.CFG and the six extension groups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

// One text per configuration key, named after the key. Values are kept whole.
struct Settings {
  std::string SYSTEM;
  std::string VERSION;
  std::string OLDEST;
  std::string MISCPATH;
  std::string BANNER;
  std::string TESTDIR;
  std::string BADDIR;
  std::string ARCHIVERPATH;
  std::string VIRPRG;
  std::string VIRPARA;
  std::string UNARJPRG;
  std::string UNARJPARA;
  std::string UNZIPPRG;
  std::string UNZIPPARA;
  std::string UNARCPRG;
  std::string UNARCPARA;
  std::string UNLZHPRG;
  std::string UNLZHPARA;
  std::string UNPAKPRG;
  std::string UNPAKPARA;
  std::string UNZOOPRG;
  std::string UNZOOPARA;
  std::string ZIPPRG;
  std::string ZIPCOMM;
  std::string TIMELIMIT;  // seconds for each child program and lock wait
  std::string DIZFILE;    // where an accepted archive's description goes; empty: nowhere
  std::string DUPEINDEX;  // velmor-sweep's index of the file area; empty: no duplicate check
};

// One row per key: what a run reads, and what docs/settings.md and
// velmor(1) say of it (the pages are printed from these rows by
// velmor-settings-reference). Text between backquotes is literal.
struct SettingKey {
  const char* key;
  std::string Settings::*field;
  const char* defaultValue;
  const char* description;  // what the value means to a run
  const char* checked;      // what velmor --check says of it
  const char* example;      // a value for a Debian host
};

// The keys in the order of the configuration's documentation, with the
// compiled-in defaults.
const std::vector<SettingKey>& SettingKeys();

// Settings holding every default.
Settings DefaultSettings();

// The version text the configuration file must declare.
inline constexpr const char* kVersionText = "1.00";

struct ExtensionGroup {
  char letter = 0;
  const char* header = nullptr;      // printed when a block opens; null: none
  std::vector<std::string> entries;  // ".ZIP", in file order
};

inline constexpr size_t kMaxGroupEntries = 20;

struct ExtensionGroups {
  // In the order S, A, V, E, D, U.
  ExtensionGroup groups[6] = {
      {'S', "Sound Files\n", {}}, {'A', nullptr, {}},        {'V', "Video/Grphx Files\n", {}},
      {'E', nullptr, {}},         {'D', "div. Files\n", {}}, {'U', "unwanted Files\n", {}},
  };
  ExtensionGroup* ForLetter(char letter);
  const ExtensionGroup& Get(char letter) const;
};

// What the reader meets, line by line (LINE counts from 1), for a check of
// the configuration; a run reads without one. Every call is made after the
// line has had its effect.
class SettingsObserver {
 public:
  virtual ~SettingsObserver() = default;
  // A settings line naming one of the 24 keys, with or without a value.
  virtual void Setting(int /*line*/, const SettingKey& /*key*/, bool /*hasValue*/) {}
  // A key word that names no key (the line is ignored).
  virtual void UnknownKey(int /*line*/, std::string_view /*word*/) {}
  // An EXTENSIONGROUP line that opens no block.
  virtual void GroupNotOpened(int /*line*/, bool /*hasValue*/, std::string_view /*value*/) {}
  virtual void GroupOpened(int /*line*/, char /*letter*/) {}
  // An entry line of the open block; STORED is false when the list was full.
  virtual void GroupEntry(int /*line*/, char /*letter*/, const std::string& /*entry*/, bool /*stored*/) {}
  // The file ended inside the block of LETTER opened on OPENLINE.
  virtual void GroupNotEnded(int /*openLine*/, char /*letter*/) {}
};

// Reads the bytes of a configuration file into SETTINGS and GROUPS (which
// start as given) and returns what it printed on standard output. OBSERVER,
// when given, hears of every line.
std::string ReadSettings(const std::string& bytes, const PathStyle& style, Settings* settings, ExtensionGroups* groups,
                         SettingsObserver* observer = nullptr);

// Reads VELMOR.CFG through HOST. Returns 0 when the settings are usable, or
// the exit status that ends the run: 1 when the file cannot be opened, 7 when
// its VERSION is not "1.00". Messages go to HOST's standard output.
int LoadSettings(Host& host, const PathStyle& style, Settings* settings, ExtensionGroups* groups);

}  // namespace velmor
