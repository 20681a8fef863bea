// External programs run by velmor-cmd.
#pragma once

#include "cmd/command.h"

namespace velmor::cmd {

// Runs COMMAND's verb as a program with its operands as the further argv
// elements and its redirections applied, and returns the program's status
// (128 + N for signal N). A verb with '/' is a path; any other is looked up in
// the working directory, then along PATH; ".com", ".exe" and ".cmd" are tried
// appended. An unknown program, or a redirection file that cannot be opened,
// gives one line on standard error and status 1.
int RunExternalProgram(const Command& command);

}  // namespace velmor::cmd
