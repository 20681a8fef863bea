// Messages of velmor-cmd: every failure is one line on standard error that
// starts with "velmor-cmd: ", whatever the names in it hold.
#pragma once

#include <string>

namespace velmor::cmd {

// NAME in double quotes, with '"', '\' and every control byte escaped (a
// newline becomes \n, others \xHH), so that a message stays on one line.
std::string ShowName(const std::string& name);

// The text of an errno value.
std::string ErrorText(int error);

// Writes "velmor-cmd: " + TEXT + "\n" to standard error in one write.
void ReportError(const std::string& text);

// Collects the failures of a command that goes on after one (DEL, ATTRIB and
// COPY over several files) and reports them as one line: the first failure,
// and how many more there were.
class Failures {
 public:
  void Add(std::string message);
  bool Any() const { return count_ != 0; }
  // Reports the line when something failed; the command's status: 0 or 1.
  int Finish() const;

 private:
  std::string first_;
  size_t count_ = 0;
};

}  // namespace velmor::cmd
