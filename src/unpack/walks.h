// The archives' own listings: liblhasa's and libarchive's, and the helper's
// walks over ZIP, ARJ, ARC and ZOO bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/listing.h"

namespace velmor::unpack {

// The LZH listing through liblhasa, with the completeness check: the first
// header at the start of the file, every member whole, the end marker after
// the last (LArc's own archives may end without one). The walk stops,
// refused, as soon as it passes maxMembers.
Listing ListLzhBytes(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);
Listing ListLzh(const std::string& path, std::uint64_t maxMembers = UINT64_MAX);

// The ZIP listing through libarchive, from the central directory.
Listing ListZipBytes(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);
Listing ListZip(const std::string& path, std::uint64_t maxMembers = UINT64_MAX);

// One entry of a ZIP's central directory, with where its bytes lie (offsets
// corrected for data in front of the archive).
struct ZipEntry {
  std::string name;  // as stored
  std::uint64_t madeBy = 0, flags = 0, method = 0, crc = 0, externalAttributes = 0;
  std::uint64_t packed = 0, size = 0;
  std::uint64_t dosTime = 0, dosDate = 0;  // the stored date, MS-DOS style, local time
  std::int64_t unixTime = -1;              // the extended timestamp's (UTC), where there is one
  std::uint64_t localOffset = 0;           // its local header
  std::uint64_t dataOffset = 0;            // its packed data
};
struct ZipWalk {
  std::vector<ZipEntry> entries;  // in central directory order
  std::uint64_t firstMember = 0;  // where the first local header is (the central directory for none)
  std::string refusal;            // empty when the archive is covered
};

// The byte-coverage walk of a whole ZIP file (the fuzzable reader of ZIP
// bytes): the end record, and a Zip64 one, are found and read (transfer
// padding after it allowed), the central directory read, and every local
// header walked. It refuses an archive where bytes from the first member to
// the central directory belong to no listed entry (local header, name,
// extra, data, data descriptor), where entries overlap, where a local
// header disagrees with the directory on method or size, or where anything
// but padding follows the end record. What lies before firstMember is the
// caller's to judge.
ZipWalk WalkZip(std::string_view bytes);

// The helper's own ARJ listing (a fuzzable reader of ARJ bytes): the main
// header (at the start or inside a self-extracting program), then every
// member header and extended header with its CRC, each member's data inside
// the file, the end header. UNIX link members (type 6, no data) are listed
// as links; encrypted members, volume parts and members of other special
// kinds are refused. The walk stops, refused, as soon as it passes
// maxMembers.
Listing WalkArj(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// The helper's own ARC listing (a fuzzable reader of ARC bytes), for ARC
// archives no lister has read, such as those inside other archives: the
// header chain from the first byte to the end mark (1A 00; what follows it
// is inert), each member's data inside the file. Headers of methods past
// the classic and PAK ones (ARC 6's records and sub-folders, Spark's) are
// refused, as are names empty or with control characters. The walk stops,
// refused, as soon as it passes maxMembers.
Listing WalkArc(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// The helper's own ZOO listing (a fuzzable reader of ZOO bytes), likewise:
// the archive header, then the chain of directory entries up to the one
// whose next is 0, every entry and each member's data inside the file and
// the chain running forward only. A member's name is its folder and long
// name where it has them; deleted members are listed as Skipped, and a
// generation number is kept where the entry's version flag is on (see
// KeepNewestGenerations). Unknown entry types and packing methods are
// refused; so is passing maxMembers.
Listing WalkZoo(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// A ZIP member's data as an unzipper on a system without links writes it
// (stored or deflated; CRC and size checked), for members the tools make
// links, devices or folders of. False with *why for other methods.
bool ZipMemberData(std::string_view bytes, const ZipEntry& entry, std::string* data, std::string* why);

}  // namespace velmor::unpack
