// The ZIP byte-coverage walk: every byte from the first member to the
// central directory belongs to a listed entry, so that no extractor that
// walks the local headers (or scans for them) can produce a member the
// central directory does not list. Reads hostile bytes: every read is
// bounds-checked against the view, and nothing here allocates per byte.
#include <algorithm>

#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

constexpr std::uint32_t kLocal = 0x04034b50;
constexpr std::uint32_t kCentral = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kLocator64 = 0x07064b50;
constexpr std::uint32_t kDescriptor = 0x08074b50;

// Reads little-endian numbers; false past the end of the view.
struct Reader {
  std::string_view bytes;
  bool Has(std::uint64_t at, std::uint64_t n) const { return at <= bytes.size() && n <= bytes.size() - at; }
  std::uint64_t Le(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::uint64_t>(i)]);
    return v;
  }
  bool U16(std::uint64_t at, std::uint64_t* v) const { return Has(at, 2) && (*v = Le(at, 2), true); }
  bool U32(std::uint64_t at, std::uint64_t* v) const { return Has(at, 4) && (*v = Le(at, 4), true); }
  bool U64(std::uint64_t at, std::uint64_t* v) const { return Has(at, 8) && (*v = Le(at, 8), true); }
  bool Sig(std::uint64_t at, std::uint32_t sig) const { return Has(at, 4) && Le(at, 4) == sig; }
};

bool IsPad(char c) { return c == '\0' || c == '\x1a'; }

// Transfer padding after the end record: zero bytes to any length (bsdtar
// writes whole blocks of 10240 bytes), or 0x1A/0x00 up to the next
// 1024-byte boundary (XMODEM and its kin fill their last block).
bool OnlyPadding(std::string_view bytes, std::uint64_t from) {
  const std::string_view rest = bytes.substr(from);
  if (rest.find_first_not_of('\0') == std::string_view::npos) return true;
  if (!std::all_of(rest.begin(), rest.end(), IsPad)) return false;
  return bytes.size() <= (from + 1023) / 1024 * 1024;
}

struct EndRecord {
  std::uint64_t at = 0;       // where the classic end record starts
  std::uint64_t cdStart = 0;  // where the central directory is, as written
  std::uint64_t cdSize = 0;
  std::uint64_t entries = 0;
  std::uint64_t recordsAt = 0;  // where the end records start (the Zip64 one where there is one)
};

std::string FindEnd(const Reader& r, EndRecord* end) {
  const std::string_view b = r.bytes;
  if (b.size() < 22) return "not a complete ZIP archive: no end record (cut short?)";
  // The last "PK\5\6" whose comment reaches the end or transfer padding.
  std::uint64_t trail = b.size();
  while (trail > 0 && IsPad(b[trail - 1])) --trail;
  const std::uint64_t lowest = trail > 65535 + 22 ? trail - 65535 - 22 : 0;
  std::uint64_t at = b.size() - 22;
  for (;; --at) {
    std::uint64_t commentLength = 0;
    if (r.Sig(at, kEnd) && r.U16(at + 20, &commentLength) && r.Has(at + 22, commentLength) &&
        OnlyPadding(b, at + 22 + commentLength)) {
      break;
    }
    if (at == lowest) return "not a complete ZIP archive: no end record (cut short?)";
  }
  std::uint64_t disk = 0, cdDisk = 0, here = 0, total = 0, cdSize = 0, cdStart = 0, commentLength = 0;
  r.U16(at + 4, &disk);
  r.U16(at + 6, &cdDisk);
  r.U16(at + 8, &here);
  r.U16(at + 10, &total);
  r.U32(at + 12, &cdSize);
  r.U32(at + 16, &cdStart);
  r.U16(at + 20, &commentLength);
  if (b.substr(at + 22, commentLength).find("PK\x03\x04") != std::string_view::npos) {
    return "not a plain ZIP archive: its comment holds a member header";
  }
  end->at = at;
  end->recordsAt = at;
  // A Zip64 end record stands where its locator says; the classic record's
  // fields may then hold only placeholders, and the Zip64 record's count.
  if (at >= 20 && r.Sig(at - 20, kLocator64)) {
    std::uint64_t locDisk = 0, recordAt = 0, disks = 0, size64 = 0;
    r.U32(at - 16, &locDisk);
    r.U64(at - 12, &recordAt);
    r.U32(at - 4, &disks);
    if (locDisk != 0 || disks > 1) return "a part of a multi-volume ZIP archive";
    if (!r.Sig(recordAt, kEnd64) || !r.U64(recordAt + 4, &size64) || size64 < 44 || recordAt + 12 + size64 != at - 20) {
      return "not a ZIP archive that can be read whole: its Zip64 end record is not where its locator says";
    }
    std::uint64_t disk64 = 0, cdDisk64 = 0;
    r.U32(recordAt + 16, &disk64);
    r.U32(recordAt + 20, &cdDisk64);
    r.U64(recordAt + 24, &here);
    r.U64(recordAt + 32, &total);
    r.U64(recordAt + 40, &cdSize);
    r.U64(recordAt + 48, &cdStart);
    if (disk64 != 0 || cdDisk64 != 0 || here != total) return "a part of a multi-volume ZIP archive";
    end->recordsAt = recordAt;
  } else if (disk != 0 || cdDisk != 0 || here != total) {
    return "a part of a multi-volume ZIP archive";
  }
  end->cdStart = cdStart;
  end->cdSize = cdSize;
  end->entries = total;
  return "";
}

