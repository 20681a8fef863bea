// The archive formats VELMOR unpacks: one row each, read by the run, by
// velmor --check and its trial, and by velmor --list-formats for the build
// and the tests. A new format is a row here, an adapter of the unpack
// helper's (src/unpack/adapters.cpp), a sample in src/adapters/samples and
// its tests.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"

namespace velmor {

struct ArchiveFormat {
  const char* extension;   // ".ZIP"
  const char* programKey;  // "UNZIPPRG": the unpacker, under ARCHIVERPATH
  const char* wordsKey;    // "UNZIPPARA": its words before the upload
  std::string Settings::*program;
  std::string Settings::*words;
  const char* adapter;  // the shipped adapter, "velmor-unzip"
  const char* sample;   // the sample --check unpacks with it, "sample.zip"
};

// In the order a run tries them.
const std::vector<ArchiveFormat>& ArchiveFormats();

// The row of an upload's extension (".ZIP"), null for none.
const ArchiveFormat* FormatOfExtension(const std::string& extension);

// Whether a program's name is one VELMOR ships that answers --check with
// what it misses: an adapter, or the comment program.
bool IsShippedAdapter(const std::string& name);

// One line per format, "EXTENSION PROGRAMKEY WORDSKEY ADAPTER SAMPLE", for
// velmor --list-formats.
std::string FormatListing();

}  // namespace velmor
