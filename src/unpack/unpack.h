// velmor-unpack-helper: the part of the unpack adapters that a shell does
// badly. It identifies an archive by its own bytes, turns a listing tool's
// member list into limits and an extraction plan, runs the extracting tool
// under size and count limits, and hands what it delivered, cross-checked
// against the listing, flat into the test directory.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::unpack {

struct Limits {
  std::uint64_t maxBytes = 1024ull * 1024 * 1024;
  std::uint64_t maxFiles = 10000;
  // What each tool may use: processor seconds (a spinning tool is stopped
  // well inside VELMOR's TIMELIMIT) and address space (a growing one fails).
  std::uint64_t maxSeconds = 30;
  std::uint64_t maxMemory = 2048ull * 1024 * 1024;
};

// One entry of an archive's own listing.
struct Member {
  enum class Kind { File, Directory, Link, Skipped };
  Kind kind = Kind::File;
  std::uint64_t size = 0;
  std::string name;     // the stored path, "/" between folders
  std::string index;    // the listing tool's index, where it has one
  long generation = 0;  // ZOO keeps older generations of a file: only the newest counts
  // False where the tool delivers the member's data without a wrapper the
  // listed size includes (MacBinary in MacLHA archives): the size is then
  // the member whole or its 128-byte header and data fork in 128-byte
  // blocks (no resource fork).
  bool exactSize = true;
  // The date the archive's header stores (seconds), 0 where the listing has
  // none: it dates the delivered file where the tool misreads it.
  std::int64_t date = 0;
};

// The listing a tool gave, and whether the archive is whole and of its kind.
struct Listing {
  std::vector<Member> members;
  std::string refusal;  // empty when the archive may be unpacked
  // The library's walk stopped at a header it does not read, although the
  // archive starts with a member: another lister may read it whole.
  bool otherLister = false;
};

// Lines of "KIND<TAB>SIZE<TAB>INDEX<TAB>GENERATION<TAB>OFFSET<TAB>PACKED[<TAB>DATE]<TAB>NAME"
// as the adapters make them from a listing tool's output. KIND is f (file),
// m (a MacBinary file: SIZE whole or its data fork), d (directory), l (link), x (skipped: never
// unpacked), e (encrypted), v (a
// part of a multi-volume set). Fills members; sets refusal for e, v or a
// line that does not parse. dataEnd gets the greatest OFFSET + PACKED.
// DATE (seconds, may be empty: the member's stored date) is there when
// dated is set: in the helper's own member lists, not in the listers'.
Listing ParseListing(const std::string& text, std::uint64_t* dataEnd, bool dated = false);

// Marks every generation of a ZOO member but the newest as Skipped; the
// names keep their ";N", as the tool writes them.
void KeepNewestGenerations(Listing* listing);

// The refusal when a member lies behind a link member of the same archive
// ("etc" -> /etc, then "etc/passwd"): a tool could write through the link.
std::string CheckLinks(const Listing& listing);

// Member paths deeper than this many folders are refused: no archive of
// the formats' own systems goes near it, and every walk stays short.
constexpr std::size_t kMaxMemberDepth = 64;

// A member's path with "/" between its parts, "." and empty parts dropped
// ("\\" separates too; a leading root is dropped, as the tools do); empty
// with *refusal set when the name climbs out (a ".." part), starts with a
// drive ("C:"), or lies deeper than kMaxMemberDepth.
std::string NormalName(const std::string& name, std::string* refusal);

// The refusal when a member's name is refused by NormalName, or when two
// members (folders aside) spell one path differently ("./X" and "X").
std::string CheckNames(const Listing& listing);

// The refusal when the listing alone passes a limit (empty when it does not).
std::string CheckLimits(const Listing& listing, const Limits& limits);

// What one delivered file is: its path below the output folder and size.
struct Delivered {
  std::string path;
  std::uint64_t size = 0;
};

// The refusal when the extracting tool did not deliver exactly the files of
// the listing: as many regular files, of the same sizes (for a member whose
// size is not exact, see Member::exactSize).
std::string CrossCheck(const Listing& listing, const std::vector<Delivered>& delivered);

