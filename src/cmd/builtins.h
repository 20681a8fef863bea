// The built-in commands ATTRIB, COPY and DEL.
#pragma once

#include "cmd/command.h"

namespace velmor::cmd {

// Runs BUILTIN with COMMAND's operands (its redirections must be empty) and
// returns its status: 0, or 1 after one line on standard error.
int RunBuiltin(Builtin builtin, const Command& command);

}  // namespace velmor::cmd
