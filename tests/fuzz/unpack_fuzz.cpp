// Fuzzes the unpack helper's own reading of upload bytes: identification
// by each format's marks, the ZIP and LZH listings through libarchive and
// liblhasa, and the checks of a plan (names, links, limits). The first byte
// picks the format, the rest is the archive, written once per run to a
// memory file (the libraries read files). What must hold for any bytes:
// nothing aborts, and a plan that passes holds only names that stay inside
// their folder, within the limits, and is crossed exactly by a delivery of
// what it lists.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "unpack/unpack.h"

namespace velmor::unpack {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

const char* const kFormats[] = {"zip", "lzh", "arj", "zoo", "arc"};

// One memory file for all runs, refilled each time.
const std::string& ArchivePath(const std::string& bytes) {
  static const int fd = memfd_create("archive", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Written over, then cut to size: its pages stay, no run pays for them.
  Require(fd >= 0, "memory file");
  Require(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "memory file write");
  Require(ftruncate(fd, static_cast<off_t>(bytes.size())) == 0, "memory file size");
  return path;
}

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

}  // namespace
}  // namespace velmor::unpack

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::unpack;
  if (size < 1) return 0;
  const std::string format = kFormats[data[0] % 5];
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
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
  if (PlanArchive(format, ArchivePath(bytes), "", limits, &listing, &message) == 0) CheckPlan(listing, limits);
  return 0;
}