// The flat name of a delivered path: its last part, with ZOO's ";N"
// generation suffix dropped when asked; with backslash, a "\\" separates
// parts too (MS-DOS zippers wrote "DOCS\\README.TXT", which 7z keeps whole).
std::string FlatName(const std::string& path, bool stripGeneration, bool backslash = false);

// A name that is not in use yet: NAME itself, else NAME with "~1", "~2" ...
// before its extension ("README~1.TXT"), so the file stays recognisable.
// inUse tells whether a name is taken.
template <typename InUse>
std::string UniqueName(const std::string& name, InUse inUse) {
  if (!inUse(name)) return name;
  const std::string::size_type dot = name.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0;
  const std::string stem = hasExt ? name.substr(0, dot) : name;
  const std::string ext = hasExt ? name.substr(dot) : "";
  for (unsigned long n = 1;; ++n) {
    std::string candidate = stem + "~" + std::to_string(n) + ext;
    if (!inUse(candidate)) return candidate;
  }
}

// Restores the case of a name that the LZH tool lower-cased: when the
// listing holds NAME in another case (and only once), that one.
std::string RestoreCase(const std::string& name, const std::vector<std::string>& listedNames);

// Format identification: the refusal when the archive's first bytes (and,
// for ZIP and ARJ, its own volume marks) do not make it a whole archive of
// FORMAT. head is the start of the file, tail its last bytes (ZIP's end
// record lies there), size the file size.
std::string IdentifyZip(const std::string& head, const std::string& tail, std::uint64_t size);
std::string IdentifyArj(const std::string& bytes);
std::string IdentifyZoo(const std::string& head);
std::string IdentifyArc(const std::string& head);

// "ARC" or "ZOO" when a file (its first bytes, its size) is an archive of
// one of those formats, which libarchive does not read (their tools open
// them), empty otherwise.
std::string ToolArchiveKind(const std::string& head, std::uint64_t size);

// "XAR" when a file (its first bytes) is an archive of a kind the helper
// does not read (libarchive's reader of it needs libxml2, which the helper
// leaves out); "lzop", "lrzip" or "grzip" for data of a compression
// libarchive unpacks only by starting an outside program, which the helper
// does not. What they hold cannot be opened, so they are refused. Empty
// otherwise.
std::string UnreadArchiveKind(const std::string& head);

// How a kind of ToolArchiveKind or UnreadArchiveKind is named in a
// reason: "an ARC archive", "a XAR archive", "lzop data".
std::string KindText(const std::string& kind);

// --- The layers of a delivered file ---------------------------------------

// How many layers deep the walk opens (an archive in an archive in ...):
// deeper than any archive a person makes, shallow enough that a layered
// bomb is refused at once.
constexpr int kMaxLayerDepth = 8;

// What the layers of one upload may use together: the bytes and files the
// limits leave after its own members, and the processor time of the walk.
struct LayerBudget {
  LayerBudget(const Limits& limits, std::uint64_t bytesUsed, std::uint64_t filesUsed);
  std::uint64_t bytesLeft = 0;
  std::uint64_t filesLeft = 0;
  std::uint64_t maxBytes = 0, maxFiles = 0, maxSeconds = 0;  // the limits, for the reasons
  int maxDepth = kMaxLayerDepth;
  double cpuSeconds = 0;  // the process's processor time at which the walk stops (0: never)
  // Takes bytes decoded (and looks at the clock): the reason when a limit
  // is passed, empty otherwise.
  std::string Spend(std::uint64_t bytes);
  // Takes one file: the reason when --max-files is passed.
  std::string Count();
  void StartClock();
};

// One file a layer held: its name inside the layer and its bytes.
struct LayerFile {
  std::string name;
  std::string content;
};

// Where the walk puts what it opened, and how it opens the BBS formats
// libarchive does not read.
class LayerSink {
 public:
  virtual ~LayerSink() = default;
  // Keeps the bytes of one opened file for the scan (shown: the member
  // path with its layers, "IN.ZIP/P.TXT.lz (lzip data)"). False with *why
  // when it cannot.
  virtual bool Keep(const std::string& shown, std::string_view content, std::string* why) = 0;
  // Unpacks bytes of format ("arj", "zoo", "arc") with its tool, completely
  // and within the budget: the files, or the reason it cannot.
  virtual std::string OpenWithTool(const std::string& format, std::string_view bytes, LayerBudget* budget,
                                   std::vector<LayerFile>* files) = 0;
};

