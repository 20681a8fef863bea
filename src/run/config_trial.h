// velmor --check tries the set-up for real: every program an upload can
// reach runs as a run starts it, on a sample shipped with VELMOR, in a
// scratch directory inside TESTDIR that is removed afterwards.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

// The file inside every sample archive, and the samples' directory as
// installed beside the adapters.
inline constexpr const char* kSampleMember = "VELMOR.TXT";
inline constexpr const char* kSampleDirName = "samples";

struct TrialFinding {
  bool error = true;
  std::string key;  // the setting it is about, "" for none
  std::string text;
};

// The directories where the samples are looked for, in order: ARCHIVERPATH's
// "samples", then beside the running program as installed (../lib/velmor/
// samples) and as built (samples).
std::vector<std::string> SampleDirectories(CheckHost& host, const Settings& settings);

// Runs each unpacker of an extension the archive group accepts on its
// sample (it must deliver the sample's file), the scanner over a clean
// sample (it must pass) and over the standard anti-virus test file (it must
// find it), and the ZIP comment command on a copy of the sample ZIP (when
// ZIP uploads can be accepted). TESTDIR must be safe and writable: the
// caller judged it. Programs that cannot be found, and those of the keys in
// SKIP (their static check failed), are left out. Children run within
// TIMELIMIT, as in a run.
std::vector<TrialFinding> TrySetUp(CheckHost& host, const PathStyle& style, const Settings& settings,
                                   const ExtensionGroups& groups, const std::string& startDir,
                                   const std::set<std::string>& skip);

// The standard anti-virus test file, 68 bytes, put together at run time so
// that no scanner finds it in VELMOR's own files.
std::string AntivirusTestFile();

}  // namespace velmor
