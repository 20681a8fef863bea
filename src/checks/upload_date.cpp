// The upload's own date against the cut-off, and the date conventions the
// other checks share.
#include <cctype>

#include "checks/checks.h"
#include "host/format.h"
#include "report/activity_log.h"

namespace velmor {

PackedDateFields UnpackDate(uint16_t packed) {
  PackedDateFields d;
  d.day = packed & 0x1Fu;
  d.month = (packed >> 5) & 0x0Fu;
  d.year = ((packed >> 9) & 0x7Fu) + 80u;
  return d;
}

uint16_t PackDate(int yearFull, int month, int day) {
  return static_cast<uint16_t>(((yearFull - 1980) << 9) | (month << 5) | day);
}

uint32_t DateKey(const PackedDateFields& d) { return d.year * 10000u + d.month * 100u + d.day; }

namespace {

// A signed decimal number at the start of a two-character piece: leading
// white space, one optional sign, digits up to the first non-digit.
int PieceNumber(const std::string& text, size_t start) {
  if (start >= text.size()) return 0;
  const std::string piece = text.substr(start, 2);
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  int value = 0;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') value = value * 10 + (piece[i++] - '0');
  return negative ? -value : value;
}

}  // namespace

namespace {

bool FourDigitsAt(const std::string& text, size_t start) {
  if (text.size() < start + 4) return false;
  for (size_t i = start; i < start + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

Cutoff ParseCutoff(const std::string& oldest) {
  Cutoff c{PieceNumber(oldest, 3), PieceNumber(oldest, 6), false};
  if (FourDigitsAt(oldest, 6)) {
    int full = 0;
    for (size_t i = 6; i < 10; ++i) full = full * 10 + (oldest[i] - '0');
    c.year = full < 1900 ? 0 : full - 1900;
    c.fourDigitYear = true;
  }
  return c;
}

int TwoDigitYear(uint32_t yearSince1900) { return static_cast<int>(yearSince1900 % 100); }

bool OlderThanCutoff(const PackedDateFields& d, const Cutoff& cutoff) {
  const auto y = static_cast<uint32_t>(cutoff.year);
  const auto m = static_cast<uint32_t>(cutoff.month);
  return d.year < y || (d.year == y && d.month < m);
}

std::string DateText(const PackedDateFields& d) {
  return Format("%02d.%02d.%02d", static_cast<int>(d.day), static_cast<int>(d.month), TwoDigitYear(d.year));
}

int CheckUploadDate(Run& run) {
  const std::string& path = run.upload.UploadPath;
  run.host.Print(Format("searching %s\n", path.c_str()));
  const Cutoff cutoff = ParseCutoff(run.settings.OLDEST);
  // The upload is looked up by its exact name: a '*' or '?' in an uploaded
  // name must not find some other file.
  DirEntry entry;
  // Only an ordinary file is an upload: a link, directory, FIFO or device
  // named as one is not found, so nothing ever follows it. The file found is
  // held from here to the verdict, which it gets only while the path still
  // names it unchanged.
  run.heldUpload = run.host.HoldFile(path);
  if (run.heldUpload) {
    entry = run.heldUpload->entry;
  } else if (!run.host.FindFile(path, &entry)) {
    return 0;
  }
  const PackedDateFields d = UnpackDate(entry.date);
  run.uploadDateText = DateText(d);
  if (!OlderThanCutoff(d, cutoff)) return 0;
  WriteLogLine(run, "!", Format("Archive too old : %s %s, skipping rest", entry.name.c_str(), DateText(d).c_str()));
  return 1;
}

UploadLook LookAtHeldUpload(Run& run) {
  if (!run.heldUpload) return UploadLook::NotHeld;
  FileIdentity now;
  if (run.host.IdentityAt(run.upload.UploadPath, &now)) {
    const FileIdentity& then = run.heldUpload->identity;
    if (now == then) return UploadLook::Same;
    return now.device == then.device && now.inode == then.inode ? UploadLook::Written : UploadLook::Replaced;
  }
  return run.host.PathExists(run.upload.UploadPath) ? UploadLook::NoOrdinaryFile : UploadLook::Vanished;
}

bool NoteUploadChange(Run& run) {
  if (run.results.UploadChanged) return true;
  const char* how = nullptr;
  switch (LookAtHeldUpload(run)) {
    case UploadLook::Same:
    case UploadLook::Vanished:
      return false;
    case UploadLook::NotHeld:
      // Found by no first look, it cannot be the file the checks saw.
      if (!run.host.PathExists(run.upload.UploadPath)) return false;
      how = "not held from the first look";
      break;
    case UploadLook::Written:
      how = "written to or changed";
      break;
    case UploadLook::Replaced:
      how = "another file now";
      break;
    case UploadLook::NoOrdinaryFile:
      how = "no ordinary file now";
      break;
  }
  run.results.UploadChanged = true;
  run.notes.uploadChange = how;
  WriteLogLine(run, "!", Format("Upload changed while it was checked, %s : %s", how, run.upload.UploadPath.c_str()));
  return true;
}

}  // namespace velmor
