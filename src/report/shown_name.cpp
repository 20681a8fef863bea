/*
 * Masks control bytes one for one, comparing them unsigned so that bytes from 0x80 up survive.
 */
#include "report/shown_name.h"

namespace velmor {

std::string ShownName(const std::string& name) {
  std::string shown = name;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

}  // namespace velmor
