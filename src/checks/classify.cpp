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

int ClassifyUpload(Run& run) {
  CheckResults& r = run.results;
  for (const GroupMeaning& g : kSearchOrder) {
    for (const std::string& entry : run.groups.Get(g.letter).entries) {
      if (entry != run.upload.UploadExt) continue;
      if (g.letter == 'U') return -1;
      r.TypeCode = g.typeCode;
      if (g.letter == 'A') r.ArchiveFlag = 1;
      return 1;
    }
  }
  return 0;
}

}  // namespace velmor
