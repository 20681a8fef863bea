// velmor-cmd, the command interpreter that ships with VELMOR:
// `velmor-cmd /c TEXT` runs the one command TEXT and exits with its
// status. It reads no file and no environment variable of its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "cmd/builtins.h"
#include "cmd/command.h"
#include "cmd/messages.h"
#include "cmd/programs.h"

namespace velmor::cmd {
namespace {

int RunCommandText(const std::string& text) {
  Command command;
  std::string error;
  if (!ParseCommand(text, &command, &error)) {
    ReportError(error);
    return 1;
  }
  if (!command.hasVerb) {
    if (command.redirections.empty()) return 0;  // an empty command does nothing
    ReportError("a redirection without a command");
    return 1;
  }
  const Builtin builtin = FindBuiltin(command.verb);
  if (builtin == Builtin::None) return RunExternalProgram(command);
  if (!command.redirections.empty()) {
    ReportError(std::string(BuiltinName(builtin)) + ": redirection is not allowed for a built-in command");
    return 1;
  }
  return RunBuiltin(builtin, command);
}

}  // namespace
}  // namespace velmor::cmd

int main(int argc, char** argv) {
  // A status of 0 would read as a command that succeeded: usage is 2.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: velmor-cmd /c COMMAND\n"
        "Runs the one command COMMAND (ATTRIB, COPY, DEL or a program) and exits\n"
        "with its status. --help (status 2), --version.\n",
        stdout);
    return 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("VELMOR 1.00\n", stdout);
    return 0;
  }
  if (argc != 3 || (std::strcmp(argv[1], "/c") != 0 && std::strcmp(argv[1], "/C") != 0)) {
    velmor::cmd::ReportError("usage: velmor-cmd /c COMMAND");
    return 1;
  }
  return velmor::cmd::RunCommandText(argv[2]);
}