// "arj", "zoo" or "arc" when the bytes are an archive of a BBS format that
// libarchive does not read (an ARJ also inside a program), empty otherwise.
std::string ToolFormatOf(std::string_view bytes);

// Opens every layer of bytes (a delivered file, depth layers below the
// upload's own members): each archive, compression or encoding libarchive
// reads, and each ARJ, ZOO or ARC by its tool, recursively; every file
// opened goes to the sink. Bytes that carry no such mark are plain and end
// the walk. The reason (naming the member, the layer and what failed) when
// a layer cannot be opened completely, lies deeper than the budget's depth
// or passes its limits; empty when everything was opened.
std::string WalkLayers(std::string_view bytes, const std::string& shown, int depth, LayerBudget* budget,
                       LayerSink* sink);

// An LZH archive's MacBinary members (Member::exactSize false) whole, with
// the resource fork the tool leaves out, each to the sink, and the layers
// of each resource fork walked; the reason when one cannot be read whole.
std::string OpenMacBinaryMembers(std::string_view bytes, const Listing& listing, LayerBudget* budget, LayerSink* sink);

// The end marks a format writes after its last member: ARJ an empty header
// (60 EA 00 00), ARC 1A 00, LZH one zero byte. bytesAtEnd are the archive's
// bytes from the end of the last member's data on.
std::string CheckEndMark(const std::string& format, const std::string& bytesAtEnd);

// Whether the file starts with what looks like an LZH member header (its
// method "-lh?-", "-lz?-" or "-pm?-" and a header level up to 3).
bool StartsLikeLzh(const std::string& head);

// Where liblhasa's walk stopped early (walked.otherLister), the listing of
// another lister (lsar) of the whole archive, its data ending at dataEnd,
// bytesAtEnd the archive's bytes from there. It stands only where the walk's
// members are the first of its members (same names and sizes) and the end
// mark follows its last member.
Listing CrossListLzh(const Listing& walked, const Listing& other, const std::string& bytesAtEnd);

std::uint32_t Crc32(const unsigned char* data, std::size_t size);

// Parses "--max-bytes=N", "--max-files=N", "--max-seconds=N" (each
// tool's processor time) or "--max-memory=N" (its address space, bytes)
// into limits; false when the word is none of them or N is no positive
// number.
bool ParseLimitWord(const std::string& word, Limits* limits);

// Below folder: its regular files (links, devices and folders are not
// files), with sizes, and how many entries of any kind it holds. It holds
// two descriptors at most at any depth, never following a link.
struct Walk {
  std::vector<Delivered> files;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  bool ok = true;
};
Walk WalkFolder(const std::string& folder);

// How the tools are kept inside their work folder: Landlock where the
// kernel has it, else bubblewrap where it is installed, else not at all,
// and then no tool runs (VELMOR_TEST_CONFINE=bwrap or =nothing makes a
// test pretend the host lacks Landlock, or both).
enum class ConfineMethod { Landlock, Bubblewrap, None };
ConfineMethod ChooseConfinement();
int LandlockAbi();            // 0 without Landlock
std::string NoConfinement();  // the refusal where there is neither

// What a confined tool may touch, under Landlock and bubblewrap alike: it
// may change writable (a folder; empty: nothing at all) and read readable
// and its own program besides the system's programs, libraries and
// settings (/usr, /lib*, /bin, /sbin, /etc, /proc, /sys, four devices);
// nothing else. It opens no socket (confine.cpp says how).
struct Confinement {
  std::string writable;
  std::vector<std::string> readable;
  std::string program;  // argv[0], found in PATH
};

// In a child before exec: the processor, address-space, file-size and core
// limits of limits; then, for Landlock, the fence itself with the socket
// filter. For bubblewrap the fence is the program run instead
// (BubblewrapWords), the filter handed to it as a file (SocketFilterFile,
// -1 with why when it cannot be made). False, why set, when it cannot be
// done.
bool ApplyLimits(const Limits& limits, std::string* why);
bool ConfineSelf(ConfineMethod method, const Confinement& confinement, std::string* why);
int SocketFilterFile(std::string* why);
// bubblewrap reports on statusFd (where one is given) how the tool ended;
// without that report it never started it, whatever its status says.
std::vector<std::string> BubblewrapWords(const Confinement& confinement, const std::vector<std::string>& argv,
                                         int socketFilter, int statusFd = -1);

