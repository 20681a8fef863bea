// velmor DIRECTORY NAME .EXT: checks one uploaded file.
#include <string>
#include <vector>

#include "host/bounded_wait.h"
#include "host/posix_host.h"
#include "run/builtin_commands.h"
#include "run/frame.h"

int main(int argc, char** argv) {
  // A caller that hangs up stops the run and its child programs with it.
  velmor::CatchStopSignals();
  velmor::BuiltinCommands builtins;
  velmor::PosixHost host(argc > 0 ? argv[0] : "velmor", &builtins);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmor::RunFrame(host, args);
}
