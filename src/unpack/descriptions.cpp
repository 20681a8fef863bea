// Which delivered file may keep a description's name (FILE_ID.DIZ,
// DESC.SDI): velmor takes the one of that name in TESTDIR as the archive's
// own description, which only a member of the archive's root is.
#include "unpack/listing.h"
#include "unpack/session.h"

namespace velmor::unpack {

namespace {

std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool InFolder(const std::string& path, bool backslash) {
  return path.find('/') != std::string::npos || (backslash && path.find('\\') != std::string::npos);
}

}  // namespace

bool IsDescriptionName(const std::string& name) {
  const std::string upper = UpperCased(name);
  return upper == "FILE_ID.DIZ" || upper == "DESC.SDI";
}

bool KeepsDescriptionName(const std::string& path, const Listing& listing, const DeliverOptions& options) {
  if (InFolder(path, options.backslashSeparates)) return false;
  // A tool that unpacks without paths delivers a sub-folder's member at the
  // top too: the listing says whether the archive's root holds that name.
  const std::string name = UpperCased(FlatName(path, options.stripGeneration, options.backslashSeparates));
  for (const Member& m : listing.members) {
    if (m.kind != Member::Kind::File || InFolder(m.name, options.backslashSeparates)) continue;
    if (UpperCased(FlatName(m.name, options.stripGeneration, options.backslashSeparates)) == name) return true;
  }
  return false;
}

}  // namespace velmor::unpack
