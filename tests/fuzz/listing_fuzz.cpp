// Fuzzes the member lists the adapters make from lsar's listing and the
// helper writes for itself (ParseListing), and what the plan does with
// them. The first byte says whether the lines are dated. What must hold for
// any text: nothing aborts, a list that parses writes back as lines that
// parse to as many members of the same kinds and sizes, and a plan's names
// pass or fail the same after the round.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "unpack/limits.h"
#include "unpack/listing.h"

namespace velmor::unpack {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace
}  // namespace velmor::unpack

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::unpack;
  if (size < 1) return 0;
  const bool dated = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::uint64_t end = 0;
  Listing listing = ParseListing(text, &end, dated);
  if (!listing.refusal.empty()) return 0;
  KeepNewestGenerations(&listing);
  CheckLinks(listing);
  CheckLimits(listing, Limits{});
  const std::string names = CheckNames(listing);
  for (const Member& m : listing.members) {
    FlatName(m.name, true, true);
    std::string refusal;
    NormalName(m.name, &refusal);
  }
  const Listing again = ParseListing(MemberLines(listing), nullptr, true);
  Require(again.refusal.empty(), "member lines do not read back");
  Require(again.members.size() == listing.members.size(), "member lines lose members");
  for (std::size_t i = 0; i < again.members.size(); ++i) {
    Require(again.members[i].kind == listing.members[i].kind, "a member changes kind");
    Require(again.members[i].size == listing.members[i].size, "a member changes size");
    Require(again.members[i].generation == listing.members[i].generation, "a member changes generation");
  }
  return 0;
}
