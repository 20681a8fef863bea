// lsar's JSON listing (lsar -j) read into the member lines the helper's
// listing reader takes: the listing of LZH archives liblhasa stops reading
// early. nlohmann's JSON reader is Debian's well-kept one; it is used without
// exceptions (a text that is no JSON is a value of its own).
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "unpack/listing.h"

namespace velmor::unpack {

namespace {

using Json = nlohmann::json;

// A field as lsar may leave it out: missing or null counts as 0.
const Json& Field(const Json& entry, const char* key) {
  static const Json kZero = 0;
  const auto it = entry.find(key);
  return it == entry.end() || it->is_null() ? kZero : *it;
}

bool IsOne(const Json& value) { return value.is_number() && value.get<double>() == 1.0; }

// A number as a listing column; anything else is no number, which the
// listing reader refuses.
std::string Number(const Json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d >= 0 && d < 9007199254740992.0 && std::floor(d) == d) {
      return std::to_string(static_cast<std::uint64_t>(d));
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", d);
    return text;
  }
  if (value.is_null()) return "";
  return value.dump();
}

// A text column: tab, line ends and the backslash written as escapes, so
// that one member stays one line of its columns.
std::string Column(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The member's kind letter: e encrypted, v continued from or in another
// volume (ARJ), d directory, l link, x a resource fork (dropped), f file.
// Empty when a field that decides it is of the wrong kind.
std::string Kind(const Json& entry) {
  if (IsOne(Field(entry, "XADIsEncrypted"))) return "e";
  // ARJ's flags are a byte; anything else is no listing of an archive.
  const Json& arj = Field(entry, "ARJFlags");
  const double flags = arj.is_number() ? arj.get<double>() : -1;
  if (!(flags >= 0 && flags < 4294967296.0)) return "";
  if (static_cast<std::int64_t>(std::floor(flags / 4)) % 4 != 0) return "v";
  if (IsOne(Field(entry, "XADIsDirectory"))) return "d";
  if (IsOne(Field(entry, "XADIsLink"))) return "l";
  if (IsOne(Field(entry, "XADIsResourceFork"))) return "x";
  return "f";
}

}  // namespace

std::string LsarListing(std::string_view json, const std::string& formatName, std::uint64_t maxLines,
                        std::string* why) {
  why->clear();
  const Json top = Json::parse(json.begin(), json.end(), nullptr, false);
  if (top.is_discarded() || !top.is_object()) {
    *why = "lsar's listing is not understood";
    return "";
  }
  const Json& error = Field(top, "lsarError");
  if (!(error.is_number() && error.get<double>() == 0)) {
    *why = "lsar cannot read it (error " + Number(error) + ")";
    return "";
  }
  const auto format = top.find("lsarFormatName");
  const std::string name = format != top.end() && format->is_string() ? format->get<std::string>() : "";
  if (name != formatName) {
    *why = "not a " + formatName + " archive but " + (name.empty() ? "something else" : name);
    return "";
  }
  const auto contents = top.find("lsarContents");
  if (contents == top.end() || !contents->is_array()) {
    *why = "lsar's listing has no members";
    return "";
  }
  std::string lines;
  std::uint64_t count = 0;
  for (const Json& entry : *contents) {
    if (count == maxLines) break;
    const std::string kind = entry.is_object() ? Kind(entry) : "";
    if (kind.empty()) {
      *why = "lsar's listing is not understood";
      return "";
    }
    const Json& length = entry.contains("XADDataLength") && !entry["XADDataLength"].is_null()
                             ? entry["XADDataLength"]
                             : Field(entry, "XADCompressedSize");
    const auto fileName = entry.find("XADFileName");
    const std::string shown = fileName == entry.end() ? "null"
                              : fileName->is_string() ? fileName->get<std::string>()
                                                      : fileName->dump();
    const auto index = entry.find("XADIndex");
    lines += kind + '\t' + Number(Field(entry, "XADFileSize")) + '\t' +
             (index == entry.end() ? std::string() : Number(*index)) + '\t' + Number(Field(entry, "ZooGeneration")) +
             '\t' + Number(Field(entry, "XADDataOffset")) + '\t' + Number(length) + '\t' + Column(shown) + '\n';
    ++count;
  }
  return lines;
}

}  // namespace velmor::unpack
