// velmor-test [--config-dir=DIR] FULLPATH: checks one upload; the verdict is
// the exit status.
#include <string>
#include <vector>

#include "host/posix_host.h"
#include "run/builtin_commands.h"
#include "run/frame.h"
#include "run/tester.h"

int main(int argc, char** argv) {
  velmor::BuiltinCommands builtins;
  velmor::PosixHost host(argc > 0 ? argv[0] : "velmor-test", &builtins);
  velmor::WarnWhenRoot(host, "velmor-test", velmor::kRootRunReason);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return velmor::RunTester(host, args);
}
