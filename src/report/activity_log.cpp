/*
 * Writes the activity log through run.logFile, the one state these functions share. OpenLog sets
 * it and writes two opening lines; while it is null, the later writers return without doing
 * anything, so a log that could not be opened does not stop the run. Text from outside passes
 * through ShownName, and each finished line through LogLineEnds, before the append.
 */
#include "report/activity_log.h"

#include <csignal>

#include "host/format.h"
#include "report/shown_name.h"

namespace velmor {

const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
  }
  return "signal";
}

namespace {

const char* MonthText(int month) { return month >= 0 && month < 12 ? MonthNames[month] : "???"; }

// Each line reaches the file in one append, so lines never tear.
void AppendLine(Run& run, const std::string& line) { run.logFile->Append(LogLineEnds(line)); }

}  // namespace

std::string LogLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

void OpenLog(Run& run) {
  // Preset so that the plain message is printed unless OpenAppend reports a link.
  NotOpened why = NotOpened::Failed;
  run.logFile = run.host.OpenAppend(kLogFileName, &why);
  if (!run.logFile) {
    // A link planted at the log's name would carry every line elsewhere.
    run.host.Print(Format(why == NotOpened::Link ? "\n\ncannot open LOG File %s: a link, not written through\n"
                                                 : "\n\ncannot open LOG File %s\n",
                          kLogFileName));
    return;
  }
  const LocalTime t = run.host.LocalTimeNow();
  AppendLine(run, Format("+ %02d %s %02d:%02d:%02d VELMOR begin, %s\n", t.day, MonthText(t.month), t.hour, t.minute,
                         t.second, kProgramVersion));
  AppendLine(run, Format("+ scanning %s\n", ShownName(run.upload.UploadPath).c_str()));
}

void WriteLogLine(Run& run, const std::string& tag, const std::string& text) {
  if (!run.logFile) return;
  const LocalTime t = run.host.LocalTimeNow();
  AppendLine(run, Format("%s %02d %s %02d:%02d:%02d VELMOR %s\n", tag.c_str(), t.day, MonthText(t.month), t.hour,
                         t.minute, t.second, ShownName(text).c_str()));
}

void LogCommandEcho(Run& run, const std::string& text) {
  if (!run.logFile) return;
  AppendLine(run, Format("%s\n", ShownName(text).c_str()));
}

// The whole message goes through WriteLogLine, so the program name is passed through ShownName
// there and needs no such call here.
void LogChildStopped(Run& run, const std::string& program, bool command, int seconds) {
  WriteLogLine(run, "!",
               Format("Time limit: stopped %s%s after %d s", command ? "command " : "", program.c_str(), seconds));
}

void LogLockTimedOut(Run& run, const std::string& dir, int seconds) {
  WriteLogLine(run, "!", Format("Time limit: test dir %s still locked after %d s, not entered", dir.c_str(), seconds));
}

// Returns -1 also when no log is open, so a second call gives -1. The handle is dropped even if
// closing fails, and later lines are then discarded.
int CloseLog(Run& run) {
  if (!run.logFile) return -1;
  const bool ok = run.logFile->Close();
  run.logFile.reset();
  return ok ? 0 : -1;
}

}  // namespace velmor
