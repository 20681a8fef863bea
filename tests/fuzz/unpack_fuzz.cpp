// Fuzzes the unpack helper's own reading of upload bytes: identification
// by each format's marks, the ZIP and LZH listings through libarchive and
// liblhasa, the walk through a delivered file's layers, and
// the checks of a plan (names, links, limits). The first byte
// picks the format, the rest is the archive, read from memory as the helper
// reads its mapped file: no file work per run. What must hold for any bytes:
// nothing aborts, and a plan that passes holds only names that stay inside
// their folder, within the limits, and is crossed exactly by a delivery of
// what it lists.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/identify.h"
#include "unpack/layers.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/session.h"
#include "unpack/system.h"

namespace velmor::unpack {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

const char* const kFormats[] = {"zip", "lzh", "arj", "zoo", "arc"};

void CheckPlan(const Listing& listing, const Limits& limits) {
  Require(CheckNames(listing).empty(), "a planned name climbs out or disguises another");
  Require(CheckLimits(listing, limits).empty(), "a plan past the limits");
  Require(listing.members.size() <= limits.maxFiles, "the walk passed --max-files");
  std::vector<Delivered> delivered;
  bool skipped = false;
  for (const Member& m : listing.members) {
    skipped = skipped || m.kind == Member::Kind::Skipped;
    if (m.kind == Member::Kind::File) delivered.push_back({m.name, m.size});
  }
  if (!skipped) Require(CrossCheck(listing, delivered).empty(), "the listed files do not cross-check");
  const Listing again = ParseListing(MemberLines(listing), nullptr, true);
  Require(again.refusal.empty() && again.members.size() == listing.members.size(), "member lines do not read back");
}

// Counts what the walk keeps; a BBS archive's tool refuses.
struct CountingSink : LayerSink {
  std::uint64_t bytes = 0, files = 0;
  bool Keep(const std::string&, std::string_view content, std::string*) override {
    bytes += content.size();
    ++files;
    return true;
  }
  std::string OpenWithTool(const std::string&, std::string_view, LayerBudget*, std::vector<LayerFile>*) override {
    return "no tool here";
  }
};

}  // namespace
}  // namespace velmor::unpack

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::unpack;
  if (size < 1) return 0;
  const std::string format = kFormats[data[0] % 5];
  const std::string_view view(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes(view);
  IdentifyZip(bytes, bytes, bytes.size());
  IdentifyArj(bytes);
  IdentifyZoo(bytes);
  IdentifyArc(bytes);
  StartsLikeLzh(bytes);
  CheckEndMark(format, bytes);
  Limits limits;
  limits.maxFiles = 64;
  limits.maxBytes = 1 << 20;
  Listing listing;
  std::string message;
  if (PlanBytes(format, view, "", limits, &listing, &message) == 0) CheckPlan(listing, limits);
  // The walk through a delivered file's layers (libarchive's readers, the
  // compressions one at a time, nesting), on a small budget; the BBS
  // formats' tools are not run here.
  Limits small;
  small.maxBytes = 1 << 18;
  small.maxFiles = 64;
  LayerBudget budget(small, 0, 0);
  CountingSink sink;
  const std::string refusal = WalkLayers(view, "UP", 0, &budget, &sink);
  Require(sink.bytes <= small.maxBytes, "the layers passed the byte limit");
  Require(sink.files <= small.maxFiles, "the layers passed the file limit");
  Require(refusal.empty() || refusal.rfind("member UP", 0) == 0, "a refusal that names no member");
  return 0;
}
