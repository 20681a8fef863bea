// The date conventions the checks and the reports share: the packed file
// system date, the OLDEST cut-off and the date as the log and the verdict
// show it.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

// The fields of a file system date (bits 0-4 day, 5-8 month, 9-15 years
// since 1980).
struct PackedDateFields {
  uint32_t day = 0;
  uint32_t month = 0;
  uint32_t year = 0;  // years since 1900: 1999 is 99, 2000 is 100
};
PackedDateFields UnpackDate(uint16_t packed);
uint16_t PackDate(int yearFull, int month, int day);

// yy * 10000 + mm * 100 + dd: calendar order, also across 1999/2000.
uint32_t DateKey(const PackedDateFields& d);

struct Cutoff {
  int month = 0;
  int year = 0;                // years since 1900, as in PackedDateFields
  bool fourDigitYear = false;  // written DD.MM.YYYY
};
// Cuts OLDEST at fixed positions: month 3-4, year 6-7 ("DD.MM.YY", 19YY),
// or 6-9 when those are four digits ("DD.MM.YYYY", the full year; a year
// before 1900 counts as 1900).
Cutoff ParseCutoff(const std::string& oldest);

// Older than the cut-off: an earlier year, or the same year and an earlier
// month. Compared as unsigned numbers, so a negative piece is never passed.
bool OlderThanCutoff(const PackedDateFields& d, const Cutoff& cutoff);

// The year as printed: two digits, 2026 is 26 and 2000 is 00. Ordering is
// by the full year (DateKey), never by this.
int TwoDigitYear(uint32_t yearSince1900);

// "dd.mm.yy" of a date.
std::string DateText(const PackedDateFields& d);

}  // namespace velmor
