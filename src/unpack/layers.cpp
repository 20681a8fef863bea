// The walk through the layers of a delivered file: every archive, every
// compression and every encoding that libarchive reads, and the BBS formats
// inside anything, opened again and again until only plain bytes are left.
// The virus scanner is never trusted to open a layer itself: what reaches it
// is what the helper opened. Whatever carries the mark of a layer but cannot
// be opened completely is refused.
#include "unpack/layers.h"

#include <archive.h>
#include <archive_entry.h>
#include <lhasa.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "unpack/identify.h"
#include "unpack/limits.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;

// Readers of every compression and every archive format libarchive reads
// by itself, one kind at a time: the data a compression or an encoding
// gives is a layer whole (what follows an archive's end inside it is
// scanned too), and the archive it may be is opened from there.
// Left out: XAR (its reader needs libxml2; a XAR is refused by its magic
// instead), mtree (a listing of files on the disk, no content of its own:
// reading it would open the host's files), the empty format (an empty file
// is plain data), and lzop, lrzip and grzip (libarchive runs an outside
// program for them, outside the tools' fence; refused by their magic).
ArchivePtr FilterReader() {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_raw(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_filter_compress(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_lz4(a.get());
  archive_read_support_filter_lzip(a.get());
  archive_read_support_filter_lzma(a.get());
  archive_read_support_filter_rpm(a.get());
  archive_read_support_filter_uu(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_zstd(a.get());
  return a;
}

ArchivePtr FormatReader() {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_ar(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_cpio(a.get());
  archive_read_support_format_iso9660(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_warc(a.get());
  archive_read_support_format_zip(a.get());
  return a;
}

// How an archive libarchive opened is named in a reason: "a ZIP archive".
std::string FormatKind(archive* a) {
  switch (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_ZIP:
      return "a ZIP archive";
    case ARCHIVE_FORMAT_TAR:
      return "a tar archive";
    case ARCHIVE_FORMAT_CPIO:
      return "a cpio archive";
    case ARCHIVE_FORMAT_ISO9660:
      return "an ISO 9660 image";
    case ARCHIVE_FORMAT_AR:
      return "an ar archive";
    case ARCHIVE_FORMAT_LHA:
      return "an LZH archive";
    case ARCHIVE_FORMAT_CAB:
      return "a CAB archive";
    case ARCHIVE_FORMAT_RAR:
    case ARCHIVE_FORMAT_RAR_V5:
      return "a RAR archive";
    case ARCHIVE_FORMAT_7ZIP:
      return "a 7z archive";
    case ARCHIVE_FORMAT_WARC:
      return "a WARC archive";
    default:
      return "an archive";
  }
}

std::string Error(archive* a) {
  const char* why = archive_error_string(a);
  return why != nullptr && *why != '\0' ? why : "unreadable";
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

std::string LayerBudget::Spend(std::uint64_t bytes) {
  if (bytes > bytesLeft) {
    bytesLeft = 0;
    return "what its layers hold passes " + std::to_string(maxBytes) + " bytes (--max-bytes)";
  }
  bytesLeft -= bytes;
  if (cpuSeconds > 0 && ProcessSeconds() > cpuSeconds) {
    return "opening its layers took more than " + std::to_string(maxSeconds) + " s of processor time (--max-seconds)";
  }
  return "";
}

std::string LayerBudget::Count() {
  if (filesLeft == 0) return "its layers hold more than " + std::to_string(maxFiles) + " files (--max-files)";
  --filesLeft;
  return "";
}

void LayerBudget::StartClock() { cpuSeconds = maxSeconds > 0 ? ProcessSeconds() + static_cast<double>(maxSeconds) : 0; }

LayerBudget::LayerBudget(const Limits& limits, std::uint64_t bytesUsed, std::uint64_t filesUsed)
    : bytesLeft(limits.maxBytes > bytesUsed ? limits.maxBytes - bytesUsed : 0),
      filesLeft(limits.maxFiles > filesUsed ? limits.maxFiles - filesUsed : 0),
      maxBytes(limits.maxBytes),
      maxFiles(limits.maxFiles),
      maxSeconds(limits.maxSeconds) {
  StartClock();
}

std::string ToolFormatOf(std::string_view bytes) {
  const std::string head(bytes.substr(0, 64));
  if (IdentifyZoo(head).empty()) return "zoo";
  if (ToolArchiveKind(head, bytes.size()) == "ARC") return "arc";
  // An ARJ main header at the start, or inside a program (a self-extracting
  // archive); the whole file is searched only for a program.
  const bool program = head.compare(0, 2, "MZ") == 0 || head.compare(0, 4,
                                                                     "\x7f"
                                                                     "ELF") == 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x60 &&
      static_cast<unsigned char>(bytes[1]) == 0xEA) {
    if (IdentifyArj(std::string(bytes.substr(0, 4096))).empty()) return "arj";
  } else if (program && bytes.find("\x60\xEA") != std::string_view::npos) {
    if (IdentifyArj(std::string(bytes)).empty()) return "arj";
  }
  return "";
}

namespace {

std::string Deeper(const std::string& shown, const std::string& kind, const LayerBudget& budget) {
  return "member " + shown + " holds " + kind + " more than " + std::to_string(budget.maxDepth) +
         " layers deep, past the limit";
}

std::string Incomplete(const std::string& shown, const std::string& kind, const std::string& why) {
  return "member " + shown + " holds " + kind + " that cannot be opened completely: " + why;
}

// Reads the entry libarchive is at whole into *content, each chunk taken
// from the budget. The reason when it cannot ("member X: ..."), with
// *broken set when libarchive failed rather than a limit.
std::string ReadEntryWhole(archive* a, const std::string& shown, LayerBudget* budget, std::string* content,
                           bool* broken) {
  *broken = false;
  std::string over = budget->Count();
  if (!over.empty()) return "member " + shown + ": " + over;
  char chunk[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, chunk, sizeof chunk);
    if (n == 0) return "";
    if (n < 0) {
      *broken = true;
      return Error(a);
    }
    over = budget->Spend(static_cast<std::uint64_t>(n));
    if (!over.empty()) return "member " + shown + ": " + over;
    content->append(chunk, static_cast<std::size_t>(n));
  }
}

// Keeps one opened file and walks what it holds in turn.
std::string KeepAndWalk(const std::string& shown, const std::string& content, int depth, LayerBudget* budget,
                        LayerSink* sink) {
  std::string why;
  if (!sink->Keep(shown, content, &why)) return "member " + shown + ": " + why;
  return WalkLayers(content, shown, depth, budget, sink);
}

// The files a tool unpacked from a BBS archive inside the layers, each
// kept and walked in turn.
std::string WalkToolLayer(std::string_view bytes, const std::string& format, const std::string& shown, int depth,
                          LayerBudget* budget, LayerSink* sink) {
  std::string upper = format;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const std::string kind = (format == "arc" ? "an " : "a ") + upper + " archive";
  if (depth >= budget->maxDepth) return Deeper(shown, kind, *budget);
  std::vector<LayerFile> files;
  const std::string refusal = sink->OpenWithTool(format, bytes, budget, &files);
  if (!refusal.empty()) return Incomplete(shown, kind, refusal);
  for (const LayerFile& f : files) {
    std::string over = budget->Count();
    if (over.empty()) over = budget->Spend(f.content.size());
    if (!over.empty()) return "member " + shown + ": " + over;
    const std::string deeper = KeepAndWalk(shown + "/" + f.name, f.content, depth + 1, budget, sink);
    if (!deeper.empty()) return deeper;
  }
  return "";
}

// The outermost compression or encoding of bytes, one layer: libarchive
// would undo every filter it finds in one go, and what lies between two of
// them (data after a compressed stream's end) would never be seen. found
// is false for bytes of no filter.
std::string WalkFilter(std::string_view bytes, const std::string& shown, int depth, LayerBudget* budget,
                       LayerSink* sink, bool* found) {
  *found = false;
  ArchivePtr probe = FilterReader();
  if (archive_read_open_memory(probe.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    // Only a filter that bid and then failed makes the raw reader fail.
    *found = true;
    return Incomplete(shown, "compressed or encoded data", Error(probe.get()));
  }
  const int count = archive_filter_count(probe.get());
  if (count <= 1) return "";
  *found = true;
  const int code = archive_filter_code(probe.get(), count - 2);
  const std::string kind = std::string(archive_filter_name(probe.get(), count - 2)) + " data";
  if (depth >= budget->maxDepth) return Deeper(shown, kind, *budget);
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_raw(a.get());
  // The one filter, named rather than bid for. libarchive cannot start its
  // compress (.Z) filter that way; that one bids alone, and may find more
  // of its own kind inside: a .Z stream runs to the end of its data, so
  // nothing can lie between them, and each counts as a layer.
  int layers = 1;
  const int chosen = code == ARCHIVE_FILTER_COMPRESS ? archive_read_support_filter_compress(a.get())
                                                     : archive_read_append_filter(a.get(), code);
  archive_entry* e = nullptr;
  if (chosen != ARCHIVE_OK || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK ||
      archive_read_next_header(a.get(), &e) < ARCHIVE_WARN) {
    return Incomplete(shown, kind, Error(a.get()));
  }
  layers = std::max(1, archive_filter_count(a.get()) - 1);
  if (depth + layers > budget->maxDepth) return Deeper(shown, kind, *budget);
  const std::string inner = shown + " (" + kind + ")";
  std::string content;
  bool broken = false;
  const std::string failed = ReadEntryWhole(a.get(), inner, budget, &content, &broken);
  if (!failed.empty()) return broken ? Incomplete(shown, kind, failed) : failed;
  return KeepAndWalk(inner, content, depth + layers, budget, sink);
}

// An archive of a format libarchive reads: every member's content is a
// layer. An archive that bid for the bytes and then fails is one that
// cannot be opened. found is false for bytes of no such format.
std::string WalkArchive(std::string_view bytes, const std::string& shown, int depth, LayerBudget* budget,
                        LayerSink* sink, bool* found) {
  ArchivePtr a = FormatReader();
  *found = false;
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return "";
  archive_entry* e = nullptr;
  int r = archive_read_next_header(a.get(), &e);
  if (archive_format(a.get()) == 0) return "";
  *found = true;
  const std::string kind = FormatKind(a.get());
  if (depth >= budget->maxDepth) return Deeper(shown, kind, *budget);
  for (; r != ARCHIVE_EOF; r = archive_read_next_header(a.get(), &e)) {
    if (r < ARCHIVE_WARN) return Incomplete(shown, kind, Error(a.get()));
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) name = archive_entry_pathname_utf8(e);
    const std::string entry = name != nullptr ? name : "?";
    if (archive_entry_is_encrypted(e)) return Incomplete(shown, kind, "member " + entry + " is encrypted");
    // Folders, links and devices hold no bytes; a hard link's bytes are
    // those of the member it names, read there.
    if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) != nullptr) continue;
    const std::string inner = shown + "/" + entry;
    std::string content;
    bool broken = false;
    const std::string failed = ReadEntryWhole(a.get(), inner, budget, &content, &broken);
    if (!failed.empty()) return broken ? Incomplete(shown, kind, "member " + entry + ": " + failed) : failed;
    const std::string deeper = KeepAndWalk(inner, content, depth + 1, budget, sink);
    if (!deeper.empty()) return deeper;
  }
  return "";
}

}  // namespace

std::string WalkLayers(std::string_view bytes, const std::string& shown, int depth, LayerBudget* budget,
                       LayerSink* sink) {
  if (bytes.empty()) return "";
  const std::string head(bytes.substr(0, 64));
  const std::string unread = UnreadArchiveKind(head);
  if (!unread.empty()) {
    return "member " + shown + " is " + KindText(unread) + ", which VELMOR cannot open to scan what it holds";
  }
  const std::string tool = ToolFormatOf(bytes);
  if (!tool.empty()) return WalkToolLayer(bytes, tool, shown, depth, budget, sink);
  bool found = false;
  std::string refusal = WalkFilter(bytes, shown, depth, budget, sink, &found);
  if (found) return refusal;
  return WalkArchive(bytes, shown, depth, budget, sink, &found);
}

namespace {

std::uint64_t Be32(std::string_view b, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The resource fork of MacBinary bytes (header, data fork and resource
// fork, each fork padded to 128 bytes); empty when there is none or the
// header's lengths do not fit the bytes.
std::string_view ResourceFork(std::string_view mac) {
  if (mac.size() < 128) return {};
  const std::uint64_t data = Be32(mac, 83), resource = Be32(mac, 87);
  const std::uint64_t at = 128 + (data + 127) / 128 * 128;
  if (data > mac.size() || at > mac.size() || resource > mac.size() - at) return {};
  return mac.substr(at, resource);
}

}  // namespace

namespace {

// liblhasa's input over the archive's bytes, as the listing reads it.
struct LzhBytes {
  std::string_view bytes;
  std::uint64_t position = 0;
};

int ReadLzhBytes(void* handle, void* buf, size_t size) {
  auto* m = static_cast<LzhBytes*>(handle);
  if (m->position >= m->bytes.size()) return 0;
  const std::size_t got = std::min<std::uint64_t>(size, m->bytes.size() - m->position);
  std::memcpy(buf, m->bytes.data() + m->position, got);
  m->position += got;
  return static_cast<int>(got);
}

int SkipLzhBytes(void* handle, size_t bytes) {
  auto* m = static_cast<LzhBytes*>(handle);
  if (bytes > UINT64_MAX - m->position) return 0;
  m->position += bytes;
  return 1;
}

// One member's packed data, for liblhasa's decoder.
struct PackedData {
  std::string_view data;
  std::size_t position = 0;
};

size_t ReadPacked(void* buf, size_t size, void* handle) {
  auto* p = static_cast<PackedData*>(handle);
  const std::size_t got = std::min(size, p->data.size() - p->position);
  std::memcpy(buf, p->data.data() + p->position, got);
  p->position += got;
  return got;
}

// The member's data as stored, MacBinary header and both forks: liblhasa's
// reader would strip the header and the resource fork, so its decoder is
// run on the packed bytes directly, and the CRC checked.
std::string DecodeWhole(const LHAFileHeader* h, std::string_view packed, LayerBudget* budget, std::string* why) {
  std::string method(h->compress_method, strnlen(h->compress_method, sizeof h->compress_method));
  LHADecoderType* type = lha_decoder_for_name(method.data());
  if (type == nullptr) {
    *why = "unknown method " + method;
    return "";
  }
  PackedData input{packed, 0};
  LHADecoder* decoder = lha_decoder_new(type, ReadPacked, &input, h->length);
  if (decoder == nullptr) {
    *why = "cannot decode method " + method;
    return "";
  }
  std::string content;
  std::uint8_t chunk[65536];
  for (std::size_t n; (n = lha_decoder_read(decoder, chunk, sizeof chunk)) > 0;) {
    *why = budget->Spend(n);
    if (!why->empty()) break;
    content.append(reinterpret_cast<const char*>(chunk), n);
  }
  const bool whole = content.size() == h->length && lha_decoder_get_crc(decoder) == h->crc;
  lha_decoder_free(decoder);
  if (why->empty() && !whole) *why = "it does not decode to its size and CRC";
  return content;
}

}  // namespace

std::string OpenMacBinaryMembers(std::string_view bytes, const Listing& listing, LayerBudget* budget, LayerSink* sink) {
  bool any = false;
  for (const Member& m : listing.members) any = any || (m.kind == Member::Kind::File && !m.exactSize);
  if (!any) return "";
  LzhBytes input{bytes, 0};
  LHAInputStreamType type{ReadLzhBytes, SkipLzhBytes, nullptr};
  std::unique_ptr<LHAInputStream, void (*)(LHAInputStream*)> stream(lha_input_stream_new(&type, &input),
                                                                    lha_input_stream_free);
  std::unique_ptr<LHAReader, void (*)(LHAReader*)> reader(stream != nullptr ? lha_reader_new(stream.get()) : nullptr,
                                                          lha_reader_free);
  if (reader == nullptr) return "its MacBinary members cannot be read";
  while (LHAFileHeader* h = lha_reader_next_file(reader.get())) {
    const std::uint64_t start = input.position;
    const std::string method(h->compress_method, strnlen(h->compress_method, sizeof h->compress_method));
    if (h->os_type != LHA_OS_TYPE_MACOS || method == LHA_COMPRESS_TYPE_DIR || h->symlink_target != nullptr) continue;
    const std::string name =
        std::string(h->path != nullptr ? h->path : "") + (h->filename != nullptr ? h->filename : "");
    if (start > bytes.size() || h->compressed_length > bytes.size() - start) {
      return "member " + name + " is cut short";
    }
    std::string why;
    const std::string content = DecodeWhole(h, bytes.substr(start, h->compressed_length), budget, &why);
    if (!why.empty()) return "member " + name + " cannot be read whole (its resource fork): " + why;
    // The whole, for the scan, and the resource fork alone, a layer of its
    // own: what it holds is opened like any member's content.
    if (!sink->Keep(name + " (MacBinary)", content, &why)) return "member " + name + ": " + why;
    const std::string_view fork = ResourceFork(content);
    if (fork.empty()) continue;
    const std::string shown = name + " (resource fork)";
    if (!sink->Keep(shown, fork, &why)) return "member " + name + ": " + why;
    const std::string refusal = WalkLayers(fork, shown, 0, budget, sink);
    if (!refusal.empty()) return refusal;
  }
  return "";
}

}  // namespace velmor::unpack
