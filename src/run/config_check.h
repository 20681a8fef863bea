// velmor --check: reads the configuration exactly as a run would and says
// what would go wrong, one line each, before any upload meets it.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

struct CheckOptions {
  std::string file;         // "" : VELMOR.CFG in the working directory
  bool tryPrograms = true;  // false (--no-run): judge the settings only
  std::string uploadDir;    // --upload-dir=DIR: the BBS's upload directory
};

// The words after --check: [--no-run] [--upload-dir=DIR | --upload-dir DIR]
// [FILE], in any order. False when they are not that (a run, then).
bool ParseCheckArguments(const std::vector<std::string>& words, CheckOptions* options);

// How the BBS calls velmor for an upload in UPLOADDIR, from STARTDIR (where
// VELMOR.CFG is), as --check shows it.
std::string ExampleCall(const std::string& uploadDir, const std::string& startDir, const PathStyle& style);

// Checks the configuration FILE, or VELMOR.CFG in the working directory
// (found as a run finds it). The directory holding FILE counts as the start
// directory (where a run keeps its log). Unless told not to, every program
// an upload can reach is tried on a sample (config_trial.h). Prints one line
// per finding, then a summary line. Returns 0 when nothing is wrong
// (warnings allowed), 1 when something is.
int CheckConfiguration(CheckHost& host, const PathStyle& style, const CheckOptions& options);

}  // namespace velmor