// From the extra fields: the Zip64 values of the fields that hold
// placeholders, and the extended timestamp's modification time.
void ReadZip64Extra(const Reader& r, std::uint64_t extra, std::uint64_t extraLength, bool wantSize, bool wantPacked,
                    bool wantOffset, ZipEntry* e) {
  std::uint64_t at = extra;
  while (at + 4 <= extra + extraLength) {
    std::uint64_t id = 0, length = 0;
    r.U16(at, &id);
    r.U16(at + 2, &length);
    if (at + 4 + length > extra + extraLength) return;
    if (id == 0x5455 && length >= 5 && (r.Le(at + 4, 1) & 1) != 0) {
      e->unixTime = static_cast<std::int32_t>(r.Le(at + 5, 4));
    } else if (id == 1) {
      std::uint64_t field = at + 4;
      const std::uint64_t fieldsEnd = at + 4 + length;
      if (wantSize && field + 8 <= fieldsEnd) r.U64(field, &e->size), field += 8;
      if (wantPacked && field + 8 <= fieldsEnd) r.U64(field, &e->packed), field += 8;
      if (wantOffset && field + 8 <= fieldsEnd) r.U64(field, &e->localOffset);
    }
    at += 4 + length;
  }
}

std::string ReadCentral(const Reader& r, const EndRecord& end, std::uint64_t delta, std::vector<ZipEntry>* entries) {
  std::uint64_t at = end.cdStart + delta;
  const std::uint64_t cdEnd = end.cdStart + delta + end.cdSize;
  if (cdEnd != end.recordsAt)
    return "not a ZIP archive that can be read whole: its central directory is not where it says";
  for (std::uint64_t i = 0; i < end.entries; ++i) {
    ZipEntry e;
    std::uint64_t packed = 0, size = 0, nameLength = 0, extraLength = 0, commentLength = 0, diskStart = 0, offset = 0;
    if (!r.Sig(at, kCentral) || !r.Has(at, 46) || at + 46 > cdEnd) {
      return "not a ZIP archive that can be read whole: its central directory lists fewer members than it says";
    }
    r.U16(at + 4, &e.madeBy);
    r.U16(at + 8, &e.flags);
    r.U16(at + 10, &e.method);
    r.U16(at + 12, &e.dosTime);
    r.U16(at + 14, &e.dosDate);
    r.U32(at + 16, &e.crc);
    r.U32(at + 20, &packed);
    r.U32(at + 24, &size);
    r.U16(at + 28, &nameLength);
    r.U16(at + 30, &extraLength);
    r.U16(at + 32, &commentLength);
    r.U16(at + 34, &diskStart);
    r.U32(at + 38, &e.externalAttributes);
    r.U32(at + 42, &offset);
    const std::uint64_t next = at + 46 + nameLength + extraLength + commentLength;
    if (next > cdEnd) return "not a ZIP archive that can be read whole: a central directory entry runs past its end";
    e.name = std::string(r.bytes.substr(at + 46, nameLength));
    e.packed = packed;
    e.size = size;
    e.localOffset = offset;
    ReadZip64Extra(r, at + 46 + nameLength, extraLength, size == 0xFFFFFFFFu, packed == 0xFFFFFFFFu,
                   offset == 0xFFFFFFFFu, &e);
    if (diskStart != 0 && diskStart != 0xFFFF) return "a part of a multi-volume ZIP archive";
    e.localOffset += delta;
    entries->push_back(std::move(e));
    at = next;
  }
  if (at != cdEnd) return "not a plain ZIP archive: its central directory holds more than its entries";
  return "";
}

