// printf-style formatting into a std::string sized to fit: no fixed buffer
// ever limits or cuts a path, a setting or a command line.
#pragma once

#include <cstdarg>
#include <string>

namespace velmor {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace velmor
