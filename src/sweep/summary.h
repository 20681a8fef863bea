// velmor-sweep's summary on standard output: the counts of each verdict,
// the files not accepted, the folders that could not be read, the files
// moved to BADDIR and the files of the same content.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "sweep/report.h"

namespace velmor {

// EXCLUDED is the number of files --exclude left out.
void PrintSummary(Host& host, const std::vector<Record>& records, const std::vector<std::string>& problems,
                  size_t excluded);

}  // namespace velmor
