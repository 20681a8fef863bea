// Is the upload an archive of the kind its extension says, and whole? Only
// the marks each format sets for that purpose are read here: signatures,
// volume flags, the end records. The members are listed by the tools.
#include "unpack/identify.h"

#include <array>

#include "unpack/listing.h"

namespace velmor::unpack {

namespace {

unsigned Byte(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }
unsigned Le16(const std::string& s, std::size_t i) { return Byte(s, i) | Byte(s, i + 1) << 8; }
std::uint32_t Le32(const std::string& s, std::size_t i) {
  return Le16(s, i) | static_cast<std::uint32_t>(Le16(s, i + 2)) << 16;
}
bool StartsWith(const std::string& s, std::size_t at, const char* prefix, std::size_t n) {
  return s.size() >= at + n && s.compare(at, n, prefix, n) == 0;
}

}  // namespace

std::uint32_t Crc32(const unsigned char* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string IdentifyZip(const std::string& head, const std::string& tail, std::uint64_t size) {
  if (StartsWith(head, 0, "PK\x07\x08", 4) || StartsWith(head, 0, "PK00", 4)) {
    return "a part of a split ZIP archive";
  }
  // Data in front of the first member (a self-extracting program, zeros) is
  // read past as unzip does; the coverage walk judges it.
  const bool startsLikeZip = StartsWith(head, 0, "PK\x03\x04", 4) || StartsWith(head, 0, "PK\x05\x06", 4);
  const std::uint64_t tailStart = size >= tail.size() ? size - tail.size() : 0;
  // The end record: the last "PK\5\6" whose comment reaches the file's end
  // or transfer padding (zero bytes: bsdtar writes whole blocks of 10240;
  // 0x1A or 0x00 up to the next 1024-byte boundary: XMODEM and its kin).
  for (std::size_t at = tail.size() < 22 ? std::string::npos : tail.size() - 22; at != std::string::npos; --at) {
    if (!StartsWith(tail, at, "PK\x05\x06", 4)) {
      if (at == 0) break;
      continue;
    }
    const std::size_t commentEnd = at + 22 + Le16(tail, at + 20);
    const bool padded = commentEnd <= tail.size() &&
                        (tail.find_first_not_of('\0', commentEnd) == std::string::npos ||
                         (tail.find_first_not_of(std::string("\0\x1a", 2), commentEnd) == std::string::npos &&
                          tailStart + tail.size() <= (tailStart + commentEnd + 1023) / 1024 * 1024));
    if (!padded) {
      if (at == 0) break;
      continue;
    }
    // With a Zip64 end record the classic fields may hold placeholders:
    // the Zip64 locator and record say which disk this is.
    if (at >= 20 && StartsWith(tail, at - 20, "PK\x06\x07", 4)) {
      if (Le32(tail, at - 16) != 0 || Le32(tail, at - 4) > 1) return "a part of a multi-volume ZIP archive";
      return "";
    }
    if (Le16(tail, at + 4) != 0 || Le16(tail, at + 6) != 0 || Le16(tail, at + 8) != Le16(tail, at + 10)) {
      return "a part of a multi-volume ZIP archive";
    }
    return "";
  }
  if (!startsLikeZip) return "not a ZIP archive";
  return "not a complete ZIP archive: no end record (cut short?)";
}

std::string IdentifyArj(const std::string& bytes) {
  // The main header at the start, or inside a self-extracting DOS program.
  const bool program = StartsWith(bytes, 0, "MZ", 2) || StartsWith(bytes, 0,
                                                                   "\x7f"
                                                                   "ELF",
                                                                   4);
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (Byte(bytes, at) != 0x60 || Byte(bytes, at + 1) != 0xEA) {
      if (!program) break;
      continue;
    }
    const unsigned headerSize = Le16(bytes, at + 2);
    if (headerSize < 30 || headerSize > 2600 || at + 4 + headerSize + 4 > bytes.size()) {
      if (!program) break;
      continue;
    }
    const auto* header = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
    if (Crc32(header, headerSize) != Le32(bytes, at + 4 + headerSize)) {
      if (!program) break;
      continue;
    }
    if (Byte(bytes, at + 10) != 2) return "not an ARJ archive: its first header is no main header";
    if (Byte(bytes, at + 8) & 0x04) return "a volume of a multi-volume ARJ archive";
    return "";
  }
  return "not an ARJ archive";
}

std::string IdentifyZoo(const std::string& head) {
  if (head.size() < 34 || Le32(head, 20) != 0xFDC4A7DCu) return "not a ZOO archive";
  return "";
}

std::string IdentifyArc(const std::string& head) {
  if (head.size() >= 2 && Byte(head, 0) == 0x1A && Byte(head, 1) >= 1 && Byte(head, 1) <= 0x1F) return "";
  if (head.size() == 2 && Byte(head, 0) == 0x1A && Byte(head, 1) == 0) return "";
  return "not an ARC archive";
}

std::string ToolArchiveKind(const std::string& head, std::uint64_t size) {
  if (IdentifyZoo(head).empty()) return "ZOO";
  // ARC has no signature beyond 0x1A and a method: its first header must
  // read as one (a plain name ending in a zero within 13 bytes, a packed
  // size the file holds) before a file counts as an ARC archive.
  if (head.size() < 29 || Byte(head, 0) != 0x1A || Byte(head, 1) < 1 || Byte(head, 1) > 0x1F) return "";
  const std::string::size_type end = head.find('\0', 2);
  if (end == std::string::npos || end == 2 || end > 14) return "";
  for (std::size_t i = 2; i < end; ++i) {
    if (Byte(head, i) <= 0x20 || Byte(head, i) >= 0x7F) return "";
  }
  const std::uint64_t packed = Le32(head, 15);
  return packed <= size && size - packed >= 29 ? "ARC" : "";
}

std::string UnreadArchiveKind(const std::string& head) {
  // The header's fixed part is 28 bytes; extractors know the kind by its
  // magic.
  if (head.size() >= 28 && StartsWith(head, 0, "xar!", 4)) return "XAR";
  // Compressions libarchive unpacks only through an outside program.
  if (StartsWith(head, 0, "\x89LZO\x00\r\n\x1A\n", 9)) return "lzop";
  if (StartsWith(head, 0, "LRZI\x00", 5)) return "lrzip";
  if (StartsWith(head, 0, "GRZipII\x00\x02\x04:)", 12)) return "grzip";
  return "";
}

std::string KindText(const std::string& kind) {
  if (kind == "ARC") return "an ARC archive";
  if (kind == "ZOO" || kind == "XAR") return "a " + kind + " archive";
  return kind + " data";
}

std::string CheckEndMark(const std::string& format, const std::string& bytesAtEnd) {
  if (format == "arj") {
    if (StartsWith(bytesAtEnd, 0, "\x60\xEA\x00\x00", 4)) return "";
    return "not a complete ARJ archive: no end header after the last member (cut short?)";
  }
  if (format == "arc") {
    if (StartsWith(bytesAtEnd, 0, "\x1A\x00", 2)) return "";
    return "not a complete ARC archive: no end mark after the last member (cut short?)";
  }
  if (format == "lzh") {
    if (StartsWith(bytesAtEnd, 0, "\x00", 1)) return "";
    return "not a complete LZH archive: no end mark after the last member (cut short?)";
  }
  return "";
}

bool StartsLikeLzh(const std::string& head) {
  if (head.size() < 22 || head[2] != '-' || head[6] != '-') return false;
  const std::string kind = head.substr(3, 2);
  if (kind != "lh" && kind != "lz" && kind != "pm") return false;
  return Byte(head, 20) <= 3;
}

Listing CrossListLzh(const Listing& walked, const Listing& other, const std::string& bytesAtEnd) {
  if (!other.refusal.empty()) return other;
  Listing listing = other;
  if (other.members.empty()) {
    listing.refusal = "not an LZH archive";
    return listing;
  }
  std::vector<const Member*> walkedFiles, otherFiles;
  for (const Member& m : walked.members) {
    if (m.kind == Member::Kind::File) walkedFiles.push_back(&m);
  }
  for (const Member& m : other.members) {
    if (m.kind == Member::Kind::File) otherFiles.push_back(&m);
  }
  for (std::size_t i = 0; i < walkedFiles.size(); ++i) {
    if (i >= otherFiles.size() || walkedFiles[i]->name != otherFiles[i]->name ||
        walkedFiles[i]->size != otherFiles[i]->size) {
      listing.refusal = "not a readable LZH archive: its listings disagree on member " + walkedFiles[i]->name;
      return listing;
    }
  }
  // Every member's header is read by one lister, so the end mark is required.
  listing.refusal = CheckEndMark("lzh", bytesAtEnd);
  return listing;
}

}  // namespace velmor::unpack