// Limits and fences the helper itself, then runs argv in its place (the
// helper's "confine" command, for the scanner and the comment's zip).
// Returns only on failure: 125, the message in *why. Under bubblewrap the
// helper waits for it instead and gives its status, or 125 when bubblewrap
// could not set the fence up (its own failure is no status of the tool's).
int ExecConfined(const std::vector<std::string>& argv, const Confinement& confinement, const Limits& limits,
                 std::string* why);

// Runs argv with its messages in logPath, with no single file larger than
// the byte limit, and stops it the moment outDir holds more bytes or entries
// than the limits allow. The tool starts in workDir when one is given. A
// stop signal the helper receives meanwhile (see CatchStopSignals) is passed
// on to the tool, which is waited for. Returns the tool's status (128 + N
// for a signal, 127 when it cannot start), or -2 when it was stopped at a
// limit (why in *why). Its standard output goes to outputPath where one is
// given (a lister's listing), else to logPath too.
int RunLimited(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
               const Limits& limits, std::string* why, const std::string& workDir = "",
               const std::vector<std::string>& readable = {}, const std::string& outputPath = "");

// RunLimited as the adapters see it: the tool's status, 125 when it was
// stopped at a limit (processor time included) or could not be confined;
// *message says why where there is something to say.
int RunTool(const std::vector<std::string>& argv, const std::string& outDir, const std::string& logPath,
            const Limits& limits, std::string* message, const std::string& workDir = "",
            const std::vector<std::string>& readable = {}, const std::string& outputPath = "");

// From now on SIGTERM, SIGHUP and SIGINT only note that the helper is to
// stop, so that it can remove its work directory first; StopSignal() tells
// which one came (0: none).
void CatchStopSignals();
int StopSignal();

// Makes a private directory "PREFIX" + six random characters; empty on
// failure.
std::string MakeWorkDir(const std::string& prefix);

// Removes a directory and all it holds, never following a link out of it;
// false when something is left. It holds two descriptors at most, however
// deep the tree: it climbs back by "..", checking it comes out where it
// went in.
bool RemoveTree(const std::string& path);

// Reads count bytes of a file from offset (all of it by default); false
// when it cannot be opened.
bool ReadBytes(const std::string& path, std::string* out, std::uint64_t offset = 0, std::uint64_t count = UINT64_MAX);

// The member list as the helper writes it for the adapters (dated lines,
// see ParseListing).
std::string MemberLines(const Listing& listing);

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

// lsar -j's listing (json) as member lines for ParseListing, one per member
// and at most maxLines of them: kind (e encrypted, v part of another volume,
// d, l, x a resource fork, f), size, index, ZOO generation, data offset and
// length, name. Empty with *why set when it is no listing of a whole archive
// of lsar's format formatName ("LZH").
std::string LsarListing(std::string_view json, const std::string& formatName, std::uint64_t maxLines, std::string* why);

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
// files whose date lies in [since, until] were given "now" by the tool
// (their member stores no date) and get the archive's date instead.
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
};
std::string Deliver(const Listing& listing, const std::vector<Delivered>& delivered, const DeliverOptions& options);

// A description's name (FILE_ID.DIZ, DESC.SDI; any case), which velmor
// takes from TESTDIR as the archive's own description.
bool IsDescriptionName(const std::string& name);
// Whether the delivered file at PATH (below the output folder) came from
// the archive's root, so that it may keep a description's name; one from a
// sub-folder is delivered numbered (FILE_ID~1.DIZ) by Deliver.
bool KeepsDescriptionName(const std::string& path, const Listing& listing, const DeliverOptions& options);

// The names of the files the layer walk leaves in the test directory
// beside the upload's own members (the upload whole, what its layers
// held) start with this; velmor leaves them out of the content date scan,
// and no member is delivered under such a name.
inline constexpr const char* kLayerPrefix = "~velmor-layer.";

