// Whole reads and writes on a file descriptor, interrupted calls resumed.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// Writes all of BYTES to FD. False with errno when a write fails; a write
// that makes no progress counts as a full disk (ENOSPC).
bool WriteAll(int fd, std::string_view bytes);

// Reads FD from where it stands to its end into *BYTES. False with errno
// when a read fails; *BYTES then holds what was read before.
bool ReadAll(int fd, std::string* bytes);

}  // namespace velmor
