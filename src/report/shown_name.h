// Names as VELMOR writes them into the log and the verdict files.
#pragma once

#include <string>

namespace velmor {

// NAME with every control character (bytes below 0x20, and 0x7F) written as
// '?': a name from an upload (its path, its name, the names inside it) can
// then neither end a line and forge the next one nor send a terminal code of
// its own. Other bytes, code page 437 or UTF-8 alike, stay as they are.
std::string ShownName(const std::string& name);

}  // namespace velmor
