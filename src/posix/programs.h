// Where this program runs from, and VELMOR's other programs beside it.
#pragma once

#include <string>

namespace velmor {

// The working directory; "/" when it cannot be told.
std::string CurrentDirectory();

// This program's own file (/proc/self/exe); "" when it cannot be told.
std::string OwnProgramFile();

// The program NAME of VELMOR as installed beside this program's file or in
// ../lib/velmor from it, an ordinary executable file; "" when there is none.
std::string FindVelmorProgram(const std::string& name);

}  // namespace velmor
