// What a failed child says of the kind of its failure, for --check's hints.
#pragma once

#include <string>

namespace velmor {

// An adapter ends with status 2 both for a word it does not know and for a
// tool that is missing, and a scanner tells no kind by its status at all,
// so their words are read here, and only here, until they report the kind
// in a way of their own.
struct ChildComplaints {
  bool unknownWord = false;       // an adapter or the helper was given a word it does not take
  bool notInstalled = false;      // a tool it needs is missing
  bool permissionDenied = false;  // the scanner (or its daemon) could not read a file
  bool noDatabase = false;        // the scanner has no virus database
};

ChildComplaints ReadComplaints(const std::string& output);

// The fix for a scanner without a database, the same wherever it shows.
inline constexpr const char* kNoDatabaseHint =
    "; install clamav-freshclam and run freshclam once (its service keeps the database current), or name a "
    "database in VIRPARA with --database=DIR";

}  // namespace velmor
