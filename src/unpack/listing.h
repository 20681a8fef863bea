// An archive's member list: reading, judging and crossing it with what a tool
// delivered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/limits.h"

namespace velmor::unpack {

// One entry of an archive's own listing.
struct Member {
  enum class Kind { File, Directory, Link, Skipped };
  Kind kind = Kind::File;
  std::uint64_t size = 0;
  std::string name;     // the stored path, "/" between folders
  std::string index;    // the listing tool's index, where it has one
  long generation = 0;  // ZOO keeps older generations of a file: only the newest counts
  // False where the tool delivers the member's data without a wrapper the
  // listed size includes (MacBinary in MacLHA archives): the size is then
  // the member whole or its 128-byte header and data fork in 128-byte
  // blocks (no resource fork).
  bool exactSize = true;
  // The date the archive's header stores (seconds), 0 where the listing has
  // none: it dates the delivered file where the tool misreads it.
  std::int64_t date = 0;
};

// The listing a tool gave, and whether the archive is whole and of its kind.
struct Listing {
  std::vector<Member> members;
  std::string refusal;  // empty when the archive may be unpacked
  // The library's walk stopped at a header it does not read, although the
  // archive starts with a member: another lister may read it whole.
  bool otherLister = false;
};

// Lines of "KIND<TAB>SIZE<TAB>INDEX<TAB>GENERATION<TAB>OFFSET<TAB>PACKED[<TAB>DATE]<TAB>NAME"
// as the adapters make them from a listing tool's output. KIND is f (file),
// m (a MacBinary file: SIZE whole or its data fork), d (directory), l (link), x (skipped: never
// unpacked), e (encrypted), v (a
// part of a multi-volume set). Fills members; sets refusal for e, v or a
// line that does not parse. dataEnd gets the greatest OFFSET + PACKED.
// DATE (seconds, may be empty: the member's stored date) is there when
// dated is set: in the helper's own member lists, not in the listers'.
Listing ParseListing(const std::string& text, std::uint64_t* dataEnd, bool dated = false);

// Marks every generation of a ZOO member but the newest as Skipped; the
// names keep their ";N", as the tool writes them.
void KeepNewestGenerations(Listing* listing);

// The refusal when a member lies behind a link member of the same archive
// ("etc" -> /etc, then "etc/passwd"): a tool could write through the link.
std::string CheckLinks(const Listing& listing);

// Member paths deeper than this many folders are refused: no archive of
// the formats' own systems goes near it, and every walk stays short.
constexpr std::size_t kMaxMemberDepth = 64;

// A member's path with "/" between its parts, "." and empty parts dropped
// ("\\" separates too; a leading root is dropped, as the tools do); empty
// with *refusal set when the name climbs out (a ".." part), starts with a
// drive ("C:"), or lies deeper than kMaxMemberDepth.
std::string NormalName(const std::string& name, std::string* refusal);

// The refusal when a member's name is refused by NormalName, or when two
// members (folders aside) spell one path differently ("./X" and "X").
std::string CheckNames(const Listing& listing);

// The refusal when the listing alone passes a limit (empty when it does not).
std::string CheckLimits(const Listing& listing, const Limits& limits);

// What one delivered file is: its path below the output folder and size.
struct Delivered {
  std::string path;
  std::uint64_t size = 0;
};

// The refusal when the extracting tool did not deliver exactly the files of
// the listing: as many regular files, of the same sizes (for a member whose
// size is not exact, see Member::exactSize).
std::string CrossCheck(const Listing& listing, const std::vector<Delivered>& delivered);

// The flat name of a delivered path: its last part, with ZOO's ";N"
// generation suffix dropped when asked; with backslash, a "\\" separates
// parts too (MS-DOS zippers wrote "DOCS\\README.TXT", which 7z keeps whole).
std::string FlatName(const std::string& path, bool stripGeneration, bool backslash = false);

// A name that is not in use yet: NAME itself, else NAME with "~1", "~2" ...
// before its extension ("README~1.TXT"), so the file stays recognisable.
// inUse tells whether a name is taken.
template <typename InUse>
std::string UniqueName(const std::string& name, InUse inUse) {
  if (!inUse(name)) return name;
  const std::string::size_type dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : "";
  for (unsigned long n = 1;; ++n) {
    std::string candidate = stem + "~" + std::to_string(n) + ext;
    if (!inUse(candidate)) return candidate;
  }
}

// Restores the case of a name that the LZH tool lower-cased: when the
// listing holds NAME in another case (and only once), that one.
std::string RestoreCase(const std::string& name, const std::vector<std::string>& listedNames);

// Where liblhasa's walk stopped early (walked.otherLister), the listing of
// another lister (lsar) of the whole archive, its data ending at dataEnd,
// bytesAtEnd the archive's bytes from there. It stands only where the walk's
// members are the first of its members (same names and sizes) and the end
// mark follows its last member.
Listing CrossListLzh(const Listing& walked, const Listing& other, const std::string& bytesAtEnd);

// The member list as the helper writes it for the adapters (dated lines,
// see ParseListing).
std::string MemberLines(const Listing& listing);

// lsar -j's listing (json) as member lines for ParseListing, one per member
// and at most maxLines of them: kind (e encrypted, v part of another volume,
// d, l, x a resource fork, f), size, index, ZOO generation, data offset and
// length, name. Empty with *why set when it is no listing of a whole archive
// of lsar's format formatName ("LZH").
std::string LsarListing(std::string_view json, const std::string& formatName, std::uint64_t maxLines, std::string* why);

// The refusal of a listing walk that passed maxMembers (--max-files).
std::string TooManyMembers(std::uint64_t maxMembers);

}  // namespace velmor::unpack
