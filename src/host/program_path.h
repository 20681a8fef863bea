// Where a program named in the settings is found, as a child is started.
#pragma once

#include <string>

#include "host/host.h"

namespace velmor {

// The endings tried, in this order, after a program's own name when it
// cannot be started as named (the configuration's programs may be named
// without the ending of the system the format comes from).
inline constexpr const char* kProgramEndings[] = {".com", ".exe", ".cmd"};

// What a child started as PATH runs: PATH, or PATH with one of
// kProgramEndings, the first that is an executable ordinary file; "" when
// none is. *SEEN (when not null): something that is no directory stands at
// one of them.
std::string RunnableProgram(Host& host, const std::string& path, bool* seen = nullptr);

}  // namespace velmor
