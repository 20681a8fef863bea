// The checks of one upload and the file moves around them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/run.h"
#include "dates/dates.h"

namespace velmor {

// Whether the upload's own date is older than the cut-off (in range also
// when it is not found). Writes UploadDateText.
UploadAge CheckUploadDate(Run& run);

// What the upload's path names now, against the file held at the first look.
enum class UploadLook {
  Same,            // the held file, unchanged
  Written,         // the held file, its size or times changed
  Replaced,        // another ordinary file
  NoOrdinaryFile,  // a link, directory, FIFO or device
  Vanished,        // nothing
  NotHeld,         // the first look found no ordinary file to hold
};
UploadLook LookAtHeldUpload(Run& run);

// True when the path no longer names the held upload unchanged but names
// something (a vanished upload is told apart where it matters), or names
// something though nothing was held; marks the results, so that the upload
// is not accepted and gets its own verdict, and says so in the log once.
bool NoteUploadChange(Run& run);

// --- Type ------------------------------------------------------------------

// What a run decides for uploads with extension EXT: a known type (with its
// TypeCode, and whether it is unpacked), in no group, or unwanted.
struct ExtensionType {
  UploadType result = UploadType::Unknown;
  uint8_t typeCode = 0;
  bool archive = false;
};
ExtensionType ClassifyExtension(const ExtensionGroups& groups, const std::string& ext);

// ClassifyExtension of the upload's extension; sets TypeCode and ArchiveFlag.
UploadType ClassifyUpload(Run& run);

// --- Unpacking and the dates inside ---------------------------------------

// Unpacked and nothing too old, not unpacked (no unpacker, or it failed),
// or a file inside older than the cut-off. Sets DateResult.
UnpackOutcome UnpackArchive(Run& run, const std::string& uploadPath);

// The unpack helper leaves, beside the members it unpacked, files of its
// own for the scan (a copy of the upload whole, what the members' layers
// held) under names that start with this. They are not the upload's
// members: the content date scan leaves them out.
inline constexpr std::string_view kLayerFilePrefix = "~velmor-layer.";
bool IsLayerFile(std::string_view name);

// Whether a file in the test directory is older than the cut-off (none is
// when there is none). Fills NewestFile and OldestFile with the upload's
// own members (layer files left out).
MemberAge ScanArchiveDates(Run& run);
// 1 when the test directory holds at least one ordinary file.
int TestDirHasFiles(Run& run);

// --- Virus scan ------------------------------------------------------------

inline constexpr const char* kMarkerFile = "TEST.DAT";
// The scanner's exit code; only 0 is clean.
int RunVirusScan(Run& run);

// --- Duplicates (DUPEINDEX) -------------------------------------------------

// The content key of an archive whose members have MEMBERHASHES (hex
// SHA-256s, any order): the SHA-256 of the sorted hashes, one a line. The
// same files packed by another archiver, in another format or under other
// names have the same key. "" for no member.
std::string ContentKey(std::vector<std::string> memberHashes);
// In the entered test directory, after unpacking: the content key of the
// members there (the helper's layer files left out) in run.dupes.
void TakeContentKey(Run& run);
// DUPEINDEX, a relative one taken from the start directory.
std::string DupeIndexPath(const Run& run);
// For a clean upload: looks it up in the index and, when it is no
// duplicate, adds it, both in one transaction. Sets Duplicate and
// run.dupes.match. An index that cannot be used is logged and the upload
// is not held to it.
void CheckDuplicate(Run& run);

// --- Housekeeping ----------------------------------------------------------

// Moves the upload into BADDIR. The upload is never lost: when the copy did
// not arrive, it is not deleted. True when it was moved.
bool MoveToBadDir(Run& run);
// Empties the test directory.
void CleanTestDir(Run& run);

// --- An upload that could not be checked, kept for another call -------------

// Beside an upload that went to BADDIR unchecked, a record of it: where the
// BBS left it, its name in BADDIR and which file that is. Written under a
// temporary name and renamed, never through a link. False when none could
// be written.
bool KeepRetryRecord(Run& run);
// For a call whose upload is not where the arguments name it: the upload
// this path's record names, put back from BADDIR to that path (never over
// anything there) so that it is checked again. True when it was put back;
// the record is then gone.
bool PutBackForRetry(Run& run);
// The record of the upload at PATH (an absolute path) in BADDIR.
std::string RetryRecordPath(const Run& run, const std::string& path);

// True when a copy of the upload, run with exit status COPYSTATUS, is in DIR
// under the upload's own name and with its size.
bool UploadCopiedInto(Run& run, int copyStatus, const std::string& dir);
// The same for a copy at the path TARGET.
bool UploadCopiedTo(Run& run, int copyStatus, const std::string& target);

// The name the upload gets in BADDIR when NAME is taken there: N counts from
// 1 and stands before the extension (EVIL.BAT, EVIL~1.BAT, EVIL~2.BAT); a
// name without an extension (or only a leading dot) gets it at the end.
std::string NumberedName(const std::string& name, unsigned n);

// Why a program of the checks (unpacker, scanner) that ended with STATUS
// failed, for the log: the time limit, a program that could not be started,
// or else the last line it wrote on standard error (LASTLINE), or else its
// exit level.
std::string ChildFailure(const Run& run, int status, const std::string& lastLine);

// A path that a child program cannot take for an option: a relative path
// beginning with '-' gets "./" in front.
std::string SafeArgumentPath(const std::string& path);

}  // namespace velmor
