// What the helper's own header walks over ARC and ZOO bytes share: reads
// that are checked against the view before they happen, MS-DOS dates, and
// the names a header may store.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace velmor::unpack::walk {

// Whether n bytes from at lie inside b (no overflow for any at and n).
inline bool Has(std::string_view b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

// n bytes little-endian from at; the caller has checked Has(b, at, n).
inline std::uint64_t Le(std::string_view b, std::uint64_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::uint64_t>(i)]);
  return v;
}

// An MS-DOS date and time, as local time, in seconds; 0 where none is
// stored (both zero) or the date names no day.
inline std::int64_t DosDate(std::uint64_t date, std::uint64_t time) {
  const int month = static_cast<int>(date >> 5 & 15), day = static_cast<int>(date & 31);
  if ((date == 0 && time == 0) || month < 1 || month > 12 || day < 1) return 0;
  struct tm t {};
  t.tm_year = static_cast<int>((date >> 9 & 127) + 80);
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = static_cast<int>(time >> 11 & 31);
  t.tm_min = static_cast<int>(time >> 5 & 63);
  t.tm_sec = static_cast<int>((time & 31) * 2);
  t.tm_isdst = -1;
  const time_t stamp = mktime(&t);
  return stamp > 0 ? static_cast<std::int64_t>(stamp) : 0;
}

// The bytes of field up to its first NUL (all of it without one).
inline std::string_view UpToNul(std::string_view field) { return field.substr(0, field.find('\0')); }

// Whether a stored name (or part of one) holds a control byte, which no
// file system of the formats' own systems allows and which would make the
// helper's member lines ambiguous.
inline bool HasControlByte(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace velmor::unpack::walk
