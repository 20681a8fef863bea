// An unpack session, the adapters it serves, and the delivery into the test
// directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/limits.h"
#include "unpack/listing.h"

namespace velmor::unpack {

// Identifies archive as format (zip, lzh, arj, zoo, arc) and lists it: ZIP
// and LZH itself, the others from lsar's listing in the file lsar (without
// one, ARJ, ZOO and ARC are only identified; for ARJ and ARC, lsar "-" has
// the helper list it itself, see WalkArj and WalkArc). Checks that it is whole and
// within the limits. Status 0 with *listing filled; 1 refused, 2 wrong use
// (why in *message); 3, without a message, for an LZH that liblhasa stops
// reading early although it starts with a member: with lsar's listing, that
// one is checked against liblhasa's and the end mark, and stands instead.
int PlanArchive(const std::string& format, const std::string& archive, const std::string& lsar, const Limits& limits,
                Listing* listing, std::string* message);
// The same for the archive's bytes (the file PlanArchive maps).
int PlanBytes(const std::string& format, std::string_view bytes, const std::string& lsar, const Limits& limits,
              Listing* listing, std::string* message);

// An unpack session, the whole of an adapter's work in one process:
//   unpack FORMAT SUFFIX [--zip|--lzh|--zoo] TOOLLINE... -- WORD... ARCHIVE
// TOOLLINE is [--cd] [--no-links|--links] [--warn-ok] [--each|--lister|--listed] PROGRAM ARG... ";". The tools are
// tried in turn until one succeeds ("@ARCHIVE@" and "@OUT@" in their words stand for
// the archive, through a link with a plain name ending in SUFFIX, and the
// folder to unpack into); --cd starts the tool in that folder, --no-links
// skips the line for an archive that holds links, --links for one that
// holds none, --warn-ok takes the
// tool's status 1 (a warning) for success, the cross-check deciding whether
// everything arrived. An --each line is the only one used where two members
// (ZOO generations dropped) share a path, and never otherwise: it runs once
// per member, "@INDEX@" standing for the member's index and "@OUT@" for a
// folder of that name inside the one to unpack into. WORD is -q, -v, e or a
// limit, as the adapters take them. Status 0 when the archive was unpacked
// completely into the working directory, 1 when it was not, 2 on wrong
// use, 128+N when stopped by signal N. An LZH archive that liblhasa stops
// reading early is listed by the --lister line instead (its JSON on
// standard output, see LsarListing), checked against liblhasa's members and
// the end mark, and unpacked by the --listed line; neither runs otherwise. ZIP and LZH are listed through their
// libraries, the formats of a single tool by the helper's own header walk; where such a tool fails, the message names
// it ("nomarch ended with status 1").
int UnpackSession(const std::string& name, const std::vector<std::string>& args);

// The installed adapters (velmor-unzip, velmor-unarj, velmor-unlzh,
// velmor-unzoo, velmor-unarc) are the helper under their names: the
// adapter's whole work for the words VELMOR gives it, its status. Null when
// name is no adapter's.
struct Adapter {
  const char* name;
  // The Debian tools it drives, "PROGRAM:PACKAGE", for --check.
  std::vector<std::string> tools;
  // Variables of the caller's environment that would slip options in.
  std::vector<std::string> unset;
  // The unpack session's words before "--".
  std::vector<std::string> words;
};
const Adapter* FindAdapter(const std::string& name);
int RunAdapter(const Adapter& adapter, const std::vector<std::string>& args);

// Moves every delivered file flat into toDir under a name of its own;
// files whose date lies in [since, until] (a second's slack either way)
// were given "now" by the tool (their member stores no date) and get the
// archive's date instead.
// Returns the refusal, empty on success.
struct DeliverOptions {
  std::string fromDir;
  std::string toDir;
  time_t since = 0;
  time_t until = 0;
  time_t archiveDate = 0;
  bool stripGeneration = false;
  bool restoreCase = false;
  bool backslashSeparates = false;
  // An LZH archive: its MacBinary members' whole data (the resource fork
  // the tool leaves out) is opened for the scan too.
  bool macBinary = false;
  // A private folder the layers may wait in (made below it); empty: one
  // of their own in toDir.
  std::string workDir;
};
std::string Deliver(const Listing& listing, const std::vector<Delivered>& delivered, const DeliverOptions& options);

// A description's name (FILE_ID.DIZ, DESC.SDI; any case), which velmor
// takes from TESTDIR as the archive's own description.
bool IsDescriptionName(const std::string& name);
// Whether the delivered file at PATH (below the output folder) came from
// the archive's root, so that it may keep a description's name; one from a
// sub-folder is delivered numbered (FILE_ID~1.DIZ) by Deliver.
bool KeepsDescriptionName(const std::string& path, const Listing& listing, const DeliverOptions& options);

// Delivers what the tool left in options.fromDir, cross-checked with the
// listing; files it dated from options.since on get the archive's date.
// Beside them go, for the scan, a copy of the archive whole and every
// layer its members hold (WalkLayers), within limits. Returns the refusal,
// empty on success; nothing is delivered then.
std::string DeliverUnpacked(const Listing& listing, const std::string& archive, DeliverOptions options,
                            const Limits& limits);

}  // namespace velmor::unpack
