// The helper's own walk over an ARC archive's header chain, for ARC
// archives no lister has read (those found inside other archives): what the
// extracting tool delivers is cross-checked against it. Reads hostile bytes:
// every read is checked against the view.
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walk_bytes.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

using walk::Has;
using walk::Le;

constexpr unsigned char kMark = 0x1A;
constexpr std::uint64_t kEnd = 0;
// Method 1 is the first version's stored member, whose header lacks the
// original size (it equals the packed size).
constexpr std::uint64_t kOldStored = 1;
// 2 to 9 are the classic methods, 10 and 11 the PAK extension's, all with
// the same header. Later numbers (ARC 6's information records from 0x14,
// its sub-folders 0x1E and 0x1F; Spark's, with the top bit set) have other
// layouts or hold no file: refused rather than guessed.
constexpr std::uint64_t kLastKnownMethod = 11;
constexpr std::uint64_t kHeaderSize = 29;
constexpr std::uint64_t kOldHeaderSize = 25;
constexpr std::uint64_t kNameField = 13;

std::string Cut() { return "not a complete ARC archive: no end mark after the last member (cut short?)"; }

}  // namespace

Listing WalkArc(std::string_view bytes, std::uint64_t maxMembers) {
  Listing listing;
  std::uint64_t at = 0;
  for (;;) {
    if (!Has(bytes, at, 2)) {
      listing.refusal = at == 0 ? "not an ARC archive" : Cut();
      return listing;
    }
    if (static_cast<unsigned char>(bytes[at]) != kMark) {
      listing.refusal =
          at == 0 ? "not an ARC archive"
                  : "not an ARC archive: bytes that are no header after member " + listing.members.back().name;
      return listing;
    }
    const std::uint64_t method = Le(bytes, at + 1, 1);
    if (method == kEnd) return listing;  // what follows the end mark is inert
    if (method > kLastKnownMethod) {
      listing.refusal = "an ARC header of an unknown method (" + std::to_string(method) + ")";
      return listing;
    }
    const std::uint64_t headerSize = method == kOldStored ? kOldHeaderSize : kHeaderSize;
    if (!Has(bytes, at, headerSize)) {
      listing.refusal = "not a complete ARC archive: a header is cut short";
      return listing;
    }
    const std::string_view field = bytes.substr(at + 2, kNameField);
    if (field.find('\0') == std::string_view::npos) {
      listing.refusal = "not an ARC archive: a member name without its end";
      return listing;
    }
    Member m;
    m.name = std::string(walk::UpToNul(field));
    if (m.name.empty() || walk::HasControlByte(m.name)) {
      listing.refusal = "not an ARC archive: a member without a name, or with control characters in it";
      return listing;
    }
    const std::uint64_t packed = Le(bytes, at + 15, 4);
    m.date = walk::DosDate(Le(bytes, at + 19, 2), Le(bytes, at + 21, 2));
    m.size = method == kOldStored ? packed : Le(bytes, at + 25, 4);
    at += headerSize;
    if (!Has(bytes, at, packed)) {
      listing.refusal = "not a complete ARC archive: member " + m.name + " is cut short";
      return listing;
    }
    at += packed;
    if (listing.members.size() >= maxMembers) {
      listing.refusal = TooManyMembers(maxMembers);
      return listing;
    }
    listing.members.push_back(std::move(m));
  }
}

}  // namespace velmor::unpack
