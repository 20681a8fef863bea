/*
 * Formats in two passes, one measuring the text and one writing it.
 */
#include "host/format.h"

#include <cstdio>

namespace velmor {

std::string FormatV(const char* fmt, va_list args) {
  // Measuring uses up a va_list, so it gets a copy.
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  // Room for the terminator vsnprintf adds: "abc" takes 4 bytes, then shrinks to 3.
  std::string out(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(needed));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = FormatV(fmt, args);
  va_end(args);
  return out;
}

}  // namespace velmor
