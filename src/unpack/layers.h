// The walk through the layers of a delivered file, and what it leaves for the
// scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/limits.h"
#include "unpack/listing.h"

namespace velmor::unpack {

// How many layers deep the walk opens (an archive in an archive in ...):
// deeper than any archive a person makes, shallow enough that a layered
// bomb is refused at once.
constexpr int kMaxLayerDepth = 8;

// What the layers of one upload may use together: the bytes and files the
// limits leave after its own members, and the processor time of the walk.
struct LayerBudget {
  LayerBudget(const Limits& limits, std::uint64_t bytesUsed, std::uint64_t filesUsed);
  std::uint64_t bytesLeft = 0;
  std::uint64_t filesLeft = 0;
  std::uint64_t maxBytes = 0, maxFiles = 0, maxSeconds = 0;  // the limits, for the reasons
  int maxDepth = kMaxLayerDepth;
  double cpuSeconds = 0;  // the process's processor time at which the walk stops (0: never)
  // Takes bytes decoded (and looks at the clock): the reason when a limit
  // is passed, empty otherwise.
  std::string Spend(std::uint64_t bytes);
  // Takes one file: the reason when --max-files is passed.
  std::string Count();
  void StartClock();
};

// One file a layer held: its name inside the layer and its bytes.
struct LayerFile {
  std::string name;
  std::string content;
};

// Where the walk puts what it opened, and how it opens the BBS formats
// libarchive does not read.
class LayerSink {
 public:
  virtual ~LayerSink() = default;
  // Keeps the bytes of one opened file for the scan (shown: the member
  // path with its layers, "IN.ZIP/P.TXT.lz (lzip data)"). False with *why
  // when it cannot.
  virtual bool Keep(const std::string& shown, std::string_view content, std::string* why) = 0;
  // Unpacks bytes of format ("arj", "zoo", "arc") with its tool, completely
  // and within the budget: the files, or the reason it cannot.
  virtual std::string OpenWithTool(const std::string& format, std::string_view bytes, LayerBudget* budget,
                                   std::vector<LayerFile>* files) = 0;
};

// "arj", "zoo" or "arc" when the bytes are an archive of a BBS format that
// libarchive does not read (an ARJ also inside a program), empty otherwise.
std::string ToolFormatOf(std::string_view bytes);

// Opens every layer of bytes (a delivered file, depth layers below the
// upload's own members): each archive, compression or encoding libarchive
// reads, and each ARJ, ZOO or ARC by its tool, recursively; every file
// opened goes to the sink. Bytes that carry no such mark are plain and end
// the walk. The reason (naming the member, the layer and what failed) when
// a layer cannot be opened completely, lies deeper than the budget's depth
// or passes its limits; empty when everything was opened.
std::string WalkLayers(std::string_view bytes, const std::string& shown, int depth, LayerBudget* budget,
                       LayerSink* sink);

// An LZH archive's MacBinary members (Member::exactSize false) whole, with
// the resource fork the tool leaves out, each to the sink, and the layers
// of each resource fork walked; the reason when one cannot be read whole.
std::string OpenMacBinaryMembers(std::string_view bytes, const Listing& listing, LayerBudget* budget, LayerSink* sink);

// The names of the files the layer walk leaves in the test directory
// beside the upload's own members (the upload whole, what its layers
// held) start with this; velmor leaves them out of the content date scan,
// and no member is delivered under such a name.
inline constexpr const char* kLayerPrefix = "~velmor-layer.";

}  // namespace velmor::unpack
