// The date conventions of the checks and the reports: file system dates,
// the cut-off and how dates are shown.
#include "dates/dates.h"

#include <cctype>

#include "host/format.h"

namespace velmor {

PackedDateFields UnpackDate(uint16_t packed) {
  PackedDateFields d;
  d.day = packed & 0x1Fu;
  d.month = (packed >> 5) & 0x0Fu;
  d.year = ((packed >> 9) & 0x7Fu) + 80u;
  return d;
}

uint16_t PackDate(int yearFull, int month, int day) {
  return static_cast<uint16_t>(((yearFull - 1980) << 9) | (month << 5) | day);
}

uint32_t DateKey(const PackedDateFields& d) { return d.year * 10000u + d.month * 100u + d.day; }

namespace {

// A signed decimal number at the start of a two-character piece: leading
// white space, one optional sign, digits up to the first non-digit.
int PieceNumber(const std::string& text, size_t start) {
  if (start >= text.size()) return 0;
  const std::string piece = text.substr(start, 2);
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  int value = 0;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') value = value * 10 + (piece[i++] - '0');
  return negative ? -value : value;
}

}  // namespace

namespace {

bool FourDigitsAt(const std::string& text, size_t start) {
  if (text.size() < start + 4) return false;
  for (size_t i = start; i < start + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

Cutoff ParseCutoff(const std::string& oldest) {
  Cutoff c{PieceNumber(oldest, 3), PieceNumber(oldest, 6), false};
  if (FourDigitsAt(oldest, 6)) {
    int full = 0;
    for (size_t i = 6; i < 10; ++i) full = full * 10 + (oldest[i] - '0');
    c.year = full < 1900 ? 0 : full - 1900;
    c.fourDigitYear = true;
  }
  return c;
}

int TwoDigitYear(uint32_t yearSince1900) { return static_cast<int>(yearSince1900 % 100); }

bool OlderThanCutoff(const PackedDateFields& d, const Cutoff& cutoff) {
  const auto y = static_cast<uint32_t>(cutoff.year);
  const auto m = static_cast<uint32_t>(cutoff.month);
  return d.year < y || (d.year == y && d.month < m);
}

std::string DateText(const PackedDateFields& d) {
  return Format("%02d.%02d.%02d", static_cast<int>(d.day), static_cast<int>(d.month), TwoDigitYear(d.year));
}

}  // namespace velmor
