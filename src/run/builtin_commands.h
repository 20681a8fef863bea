// The interpreter's built-in commands carried out inside velmor itself.
#pragma once

#include <string>

#include "host/posix_host.h"

namespace velmor {

// A command line carried out with velmor-cmd's own code: ATTRIB, COPY and
// DEL without redirections inside velmor, so that the cleaning and copying
// lines of a run start no program; a program's line (the comment) by
// starting the program itself, its redirections applied, so that it costs
// no interpreter. A text velmor-cmd would refuse (a redirection on a
// built-in, one it cannot parse) is left to velmor-cmd, which says why.
class BuiltinCommands : public InProcessCommands {
 public:
  bool TryRun(const std::string& text, const Starter& start, int* status) override;
};

}  // namespace velmor
