// The last line of every run's entry in the log: the verdict and why.
#pragma once

#include <string>

#include "context/run.h"

namespace velmor {

inline constexpr const char* kVerdictTag = "=";

// The verdict line of a run that reached its end. GONE, when not empty, is
// why an upload that passed every check was given no verdict.
void LogVerdict(Run& run, const std::string& gone);

// The verdict line of a run whose arguments name nothing: the joined path and
// what in the call looks wrong.
std::string NoSuchUploadText(const Run& run);

// The verdict line of a run that SIGNAL stopped before its end.
void LogStoppedVerdict(Run& run, int signal);

// Why the verdict of the check results was given, as the verdict line says
// after its path ("" for an accepted upload that was not commented).
std::string VerdictDetail(const Run& run);

// The text of the verdict line (without tag and time stamp).
std::string VerdictText(const Run& run, const std::string& gone);

}  // namespace velmor
