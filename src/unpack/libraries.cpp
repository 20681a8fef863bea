// Listings from the libraries that read a format best: liblhasa (the
// library of the lhasa tool) for LZH, libarchive for ZIP's central directory.
#include <archive.h>
#include <archive_entry.h>
#include <lhasa.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "unpack/identify.h"
#include "unpack/listing.h"
#include "unpack/system.h"
#include "unpack/walks.h"

namespace velmor::unpack {

namespace {

// An input stream for liblhasa over the archive's bytes that knows where
// the reader is. A skip may pass the end, as a seek in a file may; reads
// there find nothing.
struct MemoryStream {
  std::string_view bytes;
  std::uint64_t position = 0;
};

int ReadMemory(void* handle, void* buf, size_t size) {
  auto* m = static_cast<MemoryStream*>(handle);
  if (m->position >= m->bytes.size()) return 0;
  const std::size_t got = std::min<std::uint64_t>(size, m->bytes.size() - m->position);
  std::memcpy(buf, m->bytes.data() + m->position, got);
  m->position += got;
  return static_cast<int>(got);
}

int SkipMemory(void* handle, size_t bytes) {
  auto* m = static_cast<MemoryStream*>(handle);
  if (bytes > UINT64_MAX - m->position) return 0;
  m->position += bytes;
  return 1;
}

bool HasLower(const std::string& s) {
  for (char c : s) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// liblhasa lower-cases the all-capital names of MS-DOS archives; the raw
// header still holds the name as stored.
std::string StoredCase(const LHAFileHeader* h, const std::string& name) {
  if (!HasLower(name) || h->raw_data == nullptr) return name;
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto* raw = reinterpret_cast<const char*>(h->raw_data);
  const std::string header(raw, h->raw_data_len);
  return header.find(upper) != std::string::npos ? upper : name;
}

// A level-2 header may carry the member's true size in a 64-bit extended
// header (0x42) while its 32-bit field, which liblhasa reports, is cut: such
// a member is far past any limit and is refused rather than half listed.
bool HasLargeSize(const LHAFileHeader* h) {
  if (h->header_level != 2 || h->raw_data == nullptr || h->raw_data_len < 26) return false;
  const std::uint8_t* raw = h->raw_data;
  std::size_t at = 24;
  std::size_t size = raw[at] | raw[at + 1] << 8;
  at += 2;
  while (size >= 3 && at + size <= h->raw_data_len) {
    if (raw[at] == 0x42) return true;
    at += size;
    size = raw[at - 2] | raw[at - 1] << 8;
  }
  return false;
}

}  // namespace

Listing ListLzhBytes(std::string_view bytes, std::uint64_t maxMembers) {
  Listing listing;
  MemoryStream counting;
  counting.bytes = bytes;
  LHAInputStreamType type{ReadMemory, SkipMemory, nullptr};
  LHAInputStream* stream = lha_input_stream_new(&type, &counting);
  LHAReader* reader = stream != nullptr ? lha_reader_new(stream) : nullptr;
  std::uint64_t dataEnd = 0;
  bool larcOnly = true;
  while (reader != nullptr) {
    LHAFileHeader* h = lha_reader_next_file(reader);
    if (h == nullptr) break;
    if (listing.members.size() >= maxMembers) {
      listing.refusal = TooManyMembers(maxMembers);
      break;
    }
    const std::uint64_t headerStart = counting.position - h->raw_data_len;
    if (listing.members.empty() && headerStart != 0) {
      listing.refusal = "not a plain LZH archive: it does not start with a member (a self-extracting program?)";
      break;
    }
    dataEnd = counting.position + h->compressed_length;
    const std::string method(h->compress_method, strnlen(h->compress_method, sizeof h->compress_method));
    if (method.compare(0, 3, "-lz") != 0) larcOnly = false;
    Member m;
    const std::string dir = h->path != nullptr ? h->path : "";
    const std::string file = h->filename != nullptr ? StoredCase(h, h->filename) : "";
    m.name = dir + file;
    m.size = h->length;
    m.exactSize = h->os_type != LHA_OS_TYPE_MACOS;
    m.date = h->timestamp;
    if (HasLargeSize(h)) {
      listing.refusal = "member " + m.name + " is larger than 4 GiB";
      break;
    }
    if (h->symlink_target != nullptr) {
      m.kind = Member::Kind::Link;
    } else if (method == LHA_COMPRESS_TYPE_DIR) {
      m.kind = Member::Kind::Directory;
    }
    listing.members.push_back(std::move(m));
  }
  if (reader != nullptr) lha_reader_free(reader);
  if (stream != nullptr) lha_input_stream_free(stream);
  std::string head;
  if (listing.refusal.empty()) head = bytes.substr(0, 22);
  if (listing.refusal.empty() && listing.members.empty()) {
    listing.refusal = "not an LZH archive";
    listing.otherLister = StartsLikeLzh(head);
  }
  if (listing.refusal.empty()) {
    // The end mark: one zero byte where the next header would start.
    // LArc wrote its archives without one.
    std::string after(1, '\1');
    const std::uint64_t size = bytes.size();
    if (dataEnd > size) {
      listing.refusal = "not a complete LZH archive: its last member is cut short";
    } else if (dataEnd == size && larcOnly) {
      // LArc archives end with the last member.
    } else {
      if (dataEnd < size) {
        after[0] = bytes[static_cast<std::size_t>(dataEnd)];
      } else {
        after.clear();
      }
      listing.refusal = CheckEndMark("lzh", after);
      // A header follows that liblhasa does not read (not an end mark, not
      // the file's end): another lister may read the whole archive.
      listing.otherLister = !listing.refusal.empty() && !after.empty() && StartsLikeLzh(head);
    }
  }
  return listing;
}

Listing ListLzh(const std::string& path, std::uint64_t maxMembers) {
  std::string bytes;
  if (!ReadBytes(path, &bytes)) return Listing{{}, "cannot read the archive", false};
  return ListLzhBytes(bytes, maxMembers);
}

Listing ListZipBytes(std::string_view bytes, std::uint64_t maxMembers) {
  Listing listing;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip_seekable(a.get());
  // An empty view may have no address; libarchive wants one.
  const char* data = bytes.empty() ? "" : bytes.data();
  if (archive_read_open_memory(a.get(), data, bytes.size()) != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    listing.refusal = std::string("not a ZIP archive that can be read whole: ") + (why ? why : "unreadable");
    return listing;
  }
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (listing.members.size() >= maxMembers) {
      listing.refusal = TooManyMembers(maxMembers);
      return listing;
    }
    if (r < ARCHIVE_WARN) {
      const char* why = archive_error_string(a.get());
      listing.refusal = std::string("not a ZIP archive that can be read whole: ") + (why ? why : "unreadable");
      return listing;
    }
    Member m;
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) name = archive_entry_pathname_utf8(e);
    m.name = name != nullptr ? name : "?";
    m.size = archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    if (archive_entry_is_encrypted(e)) {
      listing.refusal = "member " + m.name + " is encrypted";
      return listing;
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFREG:
        m.kind = Member::Kind::File;
        break;
      case AE_IFDIR:
        m.kind = Member::Kind::Directory;
        break;
      default:
        m.kind = Member::Kind::Link;
        break;
    }
    listing.members.push_back(std::move(m));
  }
  return listing;
}