// Delivers what the tool left in options.fromDir, cross-checked with the
// listing; files it dated from options.since on get the archive's date.
// Beside them go, for the scan, a copy of the archive whole and every
// layer its members hold (WalkLayers), within limits. Returns the refusal,
// empty on success; nothing is delivered then.
std::string DeliverUnpacked(const Listing& listing, const std::string& archive, DeliverOptions options,
                            const Limits& limits);

// The LZH listing through liblhasa, with the completeness check: the first
// header at the start of the file, every member whole, the end marker after
// the last (LArc's own archives may end without one). The walk stops,
// refused, as soon as it passes maxMembers.
Listing ListLzhBytes(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);
Listing ListLzh(const std::string& path, std::uint64_t maxMembers = UINT64_MAX);

// The ZIP listing through libarchive, from the central directory.
Listing ListZipBytes(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);
Listing ListZip(const std::string& path, std::uint64_t maxMembers = UINT64_MAX);

// The refusal of a listing walk that passed maxMembers (--max-files).
std::string TooManyMembers(std::uint64_t maxMembers);

// One entry of a ZIP's central directory, with where its bytes lie (offsets
// corrected for data in front of the archive).
struct ZipEntry {
  std::string name;  // as stored
  std::uint64_t madeBy = 0, flags = 0, method = 0, crc = 0, externalAttributes = 0;
  std::uint64_t packed = 0, size = 0;
  std::uint64_t dosTime = 0, dosDate = 0;  // the stored date, MS-DOS style, local time
  std::int64_t unixTime = -1;              // the extended timestamp's (UTC), where there is one
  std::uint64_t localOffset = 0;           // its local header
  std::uint64_t dataOffset = 0;            // its packed data
};
struct ZipWalk {
  std::vector<ZipEntry> entries;  // in central directory order
  std::uint64_t firstMember = 0;  // where the first local header is (the central directory for none)
  std::string refusal;            // empty when the archive is covered
};

// The byte-coverage walk of a whole ZIP file (the fuzzable reader of ZIP
// bytes): the end record, and a Zip64 one, are found and read (transfer
// padding after it allowed), the central directory read, and every local
// header walked. It refuses an archive where bytes from the first member to
// the central directory belong to no listed entry (local header, name,
// extra, data, data descriptor), where entries overlap, where a local
// header disagrees with the directory on method or size, or where anything
// but padding follows the end record. What lies before firstMember is the
// caller's to judge.
ZipWalk WalkZip(std::string_view bytes);

// The helper's own ARJ listing (a fuzzable reader of ARJ bytes): the main
// header (at the start or inside a self-extracting program), then every
// member header and extended header with its CRC, each member's data inside
// the file, the end header. UNIX link members (type 6, no data) are listed
// as links; encrypted members, volume parts and members of other special
// kinds are refused. The walk stops, refused, as soon as it passes
// maxMembers.
Listing WalkArj(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// The helper's own ARC listing (a fuzzable reader of ARC bytes), for ARC
// archives no lister has read, such as those inside other archives: the
// header chain from the first byte to the end mark (1A 00; what follows it
// is inert), each member's data inside the file. Headers of methods past
// the classic and PAK ones (ARC 6's records and sub-folders, Spark's) are
// refused, as are names empty or with control characters. The walk stops,
// refused, as soon as it passes maxMembers.
Listing WalkArc(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// The helper's own ZOO listing (a fuzzable reader of ZOO bytes), likewise:
// the archive header, then the chain of directory entries up to the one
// whose next is 0, every entry and each member's data inside the file and
// the chain running forward only. A member's name is its folder and long
// name where it has them; deleted members are listed as Skipped, and a
// generation number is kept where the entry's version flag is on (see
// KeepNewestGenerations). Unknown entry types and packing methods are
// refused; so is passing maxMembers.
Listing WalkZoo(std::string_view bytes, std::uint64_t maxMembers = UINT64_MAX);

// A ZIP member's data as an unzipper on a system without links writes it
// (stored or deflated; CRC and size checked), for members the tools make
// links, devices or folders of. False with *why for other methods.
bool ZipMemberData(std::string_view bytes, const ZipEntry& entry, std::string* data, std::string* why);

}  // namespace velmor::unpack
