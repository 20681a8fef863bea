// velmor-test: one full path in, the verdict as the exit status, for BBS
// packages that run an upload tester with the file's path and judge it by
// its exit status.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

inline constexpr int kTesterAccepted = 0;
inline constexpr int kTesterRejected = 1;
inline constexpr int kTesterNotChecked = 2;

// velmor-test with ARGS (after the program name): FULLPATH and
// --config-dir=DIR in any order, or --help / --version. Runs the whole check
// as velmor does and returns 0 accepted, 1 rejected, 2 not checked (no usable
// configuration, the log failed, wrong use).
int RunTester(Host& host, const std::vector<std::string>& args, const PathStyle& style = PathStyle::Posix());

extern const char* const kTesterUsageText;

}  // namespace velmor