// Where the entry's bytes end: its data, and its data descriptor where its
// flags announce one (with or without signature, 32- or 64-bit sizes). Of
// the descriptor's possible lengths, the one that ends at boundary.
std::uint64_t EntryEnd(const Reader& r, const ZipEntry& e, std::uint64_t boundary) {
  const std::uint64_t dataEnd = e.dataOffset + e.packed;
  if ((e.flags & 0x08) == 0) return dataEnd;
  for (const std::uint64_t length : {16, 24, 12, 20}) {
    if (dataEnd + length != boundary) continue;
    const bool signed_ = length == 16 || length == 24;
    if (signed_ && !r.Sig(dataEnd, kDescriptor)) continue;
    std::uint64_t crc = 0;
    if (r.U32(dataEnd + (signed_ ? 4 : 0), &crc) && crc == e.crc) return boundary;
  }
  return dataEnd;
}

}  // namespace

ZipWalk WalkZip(std::string_view bytes) {
  ZipWalk walk;
  const Reader r{bytes};
  EndRecord end;
  walk.refusal = FindEnd(r, &end);
  if (!walk.refusal.empty()) return walk;
  // Data in front of the archive whose offsets were not corrected for it:
  // the central directory lies later than it says, by delta bytes.
  if (end.cdStart + end.cdSize > end.recordsAt) {
    walk.refusal = "not a ZIP archive that can be read whole: its central directory is not where it says";
    return walk;
  }
  const std::uint64_t delta = end.recordsAt - end.cdSize - end.cdStart;
  walk.refusal = ReadCentral(r, end, delta, &walk.entries);
  if (!walk.refusal.empty()) return walk;
  std::vector<ZipEntry*> byOffset;
  for (ZipEntry& e : walk.entries) byOffset.push_back(&e);
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset < b->localOffset; });
  const std::uint64_t cdAt = end.cdStart + delta;
  walk.firstMember = byOffset.empty() ? cdAt : byOffset.front()->localOffset;
  for (std::size_t i = 0; i < byOffset.size(); ++i) {
    ZipEntry& e = *byOffset[i];
    std::uint64_t method = 0, flags = 0, packed = 0, nameLength = 0, extraLength = 0;
    if (!r.Sig(e.localOffset, kLocal) || !r.Has(e.localOffset, 30)) {
      walk.refusal = "not a ZIP archive that can be read whole: member " + e.name + " has no local header";
      return walk;
    }
    r.U16(e.localOffset + 6, &flags);
    r.U16(e.localOffset + 8, &method);
    r.U32(e.localOffset + 18, &packed);
    r.U16(e.localOffset + 26, &nameLength);
    r.U16(e.localOffset + 28, &extraLength);
    if (method != e.method || (flags & 1) != (e.flags & 1)) {
      walk.refusal = "member " + e.name + " is stored differently in its local header than the directory says";
      return walk;
    }
    // A size in the local header must be the directory's: a tool reading
    // the local headers would take other bytes as the member.
    if ((flags & 0x08) == 0 && packed != 0xFFFFFFFFu && packed != e.packed) {
      walk.refusal = "member " + e.name + " has another size in its local header than the directory says";
      return walk;
    }
    e.dataOffset = e.localOffset + 30 + nameLength + extraLength;
    if (!r.Has(e.dataOffset, e.packed)) {
      walk.refusal = "not a complete ZIP archive: member " + e.name + " is cut short";
      return walk;
    }
    const std::uint64_t boundary = i + 1 < byOffset.size() ? byOffset[i + 1]->localOffset : cdAt;
    const std::uint64_t entryEnd = EntryEnd(r, e, boundary);
    if (entryEnd > boundary) {
      walk.refusal = "not a plain ZIP archive: member " + e.name + " overlaps the next";
      return walk;
    }
    if (entryEnd < boundary) {
      walk.refusal = "not a plain ZIP archive: " + std::to_string(boundary - entryEnd) + " bytes after member " +
                     e.name + " belong to no listed member";
      return walk;
    }
  }
  return walk;
}

}  // namespace velmor::unpack
