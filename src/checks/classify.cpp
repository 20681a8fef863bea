// Sorting the upload by its extension into the extension groups.
#include "checks/checks.h"

namespace velmor {

namespace {

struct GroupMeaning {
  char letter;
  uint8_t typeCode;  // 0: unwanted
};

// The fixed search order, whatever the order of the blocks in the file.
constexpr GroupMeaning kSearchOrder[] = {
    {'V', 1}, {'A', 2}, {'S', 3}, {'E', 4}, {'D', 5}, {'U', 0},
};

}  // namespace

ExtensionType ClassifyExtension(const ExtensionGroups& groups, const std::string& ext) {
  for (const GroupMeaning& g : kSearchOrder) {
    for (const std::string& entry : groups.Get(g.letter).entries) {
      if (entry != ext) continue;
      if (g.letter == 'U') return ExtensionType{UploadType::Unwanted, 0, false};
      return ExtensionType{UploadType::Known, g.typeCode, g.letter == 'A'};
    }
  }
  return ExtensionType{};
}

UploadType ClassifyUpload(Run& run) {
  const ExtensionType type = ClassifyExtension(run.groups, run.upload.UploadExt);
  if (type.result == UploadType::Known) {
    run.results.TypeCode = type.typeCode;
    if (type.archive) run.results.ArchiveFlag = 1;
  }
  return type.result;
}

}  // namespace velmor
