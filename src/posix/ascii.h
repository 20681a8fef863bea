// ASCII case, whatever the locale: the names and keywords of a DOS BBS are
// upper-cased byte by byte, and a byte beyond ASCII is left as it is.
#pragma once

#include <string>

namespace velmor {

// TEXT with a-z made A-Z.
std::string AsciiUpper(std::string text);

}  // namespace velmor
