// The fence around the tools: Landlock, else bubblewrap, else no tool at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/limits.h"

namespace velmor::unpack {

// How the tools are kept inside their work folder: Landlock where the
// kernel has it, else bubblewrap where it is installed, else not at all,
// and then no tool runs (VELMOR_TEST_CONFINE=bwrap or =nothing makes a
// test pretend the host lacks Landlock, or both).
enum class ConfineMethod { Landlock, Bubblewrap, None };
ConfineMethod ChooseConfinement();
int LandlockAbi();            // 0 without Landlock
std::string NoConfinement();  // the refusal where there is neither

// The file a program name runs, looked up in PATH as execvp does (a name
// with a "/" is its own path); empty when there is none.
std::string ProgramFile(const std::string& program);

// What a confined tool may touch, under Landlock and bubblewrap alike: it
// may change writable (a folder; empty: nothing at all) and read readable
// and its own program besides the system's programs, libraries and
// settings (/usr, /lib*, /bin, /sbin, /etc, /proc, /sys, four devices);
// nothing else. It opens no socket (confine.cpp says how).
struct Confinement {
  std::string writable;
  std::vector<std::string> readable;
  std::string program;  // argv[0], found in PATH
};

// In a child before exec: the processor, address-space, file-size and core
// limits of limits; then, for Landlock, the fence itself with the socket
// filter. For bubblewrap the fence is the program run instead
// (BubblewrapWords), the filter handed to it as a file (SocketFilterFile,
// -1 with why when it cannot be made). False, why set, when it cannot be
// done.
bool ApplyLimits(const Limits& limits, std::string* why);
bool ConfineSelf(ConfineMethod method, const Confinement& confinement, std::string* why);
int SocketFilterFile(std::string* why);
// bubblewrap reports on statusFd (where one is given) how the tool ended;
// without that report it never started it, whatever its status says.
std::vector<std::string> BubblewrapWords(const Confinement& confinement, const std::vector<std::string>& argv,
                                         int socketFilter, int statusFd = -1);

// Limits and fences the helper itself, then runs argv in its place (the
// helper's "confine" command, for the scanner and the comment's zip).
// Returns only on failure: 125, the message in *why. Under bubblewrap the
// helper waits for it instead and gives its status, or 125 when bubblewrap
// could not set the fence up (its own failure is no status of the tool's).
int ExecConfined(const std::vector<std::string>& argv, const Confinement& confinement, const Limits& limits,
                 std::string* why);

}  // namespace velmor::unpack
