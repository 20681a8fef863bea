/*
 * Sorts a parsed command line into program start, built-in or refusal; status is set only when
 * TryRun returns true.
 */
#include "run/builtin_commands.h"

#include "cmd/builtins.h"
#include "cmd/command.h"
#include "cmd/programs.h"

namespace velmor {

bool BuiltinCommands::TryRun(const std::string& text, const Starter& start, int* status) {
  cmd::Command command;
  std::string error;
  if (!cmd::ParseCommand(text, &command, &error) || !command.hasVerb) return false;
  const cmd::Builtin builtin = cmd::FindBuiltin(command.verb);
  if (builtin == cmd::Builtin::None) {
    *status = cmd::RunExternalProgram(command, start);
    return true;
  }
  // Comes after the program branch, since only built-ins are refused for redirections.
  if (!command.redirections.empty()) return false;
  *status = cmd::RunBuiltin(builtin, command);
  return true;
}

}  // namespace velmor
