// The helper's own walk over an ARJ archive's headers: the listing of ARJ
// uploads and of those found inside other archives (arj's own archives
// holding UNIX hard links too, whose extended headers other listers misread). Reads hostile bytes: every read is
// checked against the view, and every header must carry its CRC.
#include "unpack/identify.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

std::uint64_t Le(std::string_view b, std::uint64_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::uint64_t>(i)]);
  return v;
}

bool Has(std::string_view b, std::uint64_t at, std::uint64_t n) { return at <= b.size() && n <= b.size() - at; }

bool CrcHolds(std::string_view b, std::uint64_t at, std::uint64_t n) {
  if (!Has(b, at, n + 4)) return false;
  return Crc32(reinterpret_cast<const unsigned char*>(b.data() + at), n) == Le(b, at + n, 4);
}

// From a header's start (60 EA): where what follows its extended headers
// begins, or 0 when it is cut or a CRC is wrong. *size gets the basic
// header's size (0: the end header).
std::uint64_t SkipHeader(std::string_view b, std::uint64_t at, std::uint64_t* size) {
  if (!Has(b, at, 4) || Le(b, at, 2) != 0xEA60) return 0;
  *size = Le(b, at + 2, 2);
  if (*size == 0) return at + 4;
  if (*size > 2600 || !CrcHolds(b, at + 4, *size)) return 0;
  std::uint64_t next = at + 4 + *size + 4;
  for (;;) {
    if (!Has(b, next, 2)) return 0;
    const std::uint64_t ext = Le(b, next, 2);
    next += 2;
    if (ext == 0) return next;
    if (!CrcHolds(b, next, ext)) return 0;
    next += ext + 4;
  }
}

}  // namespace

Listing WalkArj(std::string_view bytes, std::uint64_t maxMembers) {
  Listing listing;
  std::uint64_t size = 0, at = 0;
  // The main header: at the start, or inside a self-extracting program.
  for (std::uint64_t mainAt = 0; at == 0 && mainAt + 4 <= bytes.size(); ++mainAt) {
    if (Le(bytes, mainAt, 2) != 0xEA60) continue;
    at = SkipHeader(bytes, mainAt, &size);
    if (at != 0 && (size < 30 || static_cast<unsigned char>(bytes[mainAt + 10]) != 2)) at = 0;
  }
  if (at == 0) {
    listing.refusal = "not an ARJ archive";
    return listing;
  }
  for (;;) {
    const std::uint64_t header = at;
    at = SkipHeader(bytes, header, &size);
    if (at == 0) {
      listing.refusal = "not a complete ARJ archive: a header is cut short or damaged";
      return listing;
    }
    if (size == 0) return listing;  // the end header
    const std::uint64_t h = header + 4;
    const std::uint64_t first = Le(bytes, h, 1);
    const unsigned flags = static_cast<unsigned>(Le(bytes, h + 4, 1));
    const unsigned type = static_cast<unsigned>(Le(bytes, h + 6, 1));
    const std::uint64_t packed = Le(bytes, h + 12, 4);
    Member m;
    m.size = Le(bytes, h + 16, 4);
    if (size < 30 || first < 30 || first >= size) {
      listing.refusal = "not an ARJ archive: a member header too short";
      return listing;
    }
    const std::string_view rest = bytes.substr(h + first, size - first);
    m.name = std::string(rest.substr(0, rest.find('\0')));
    if ((flags & 0x01) != 0) {
      listing.refusal = "member " + m.name + " is encrypted";
      return listing;
    }
    if ((flags & 0x04) != 0) {
      listing.refusal = "member " + m.name + " continues in another volume: a part of a multi-volume set";
      return listing;
    }
    if (type == 0 || type == 1) {
      m.kind = Member::Kind::File;
    } else if (type == 3) {
      m.kind = Member::Kind::Directory;
    } else if (type == 6 && packed == 0 && m.size == 0) {
      m.kind = Member::Kind::Link;  // a UNIX hard or symbolic link: never created
    } else {
      listing.refusal = "member " + m.name + " is of a kind that cannot be delivered for the scan (ARJ type " +
                        std::to_string(type) + ")";
      return listing;
    }
    if (!Has(bytes, at, packed)) {
      listing.refusal = "not a complete ARJ archive: member " + m.name + " is cut short";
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
