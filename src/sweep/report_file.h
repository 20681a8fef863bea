// velmor-sweep's report on disk: opened without following a link, read back
// for --resume and replaced whole through a temporary name.
#pragma once

#include <string>

namespace velmor {

// Whether the report named REPORT is JSON Lines (FILE.jsonl), not CSV.
bool IsJsonLines(const std::string& report);

// The text of the report open on FD, read from its start.
std::string ReadReport(int fd);

// Whether TEXT is a report a sweep wrote: a CSV one starts with its header,
// a JSON Lines one with a record. Only such a file is ever rewritten.
bool SweepWrote(const std::string& text, bool json);

// Replaces the report at PATH, open on FD, by TEXT through a temporary name
// beside it, so that a run killed meanwhile leaves the old one whole. The
// new report's descriptor, appending, or -1 when the old one stays.
int ReplaceReport(const std::string& path, int fd, const std::string& text);

enum class ReportOpen { Opened, Link, NotOrdinary, Failed };

// Opens the report for reading and writing without following a link at its
// name: a link planted there would have the sweep overwrite whatever it
// points to. Only an ordinary file of one name is taken, so a hard link to
// another file is refused too; a fresh report (RESUME false) is emptied
// through the descriptor that was checked, a resumed one appended to. The
// descriptor, or -1 with *WHY.
int OpenReport(const std::string& path, bool resume, ReportOpen* why);

}  // namespace velmor
