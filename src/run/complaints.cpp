/*
 * Turns a child's output into four flags by plain, case-sensitive substring search.
 */
#include "run/complaints.h"

namespace velmor {

namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

ChildComplaints ReadComplaints(const std::string& output) {
  ChildComplaints c;
  c.unknownWord = Contains(output, "unknown word");
  c.notInstalled = Contains(output, "not installed");
  // The missing first letter lets both "Permission" and "permission" match.
  c.permissionDenied = Contains(output, "ermission denied");
  c.noDatabase = Contains(output, "database");
  return c;
}

}  // namespace velmor
