// The operator's record: velmor.log, appended to by every run.
#pragma once

#include <string>

#include "context/run.h"

namespace velmor {

inline constexpr const char* kLogFileName = "velmor.log";
inline constexpr const char* kProgramVersion = "1.00";

extern const char* const MonthNames[12];

// Opens velmor.log in the working directory and writes the begin and upload
// lines; when it cannot be opened, says so on standard output and the run
// goes on without a log.
void OpenLog(Run& run);
// A time-stamped check line; TAG is ":" for a child program, "!" for a date
// finding or something stopped, "=" for the verdict line that ends a run's
// entry (report/verdict_line.h). Nothing while no log is open.
void WriteLogLine(Run& run, const std::string& tag, const std::string& text);
// A command line as it is passed to the interpreter. In this and every
// other line, control characters show as '?' (ShownName): a name never
// starts a line of its own.
void LogCommandEcho(Run& run, const std::string& text);
// "!" lines of the time limit: a child stopped (PROGRAM a path, or a command
// line's text when COMMAND), the test directory not locked in time.
void LogChildStopped(Run& run, const std::string& program, bool command, int seconds);
void LogLockTimedOut(Run& run, const std::string& dir, int seconds);
// "SIGTERM", "SIGHUP", "SIGINT", or "signal".
const char* SignalName(int signal);
// 0 when the log was open and closed cleanly, else -1.
int CloseLog(Run& run);

// TEXT with every line feed stored as carriage return plus line feed.
std::string LogLineEnds(const std::string& text);

}  // namespace velmor
