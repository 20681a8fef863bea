// SHA-256 in hex, for the file area's duplicate index and the sweep's
// report: of bytes in memory, and of an open file read to its end.
#pragma once

#include <string>

namespace velmor {

// The SHA-256 of BYTES, 64 lower-case hex digits.
std::string Sha256Hex(const std::string& bytes);

// The SHA-256 of the file open on FD, read from its start; "" when it
// cannot be read.
std::string Sha256OfFd(int fd);

}  // namespace velmor
