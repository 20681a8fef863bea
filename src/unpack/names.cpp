// Member names judged before any tool sees the archive: a name that climbs
// out of the folder it is unpacked into, starts at a drive, goes deeper
// than any real archive does, or lands on another member's path under
// another spelling is refused. A path from the root ("/subdir/X", as MacLHA
// and others store full paths) counts from the work folder, as every tool
// here unpacks it. The fence keeps the tools inside their work folder
// anyway; this refuses such uploads plainly and early.
#include <cctype>
#include <map>

#include "unpack/listing.h"

namespace velmor::unpack {

std::string NormalName(const std::string& name, std::string* refusal) {
  const auto bad = [&](const std::string& why) {
    *refusal = "member " + name + " " + why;
    return std::string();
  };
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return bad("starts with a drive");
  }
  std::string normal;
  std::size_t depth = 0;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return bad("climbs out of its folder (..)");
    if (++depth > kMaxMemberDepth) return bad("lies more than " + std::to_string(kMaxMemberDepth) + " folders deep");
    if (!normal.empty()) normal += '/';
    normal += part;
  }
  refusal->clear();
  return normal;
}

std::string CheckNames(const Listing& listing) {
  // Folders may repeat (a folder entry, then its files); files and links
  // must keep apart, deleted members and older generations included, since
  // a tool may write them all.
  std::map<std::string, const Member*> seen;
  for (const Member& m : listing.members) {
    std::string refusal;
    const std::string normal = NormalName(m.name, &refusal);
    if (!refusal.empty()) return refusal;
    if (m.kind == Member::Kind::Directory) continue;
    const auto [it, fresh] = seen.emplace(normal, &m);
    // The same name twice is a matter of generations and of the
    // cross-check; two spellings of one path are a disguise.
    if (!fresh && it->second->name != m.name) {
      return "member " + m.name + " lands on member " + it->second->name;
    }
  }
  return "";
}

}  // namespace velmor::unpack
