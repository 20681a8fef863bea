// Member lists, limits, the cross-check and the names of delivered files.
#include "unpack/listing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <map>
#include <set>
#include <sstream>

#include "unpack/limits.h"
#include "unpack/session.h"

namespace velmor::unpack {

namespace {

// Digits only, and the whole text: from_chars takes no leading space or plus sign, an unsigned
// target rules out a minus, and the ptr test turns down a rest such as the "k" of "10k". A number
// past 64 bits fails through ec. On false, *value may still have been written, so callers must not
// use it.
bool ParseNumber(const std::string& text, std::uint64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

// Cuts at the first fields - 1 tabs at most; what is left becomes the last column, tabs included.
// With fields 3, "a\tb\tc\td" gives "a", "b" and "c\td", so a member name holding a tab stays
// whole. A line with too few tabs gives fewer columns, which the caller must check before
// indexing.
std::vector<std::string> SplitTabs(const std::string& line, std::size_t fields) {
  std::vector<std::string> out;
  std::string::size_type at = 0;
  while (out.size() + 1 < fields) {
    const std::string::size_type tab = line.find('\t', at);
    if (tab == std::string::npos) break;
    out.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  out.push_back(line.substr(at));
  return out;
}

// "README.TXT;12" -> "README.TXT" and 12; a name without a generation stays.
std::string WithoutGeneration(const std::string& name, long* generation) {
  // The last ";" counts, so "A;1;2" gives "A;1" and 2. *generation is written only when a suffix
  // is really removed; otherwise the caller's value stands.
  const std::string::size_type semi = name.rfind(';');
  if (semi == std::string::npos || semi + 1 == name.size()) return name;
  for (std::string::size_type i = semi + 1; i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
  }
  // A generation past any number is no generation: the name stays whole.
  long value = 0;
  const auto [ptr, ec] = std::from_chars(name.data() + semi + 1, name.data() + name.size(), value);
  if (ec != std::errc() || ptr != name.data() + name.size()) return name;
  if (generation != nullptr) *generation = value;
  return name.substr(0, semi);
}

// Works byte by byte; the cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A refusal returns at once: members read before the bad line stay in the listing and *dataEnd is
// not written, so callers must look at refusal first.
Listing ParseListing(const std::string& text, std::uint64_t* dataEnd, bool dated) {
  Listing listing;
  std::uint64_t end = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitTabs(line, dated ? 8 : 7);
    std::uint64_t size = 0, offset = 0, packed = 0, generation = 0, date = 0;
    // The column count is tested first, as the tests after it index f. SIZE must be a number,
    // while the other number columns may be empty and then stay 0. The two upper bounds keep the
    // casts to long and int64_t below from changing the value.
    if (f.size() != (dated ? 8u : 7u) || f[0].size() != 1 || !ParseNumber(f[1], &size) ||
        (!f[3].empty() && !ParseNumber(f[3], &generation)) || (!f[4].empty() && !ParseNumber(f[4], &offset)) ||
        (!f[5].empty() && !ParseNumber(f[5], &packed)) || (dated && !f[6].empty() && !ParseNumber(f[6], &date)) ||
        generation > static_cast<std::uint64_t>(LONG_MAX) || date > static_cast<std::uint64_t>(INT64_MAX)) {
      listing.refusal = "the listing tool's output is not understood: " + line;
      return listing;
    }
    Member m;
    m.size = size;
    m.index = f[2];
    m.generation = static_cast<long>(generation);
    m.date = static_cast<std::int64_t>(date);
    m.name = f.back();
    switch (f[0][0]) {
      case 'f':
        m.kind = Member::Kind::File;
        break;
      case 'm':
        m.kind = Member::Kind::File;
        m.exactSize = false;
        break;
      case 'd':
        m.kind = Member::Kind::Directory;
        break;
      case 'l':
        m.kind = Member::Kind::Link;
        break;
      case 'x':
        m.kind = Member::Kind::Skipped;
        break;
      case 'e':
        listing.refusal = "member " + m.name + " is encrypted";
        return listing;
      case 'v':
        listing.refusal = "member " + m.name + " continues in another volume: a part of a multi-volume set";
        return listing;
      default:
        listing.refusal = "the listing tool's output is not understood: " + line;
        return listing;
    }
    // Skipped members do not move the end. For the others the greatest sum wins, whatever their
    // order: offset 100 with 50 packed bytes gives 150.
    if (m.kind != Member::Kind::Skipped && offset + packed > end) end = offset + packed;
    listing.members.push_back(std::move(m));
  }
  if (dataEnd != nullptr) *dataEnd = end;
  return listing;
}

void KeepNewestGenerations(Listing* listing) {
  // Keyed by the name without its suffix, pointing at the newest member so far. The pointers stay
  // good because the loop changes members in place and never adds or removes one.
  std::map<std::string, Member*> newest;
  for (Member& m : listing->members) {
    if (m.kind != Member::Kind::File) continue;
    // The listing's own generation is the default and wins when it is not 0; the number in the
    // name only fills in for a 0.
    long suffix = m.generation;
    const std::string plain = WithoutGeneration(m.name, &suffix);
    if (m.generation == 0) m.generation = suffix;
    auto [it, fresh] = newest.emplace(plain, &m);
    if (fresh) continue;
    // For "A;1", "A;3", "A;2" the second displaces the first and the third is skipped, leaving
    // "A;3". On a tie the earlier member stays.
    if (m.generation > it->second->generation) {
      it->second->kind = Member::Kind::Skipped;
      it->second = &m;
    } else {
      m.kind = Member::Kind::Skipped;
    }
  }
}

std::string CheckLinks(const Listing& listing) {
  std::vector<std::string> links;
  for (const Member& m : listing.members) {
    // The added "/" makes "etc" match "etc/passwd" but neither "etcetera" nor the link itself.
    // Links are gathered first, so one listed after the member behind it counts too.
    if (m.kind == Member::Kind::Link) links.push_back(m.name + "/");
  }
  if (links.empty()) return "";
  for (const Member& m : listing.members) {
    for (const std::string& link : links) {
      if (m.name.compare(0, link.size(), link) == 0) return "member " + m.name + " lies behind a link of the archive";
    }
  }
  return "";
}

std::string CheckLimits(const Listing& listing, const Limits& limits) {
  std::uint64_t files = 0, bytes = 0;
  for (const Member& m : listing.members) {
    // Skipped members cost nothing, so older generations count only until KeepNewestGenerations
    // has marked them. Directories and links use up maxFiles but add no bytes. Reaching a limit
    // exactly is allowed.
    if (m.kind == Member::Kind::Skipped) continue;
    ++files;
    if (m.kind == Member::Kind::File) bytes += m.size;
    if (files > limits.maxFiles) return TooManyMembers(limits.maxFiles);
    if (bytes > limits.maxBytes) {
      return "the archive's members hold more than " + std::to_string(limits.maxBytes) + " bytes (--max-bytes)";
    }
  }
  return "";
}

std::string TooManyMembers(std::uint64_t maxMembers) {
  return "the archive lists more than " + std::to_string(maxMembers) + " members (--max-files)";
}

std::string CrossCheck(const Listing& listing, const std::vector<Delivered>& delivered) {
  // A multiset, since several files may share one size and each must be matched separately.
  std::multiset<std::uint64_t> got;
  for (const Delivered& d : delivered) got.insert(d.size);
  std::vector<std::uint64_t> exact, atMost;
  for (const Member& m : listing.members) {
    if (m.kind == Member::Kind::File) (m.exactSize ? exact : atMost).push_back(m.size);
  }
  // Equal counts are settled first, so that once the exact sizes are taken out, as many delivered
  // sizes remain as atMost holds and left cannot run past the end below.
  if (exact.size() + atMost.size() != got.size()) {
    return "the tool delivered " + std::to_string(got.size()) + " files, the archive lists " +
           std::to_string(exact.size() + atMost.size());
  }
  for (std::uint64_t size : exact) {
    const auto it = got.find(size);
    if (it == got.end()) return "the tool delivered no file of " + std::to_string(size) + " bytes as the archive lists";
    // Erasing by iterator removes one entry; erasing by value would drop every file of that size.
    got.erase(it);
  }
  // The rest (MacBinary members) pair up, largest with largest: each is the
  // member whole, or its data fork alone where the listed size is the
  // 128-byte MacBinary header and that fork in 128-byte blocks, so no
  // resource fork or other data is left out.
  std::sort(atMost.rbegin(), atMost.rend());
  auto left = got.rbegin();
  for (std::uint64_t size : atMost) {
    // Rounds the fork up to whole blocks: 300 delivered bytes fill 3 blocks, 384 bytes, and with
    // the header match a listed size of 512.
    const std::uint64_t forkOnly = 128 + (*left + 127) / 128 * 128;
    if (*left != size && forkOnly != size) {
      return "the tool delivered a file of " + std::to_string(*left) + " bytes where the archive lists one of " +
             std::to_string(size) + " (a MacBinary member with more than its data fork?)";
    }
    ++left;
  }
  return "";
}

std::string FlatName(const std::string& path, bool stripGeneration, bool backslash) {
  const std::string::size_type slash = path.find_last_of(backslash ? "/\\" : "/");
  // The folders go before the suffix does, so a ";" in a folder name has no effect. A path ending
  // in a separator gives an empty name.
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return stripGeneration ? WithoutGeneration(base, nullptr) : base;
}

std::string RestoreCase(const std::string& name, const std::vector<std::string>& listedNames) {
  // A name with any capital was not lower-cased by the tool and is left alone.
  if (Lower(name) != name) return name;
  std::string found;
  for (const std::string& listed : listedNames) {
    if (listed == name) return name;
    if (Lower(listed) != name) continue;
    // Two different spellings leave no way to choose: with "README.TXT" and "ReadMe.txt" listed,
    // "readme.txt" stays. The same spelling listed twice is no conflict.
    if (!found.empty() && found != listed) return name;
    found = listed;
  }
  return found.empty() ? name : found;
}

bool ParseLimitWord(const std::string& word, Limits* limits) {
  std::uint64_t value = 0;
  const std::pair<const char*, std::uint64_t*> keys[] = {{"--max-bytes=", &limits->maxBytes},
                                                         {"--max-files=", &limits->maxFiles},
                                                         {"--max-seconds=", &limits->maxSeconds},
                                                         {"--max-memory=", &limits->maxMemory}};
  for (const auto& [key, field] : keys) {
    const std::string k(key);
    if (word.compare(0, k.size(), k) != 0) continue;
    // Parsed into a local first, so a refused word leaves the limit as it was. Zero is refused as
    // well.
    if (!ParseNumber(word.substr(k.size()), &value) || value == 0) return false;
    *field = value;
    return true;
  }
  return false;
}

}  // namespace velmor::unpack
