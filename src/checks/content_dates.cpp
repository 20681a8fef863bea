// The dates of the files an unpacker left in the test directory.
#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

namespace {

// Carries the date both as one key, which the scan compares, and as separate month, day and year.
FileStat ToFileStat(const DirEntry& entry) {
  const PackedDateFields d = UnpackDate(entry.date);
  FileStat f;
  f.name = entry.name;
  f.dateKey = DateKey(d);
  f.size = entry.size;
  f.month = d.month;
  f.day = d.day;
  f.year = d.year;
  return f;
}

}  // namespace

// A name shorter than the prefix is simply unequal, as substr cuts at the end of the name.
bool IsLayerFile(std::string_view name) { return name.substr(0, kLayerFilePrefix.size()) == kLayerFilePrefix; }

MemberAge ScanArchiveDates(Run& run) {
  const std::string pattern = run.style.AllFilesIn(run.settings.TESTDIR);
  const Cutoff cutoff = ParseCutoff(run.settings.OLDEST);
  MemberAge result = MemberAge::InRange;
  DirEntry entry;
  bool more = run.host.DirSearchFirst(pattern, &entry);
  // Cleared by the first member, not the first entry, so a skipped layer file never seeds the
  // records; with no member at all, both keep what they held before.
  bool first = true;
  for (; more; more = run.host.DirSearchNext(&entry)) {
    if (IsLayerFile(entry.name)) continue;
    const FileStat f = ToFileStat(entry);
    // Strict comparisons: among equal dates the file met first stays, and
    // one file never replaces both records.
    if (first) {
      // Keys 5, 9, 5, 3 end with newest 9 and oldest 3.
      run.newestFile = f;
      run.oldestFile = f;
      first = false;
    } else if (f.dateKey > run.newestFile.dateKey) {
      run.newestFile = f;
    } else if (f.dateKey < run.oldestFile.dateKey) {
      run.oldestFile = f;
    }
    const PackedDateFields d = UnpackDate(entry.date);
    if (OlderThanCutoff(d, cutoff)) {
      // The loop goes on, so that each old file gets its log line and both records cover the whole
      // directory.
      result = MemberAge::TooOld;
      WriteLogLine(run, "!", Format("Archive contains old file : %s %s", entry.name.c_str(), DateText(d).c_str()));
    }
  }
  return result;
}

// Layer files count here, unlike in the date scan.
int TestDirHasFiles(Run& run) {
  DirEntry entry;
  return run.host.DirSearchFirst(run.style.AllFilesIn(run.settings.TESTDIR), &entry) ? 1 : 0;
}

}  // namespace velmor
