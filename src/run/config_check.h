// velmor --check: reads the configuration exactly as a run would and says
// what would go wrong, one line each, before any upload meets it.
#pragma once

#include <string>

#include "host/host.h"
#include "host/path_style.h"

namespace velmor {

// Checks FILE, or VELMOR.CFG in the working directory (found as a run finds
// it) when FILE is empty. The directory holding FILE counts as the start
// directory (where a run keeps its log). Prints one line per finding, then a
// summary line. Returns 0 when nothing is wrong (warnings allowed), 1 when
// something is.
int CheckConfiguration(Host& host, const PathStyle& style, const std::string& file);

}  // namespace velmor
