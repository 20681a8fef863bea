// Fuzzes the unpack helper's own walks over ARC and ZOO headers (WalkArc,
// WalkZoo), which list archives no other lister has read. The first byte
// picks the walk and a member limit, the rest is the archive. What must
// hold for any bytes: nothing aborts; a listing that stands is within its
// limit, names every member plainly, stops at its limit exactly, ignores
// bytes after the archive's end and reads back from its member lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {
namespace {

void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

Listing WalkOf(bool zoo, std::string_view bytes, std::uint64_t maxMembers) {
  return zoo ? WalkZoo(bytes, maxMembers) : WalkArc(bytes, maxMembers);
}

bool Same(const Listing& a, const Listing& b) {
  if (a.refusal != b.refusal || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const Member &x = a.members[i], &y = b.members[i];
    if (x.kind != y.kind || x.name != y.name || x.size != y.size || x.generation != y.generation || x.date != y.date) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace velmor::unpack

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::unpack;
  if (size < 1) return 0;
  const bool zoo = (data[0] & 1) != 0;
  const std::uint64_t maxMembers = data[0] >> 1;  // 0 to 127
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Listing listing = WalkOf(zoo, bytes, maxMembers);
  if (!listing.refusal.empty()) {
    Require(listing.refusal != TooManyMembers(maxMembers) || listing.members.size() == maxMembers,
            "refused at the limit with other than the limit's members");
    return 0;
  }
  Require(listing.members.size() <= maxMembers, "the walk passed its limit");
  for (const Member& m : listing.members) {
    Require(!m.name.empty(), "a member without a name");
    for (const char c : m.name) Require(static_cast<unsigned char>(c) >= 0x20, "a control byte in a name");
    Require(m.kind == Member::Kind::File || (zoo && m.kind == Member::Kind::Skipped), "a member of a kind unread");
    Require(zoo || m.generation == 0, "an ARC member with a generation");
    Require(m.date >= 0, "a date before 1970");
  }
  const std::uint64_t count = listing.members.size();
  Require(Same(WalkOf(zoo, bytes, count), listing), "the walk differs at a limit it keeps");
  if (count > 0) Require(WalkOf(zoo, bytes, count - 1).refusal == TooManyMembers(count - 1), "a limit not kept");
  const std::string longer = std::string(bytes) + "\x1a\x02 after the end";
  Require(Same(WalkOf(zoo, longer, maxMembers), listing), "bytes after the end change the listing");
  const Listing again = ParseListing(MemberLines(listing), nullptr, true);
  Require(again.refusal.empty() && again.members.size() == count, "member lines do not read back");
  return 0;
}
