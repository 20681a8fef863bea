/*
 * Prints the summary in several passes over the records: one for the totals, then one or more for
 * each list. HEADING goes back to false before a list that needs its own heading, and the heading
 * waits for the first entry, so an empty list prints nothing at all.
 */
#include "sweep/summary.h"

#include <map>

#include "host/format.h"
#include "report/shown_name.h"

namespace velmor {

// Every name in it is shown with ShownName: a file of the area names
// itself, and a control character in its name must neither send a terminal
// code nor start a line that looks like the summary's own.
void PrintSummary(Host& host, const std::vector<Record>& records, const std::vector<std::string>& problems,
                  size_t excluded) {
  // Indexed by the verdict's number, which must lie below kSweepVerdicts.
  int counts[kSweepVerdicts] = {};
  long long bytes = 0;
  for (const Record& r : records) {
    ++counts[static_cast<int>(r.verdict.verdict)];
    bytes += r.size;
  }
  host.Print(Format("velmor-sweep: %zu files, %lld bytes\n", records.size(), bytes));
  for (int i = 0; i < kSweepVerdicts; ++i) {
    // The verdict numbered 0 gets its line even at a count of 0; the others only when they
    // occurred.
    if (i == 0 || counts[i] != 0)
      host.Print(Format("  %-24s %d\n", SweepVerdictWord(static_cast<SweepVerdict>(i)), counts[i]));
  }
  if (excluded != 0) host.Print(Format("  %-24s %zu\n", "left out (--exclude)", excluded));
  bool heading = false;
  // The outer loop groups the files by verdict, in the enum's order, and keeps the records' order
  // within a group.
  for (int i = 1; i < kSweepVerdicts; ++i) {
    for (const Record& r : records) {
      if (static_cast<int>(r.verdict.verdict) != i) continue;
      if (!heading) host.Print("Not accepted:\n");
      heading = true;
      std::string line = Format("  %-22s ", SweepVerdictWord(r.verdict.verdict)) + ShownName(r.path);
      if (!r.verdict.reason.empty()) line += " (" + ShownName(r.verdict.reason) + ")";
      host.Print(line + "\n");
    }
  }
  for (const std::string& dir : problems) host.Print("  cannot be read: " + ShownName(dir) + "\n");
  heading = false;
  for (const Record& r : records) {
    if (r.movedTo.empty()) continue;
    if (!heading) host.Print("Moved to BADDIR:\n");
    heading = true;
    host.Print("  " + ShownName(r.path) + "\n    -> " + ShownName(r.movedTo) + "\n");
  }
  std::map<std::string, std::vector<const Record*>> bySha;
  for (const Record& r : records) {
    // Records without a hash stay out, or they would all share the key "" and pass for equal
    // files. Hashes a, b, a give one group of 2 under a; b, alone, is skipped below.
    if (!r.sha256.empty()) bySha[r.sha256].push_back(&r);
  }
  heading = false;
  for (const auto& [sha, group] : bySha) {
    if (group.size() < 2) continue;
    if (!heading) host.Print("Same content (SHA-256):\n");
    heading = true;
    host.Print(Format("  %s  %zu files\n", sha.c_str(), group.size()));
    for (const Record* r : group) host.Print("    " + ShownName(r->path) + "\n");
  }
  host.Flush();
}

}  // namespace velmor
