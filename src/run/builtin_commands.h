// The interpreter's built-in commands carried out inside velmor itself.
#pragma once

#include <string>

#include "host/posix_host.h"

namespace velmor {

// ATTRIB, COPY and DEL of a command line without redirections, carried out
// with velmor-cmd's own code, so that the cleaning and copying lines of a
// run start no program. Every other text (a program, a redirection, a text
// the interpreter would refuse) is left to velmor-cmd, which says why.
class BuiltinCommands : public InProcessCommands {
 public:
  bool TryRun(const std::string& text, int* status) override;
};

}  // namespace velmor
