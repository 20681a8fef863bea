// External programs run by velmor-cmd.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmd/command.h"
#include "host/posix_spawn.h"

namespace velmor::cmd {

// Starts PATH with ARGV and STREAMS and waits for it; with RETRIES,
// ".com", ".exe" and ".cmd" are tried appended when PATH cannot be started.
using ProgramStarter = std::function<SpawnOutcome(const std::string& path, const std::vector<std::string>& argv,
                                                  bool retries, const ChildStreams& streams)>;

// Runs COMMAND's verb as a program with its operands as the further argv
// elements and its redirections applied, and returns the program's status
// (128 + N for signal N). A verb with '/' is a path; any other is looked up in
// the working directory, then along PATH; ".com", ".exe" and ".cmd" are tried
// appended. An unknown program, or a redirection file that cannot be opened,
// gives one line on standard error and status 1.
int RunExternalProgram(const Command& command);
// As above, the program started and waited for by START.
int RunExternalProgram(const Command& command, const ProgramStarter& start);

}  // namespace velmor::cmd
