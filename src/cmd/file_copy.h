// The one-file copy of the COPY built-in.
#pragma once

#include <string>

namespace velmor::cmd {

// Copies the ordinary file SOURCE (never through a symbolic link) to the path
// TARGET. The bytes go into a new temporary file in TARGET's directory, which
// gets the source's permission bits (less the umask) and times, is written to
// the disk (fsync) and is then renamed onto TARGET, replacing a file or link
// of that name (a link itself, never what it names); the directory is synced
// after the rename. On any failure (TARGET is SOURCE itself or a directory,
// the directory is missing, a read or write fails) nothing is left behind,
// TARGET is as it was, *ERROR holds the reason and the result is false.
bool CopyOrdinaryFile(const std::string& source, const std::string& target, std::string* error);

}  // namespace velmor::cmd
