#include "run/builtin_commands.h"

#include "cmd/builtins.h"
#include "cmd/command.h"

namespace velmor {

bool BuiltinCommands::TryRun(const std::string& text, int* status) {
  cmd::Command command;
  std::string error;
  if (!cmd::ParseCommand(text, &command, &error) || !command.hasVerb || !command.redirections.empty()) return false;
  const cmd::Builtin builtin = cmd::FindBuiltin(command.verb);
  if (builtin == cmd::Builtin::None) return false;
  *status = cmd::RunBuiltin(builtin, command);
  return true;
}

}  // namespace velmor
