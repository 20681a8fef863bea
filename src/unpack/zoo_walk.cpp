// The helper's own walk over a ZOO archive's chain of directory entries,
// for ZOO archives no lister has read (those found inside other archives):
// what the extracting tool delivers is cross-checked against it. Reads
// hostile bytes: every read is checked against the view, and the chain only
// runs forward, so it ends.
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walk_bytes.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

using walk::Has;
using walk::Le;

constexpr std::uint64_t kTag = 0xFDC4A7DC;
// The archive header: 20 bytes of text, the tag, where the first entry is,
// that offset negated (a check), the version.
constexpr std::uint64_t kArchiveHeaderSize = 34;
// A directory entry's fixed part; type 2 adds the length of its variable
// part, a time zone and the entry's CRC, then the variable part itself.
constexpr std::uint64_t kEntrySize = 51;
constexpr std::uint64_t kLongEntrySize = 56;
constexpr std::uint64_t kNameField = 13;
// The packing methods: stored, LZW, LH5.
constexpr std::uint64_t kLastKnownMethod = 2;
// The version flag's bit that says the entry keeps a generation number.
constexpr std::uint64_t kVersionsOn = 0x80;

struct Entry {
  std::uint64_t type = 0, method = 0, next = 0, offset = 0, date = 0, time = 0;
  std::uint64_t size = 0, packed = 0, deleted = 0, comment = 0, commentSize = 0;
  std::uint64_t end = 0;  // where the entry's bytes end
  std::string_view shortName, longName, dirName;
  long generation = 0;
};

// Reads the variable part of a type 2 entry: the lengths of the long name
// and the folder, both names, then (where the part is long enough) the
// system, attributes, version flag and generation. False when the names do
// not fit in the part.
bool ReadVariablePart(std::string_view part, Entry* e) {
  const std::uint64_t nameLength = part.size() >= 1 ? Le(part, 0, 1) : 0;
  const std::uint64_t dirLength = part.size() >= 2 ? Le(part, 1, 1) : 0;
  std::uint64_t at = part.size() >= 2 ? 2 : part.size();
  if (!Has(part, at, nameLength + dirLength)) return false;
  e->longName = walk::UpToNul(part.substr(at, nameLength));
  e->dirName = walk::UpToNul(part.substr(at + nameLength, dirLength));
  at += nameLength + dirLength + 2 + 3;  // system and attributes
  if (Has(part, at, 3) && (Le(part, at, 1) & kVersionsOn) != 0) {
    e->generation = static_cast<long>(Le(part, at + 1, 2));
  }
  return true;
}

// The entry at offset at; false when it is cut short or carries no tag.
bool ReadEntry(std::string_view b, std::uint64_t at, Entry* e) {
  if (!Has(b, at, kEntrySize) || Le(b, at, 4) != kTag) return false;
  e->type = Le(b, at + 4, 1);
  e->method = Le(b, at + 5, 1);
  e->next = Le(b, at + 6, 4);
  e->offset = Le(b, at + 10, 4);
  e->date = Le(b, at + 14, 2);
  e->time = Le(b, at + 16, 2);
  e->size = Le(b, at + 20, 4);
  e->packed = Le(b, at + 24, 4);
  e->deleted = Le(b, at + 30, 1);
  e->comment = Le(b, at + 32, 4);
  e->commentSize = Le(b, at + 36, 2);
  e->shortName = walk::UpToNul(b.substr(at + 38, kNameField));
  e->end = at + kEntrySize;
  if (e->type != 2) return true;
  if (!Has(b, at, kLongEntrySize)) return false;
  const std::uint64_t partSize = Le(b, at + kEntrySize, 2);
  if (!Has(b, at + kLongEntrySize, partSize)) return false;
  e->end = at + kLongEntrySize + partSize;
  return ReadVariablePart(b.substr(at + kLongEntrySize, partSize), e);
}

// The member's stored path: its folder, where it has one, and its long
// name, else its short one.
std::string PathOf(const Entry& e) {
  const std::string_view name = e.longName.empty() ? e.shortName : e.longName;
  if (e.dirName.empty()) return std::string(name);
  return std::string(e.dirName) + "/" + std::string(name);
}

// Why the member of entry e cannot be listed as it stands (empty: it can).
std::string EntryRefusal(std::string_view b, const Entry& e, const std::string& name) {
  if (e.type != 1 && e.type != 2) return "a ZOO directory entry of an unknown type (" + std::to_string(e.type) + ")";
  const std::string_view plain = e.longName.empty() ? e.shortName : e.longName;
  if (plain.empty() || walk::HasControlByte(name)) {
    return "not a ZOO archive: a member without a name, or with control characters in it";
  }
  if (e.method > kLastKnownMethod) {
    return "member " + name + " is packed by an unknown method (" + std::to_string(e.method) + ")";
  }
  if (!Has(b, e.offset, e.packed)) return "not a complete ZOO archive: member " + name + " is cut short";
  if (e.commentSize != 0 && !Has(b, e.comment, e.commentSize)) {
    return "not a complete ZOO archive: the comment of member " + name + " is cut short";
  }
  return "";
}

}  // namespace

Listing WalkZoo(std::string_view bytes, std::uint64_t maxMembers) {
  Listing listing;
  if (!Has(bytes, 0, kArchiveHeaderSize) || Le(bytes, 20, 4) != kTag) {
    listing.refusal = "not a ZOO archive";
    return listing;
  }
  const std::uint64_t start = Le(bytes, 24, 4);
  if (((start + Le(bytes, 28, 4)) & 0xFFFFFFFF) != 0 || start < kArchiveHeaderSize) {
    listing.refusal = "not a ZOO archive: its header fails its own check";
    return listing;
  }
  for (std::uint64_t at = start;;) {
    Entry e;
    if (!ReadEntry(bytes, at, &e)) {
      listing.refusal = "not a complete ZOO archive: a directory entry is cut short or damaged";
      return listing;
    }
    if (e.next == 0) return listing;  // the entry that ends the chain
    Member m;
    m.name = PathOf(e);
    listing.refusal = EntryRefusal(bytes, e, m.name);
    if (!listing.refusal.empty()) return listing;
    // Forward only, past the entry's own bytes: the chain cannot loop.
    if (e.next < e.end || e.next >= bytes.size()) {
      listing.refusal = "not a ZOO archive: member " + m.name + " points to a next entry out of order or past the end";
      return listing;
    }
    if (listing.members.size() >= maxMembers) {
      listing.refusal = TooManyMembers(maxMembers);
      return listing;
    }
    m.kind = e.deleted != 0 ? Member::Kind::Skipped : Member::Kind::File;
    m.size = e.size;
    m.generation = e.generation;
    m.date = walk::DosDate(e.date, e.time);
    listing.members.push_back(std::move(m));
    at = e.next;
  }
}

}  // namespace velmor::unpack
