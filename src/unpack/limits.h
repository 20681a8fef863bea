// What a tool and a walk may use of the machine, and the words that set it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::unpack {

struct Limits {
  std::uint64_t maxBytes = 1024ull * 1024 * 1024;
  std::uint64_t maxFiles = 10000;
  // What each tool may use: processor seconds (a spinning tool is stopped
  // well inside VELMOR's TIMELIMIT) and address space (a growing one fails).
  std::uint64_t maxSeconds = 30;
  std::uint64_t maxMemory = 2048ull * 1024 * 1024;
};

// Parses "--max-bytes=N", "--max-files=N", "--max-seconds=N" (each
// tool's processor time) or "--max-memory=N" (its address space, bytes)
// into limits; false when the word is none of them or N is no positive
// number.
bool ParseLimitWord(const std::string& word, Limits* limits);

}  // namespace velmor::unpack
