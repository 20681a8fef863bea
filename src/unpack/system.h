// What the helper does to processes and files: the limited run of a tool,
// walks, work folders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/limits.h"
#include "unpack/listing.h"

namespace velmor::unpack {

// Below folder: its regular files (links, devices and folders are not
// files), with sizes, and how many entries of any kind it holds. It holds
// two descriptors at most at any depth, never following a link.
struct Walk {
  std::vector<Delivered> files;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  bool ok = true;
};
Walk WalkFolder(const std::string& folder);

// Runs argv with its messages in logPath, with no single file larger than
// the byte limit, and stops it the moment outDir holds more bytes or entries
// than the limits allow. The tool starts in workDir when one is given. A
// stop signal the helper receives meanwhile (see CatchStopSignals) is passed
// on to the tool, which is waited for. Returns the tool's status (128 + N
// for a signal, 127 when it cannot start), or -2 when it was stopped at a
// limit (why in *why). Its standard output goes to outputPath where one is
// given (a lister's listing), else to logPath too.
int RunLimited(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
               const Limits& limits, std::string* why, const std::string& workDir = "",
               const std::vector<std::string>& readable = {}, const std::string& outputPath = "");

// RunLimited as the adapters see it: the tool's status, 125 when it was
// stopped at a limit (processor time included) or could not be confined;
// *message says why where there is something to say.
int RunTool(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
            const Limits& limits, std::string* message, const std::string& workDir = "",
            const std::vector<std::string>& readable = {}, const std::string& outputPath = "");

// From now on SIGTERM, SIGHUP and SIGINT only note that the helper is to
// stop, so that it can remove its work directory first; StopSignal() tells
// which one came (0: none).
void CatchStopSignals();
int StopSignal();

// Makes a private directory "PREFIX" + six random characters; empty on
// failure.
std::string MakeWorkDir(const std::string& prefix);

// Removes a directory and all it holds, never following a link out of it;
// false when something is left. It holds two descriptors at most, however
// deep the tree: it climbs back by "..", checking it comes out where it
// went in.
bool RemoveTree(const std::string& path);

// Reads count bytes of a file from offset (all of it by default); false
// when it cannot be opened.
bool ReadBytes(const std::string& path, std::string* out, std::uint64_t offset = 0, std::uint64_t count = UINT64_MAX);

}  // namespace velmor::unpack
