// velmor-sweep's report: one record per file, CSV or JSON Lines, written as
// each file is done and read back by --resume.
#pragma once

#include <string>
#include <vector>

#include "sweep/sweep.h"

namespace velmor {

// One file of the area and what became of it.
struct Record {
  std::string path;
  long long size = 0;
  std::string mtime;  // YYYY-MM-DDTHH:MM:SSZ
  std::string sha256;
  FileVerdict verdict;
  double seconds = 0;
  std::string movedTo;  // where --quarantine moved it in BADDIR; ""
  // For --index only, never in the report: an archive's content key.
  std::string contentKey;
};

// The report's line for R, with its line feed: JSON Lines when JSON, else CSV.
std::string ReportLine(const Record& r, bool json);
// The CSV header line, with its line feed.
std::string ReportHeader();
// One JSON Lines record; false when LINE is torn or no record of ours.
bool ParseJsonLine(const std::string& line, Record* r);
// The records of a report's TEXT. A line a killed run tore (an unterminated
// quoted field, a record cut short) is lost alone: the records after it are
// still read.
std::vector<Record> ParseReport(const std::string& text, bool json);

}  // namespace velmor