Listing ListZip(const std::string& path, std::uint64_t maxMembers) {
  std::string bytes;
  if (!ReadBytes(path, &bytes)) return Listing{{}, "cannot read the archive", false};
  return ListZipBytes(bytes, maxMembers);
}

bool ZipMemberData(std::string_view bytes, const ZipEntry& entry, std::string* data, std::string* why) {
  if (entry.dataOffset > bytes.size() || entry.packed > bytes.size() - entry.dataOffset) {
    *why = "member " + entry.name + " is cut short";
    return false;
  }
  const std::string_view packed = bytes.substr(entry.dataOffset, entry.packed);
  if (entry.method == 0) {
    data->assign(packed);
  } else if (entry.method == 8) {
    // Inflated into room for the declared size and one byte more, so that
    // data that inflates past it is caught rather than cut.
    data->assign(entry.size + 1, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      *why = "cannot inflate member " + entry.name;
      return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    std::size_t inLeft = packed.size(), outDone = 0;
    int status = Z_OK;
    while (status == Z_OK) {
      const auto in = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
      const auto out = static_cast<uInt>(std::min<std::size_t>(data->size() - outDone, 1u << 30));
      z.avail_in = in;
      z.next_out = reinterpret_cast<Bytef*>(data->data() + outDone);
      z.avail_out = out;
      status = inflate(&z, Z_NO_FLUSH);
      inLeft -= in - z.avail_in;
      outDone += out - z.avail_out;
      if (status == Z_OK && in == z.avail_in && out == z.avail_out) status = Z_BUF_ERROR;
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END) {
      *why = "member " + entry.name + " does not inflate whole";
      return false;
    }
    data->resize(outDone);
  } else {
    *why = "member " + entry.name + " is a link or folder that holds data packed by method " +
           std::to_string(entry.method) + ", which cannot be delivered for the scan";
    return false;
  }
  const auto* raw = reinterpret_cast<const unsigned char*>(data->data());
  if (data->size() != entry.size || Crc32(raw, data->size()) != entry.crc) {
    *why = "member " + entry.name + " does not unpack to its size and CRC";
    return false;
  }
  return true;
}

}  // namespace velmor::unpack
