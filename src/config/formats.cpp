/*
 * Keeps one fixed table of archive formats and answers lookups by scanning it row by row. The
 * table is built on the first call and is const, so the row pointers and references handed out
 * stay valid for later callers.
 */
#include "config/formats.h"

namespace velmor {

const std::vector<ArchiveFormat>& ArchiveFormats() {
  static const std::vector<ArchiveFormat> formats = {
      {".ARJ", "UNARJPRG", "UNARJPARA", &Settings::UNARJPRG, &Settings::UNARJPARA, "velmor-unarj", "sample.arj"},
      {".ZIP", "UNZIPPRG", "UNZIPPARA", &Settings::UNZIPPRG, &Settings::UNZIPPARA, "velmor-unzip", "sample.zip"},
      {".LZH", "UNLZHPRG", "UNLZHPARA", &Settings::UNLZHPRG, &Settings::UNLZHPARA, "velmor-unlzh", "sample.lzh"},
      {".ZOO", "UNZOOPRG", "UNZOOPARA", &Settings::UNZOOPRG, &Settings::UNZOOPARA, "velmor-unzoo", "sample.zoo"},
      {".ARC", "UNARCPRG", "UNARCPARA", &Settings::UNARCPRG, &Settings::UNARCPARA, "velmor-unarc", "sample.arc"},
  };
  return formats;
}

// The match is exact, dot and case included: ".ZIP" finds its row, while ".zip" and "ZIP" give
// null, so a caller upper-cases the extension first.
const ArchiveFormat* FormatOfExtension(const std::string& extension) {
  for (const ArchiveFormat& f : ArchiveFormats()) {
    if (extension == f.extension) return &f;
  }
  return nullptr;
}

bool IsShippedAdapter(const std::string& name) {
  if (name == "zip-comment") return true;
  for (const ArchiveFormat& f : ArchiveFormats()) {
    if (name == f.adapter) return true;
  }
  return false;
}

std::string FormatListing() {
  std::string lines;
  for (const ArchiveFormat& f : ArchiveFormats()) {
    lines += std::string(f.extension) + " " + f.programKey + " " + f.wordsKey + " " + f.adapter + " " + f.sample + "\n";
  }
  return lines;
}

}  // namespace velmor
