/*
 * Works out the comment text zip would store for a banner, proves that the archive's end has the
 * simple layout, and builds a new file from the old bytes plus the new comment. Every check comes
 * before the first write, so NotPlain means that nothing was created. The held file is only read;
 * its name passes to the finished copy in ReplaceHeld, which checks again that the path still
 * names it.
 */
#include "comment/comment_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "comment/held_zip.h"
#include "posix/io.h"

namespace velmor::comment {
namespace {

// The casts through unsigned char keep bytes from 0x80 up from being sign-extended. The caller
// makes sure that at + 1 lies inside b.
std::uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

constexpr std::string_view kEndSignature("PK\x05\x06", 4);

}  // namespace

// Line ends only separate: "a\n\nb\n" gives "a\r\n\r\nb" with none at the end. Empty input, or a
// first line of ".", gives an empty comment and true.
bool CommentZipStores(std::string_view input, std::string* comment) {
  comment->clear();
  bool first = true;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line == ".") break;
    if (line.size() >= 256 || (first && line.empty())) return false;
    if (!first) comment->append("\r\n");
    comment->append(line);
    if (comment->size() > kMostInPlace) return false;
    first = false;
  }
  return true;
}

bool FindPlainEndRecord(std::string_view tail, std::uint64_t size, std::uint64_t* offset) {
  if (tail.size() < 22 || tail.size() > size) return false;
  const size_t at = tail.rfind(kEndSignature);
  // A second signature could be a record hidden in a comment or in data:
  // which one a reader takes is not certain.
  if (at == std::string_view::npos || tail.find(kEndSignature) != at || at + 22 > tail.size()) return false;
  // From tail position to file offset: size 100000, a tail of 65557 and at 65535 give 34443 +
  // 65535 = 99978.
  const std::uint64_t record = size - tail.size() + at;
  const std::uint32_t disk = Le16(tail, at + 4), cdDisk = Le16(tail, at + 6);
  const std::uint32_t here = Le16(tail, at + 8), total = Le16(tail, at + 10);
  const std::uint32_t cdSize = Le32(tail, at + 12), cdOffset = Le32(tail, at + 16);
  const std::uint32_t commentLength = Le16(tail, at + 20);
  if (record + 22 + commentLength != size) return false;
  if (disk != 0 || cdDisk != 0 || here != total || total == 0xFFFF) return false;
  if (cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) return false;
  // Bytes put before the archive without adjusted offsets, or a record between directory and end
  // record, fail here. The sum is 64-bit so that it cannot wrap.
  if (static_cast<std::uint64_t>(cdOffset) + cdSize != record) return false;
  *offset = record;
  return true;
}

InPlace SetCommentInPlace(const HeldZip& held, const std::string& comment, std::string* error) {
  if (comment.size() > 0xFFFF) return InPlace::NotPlain;
  const std::string& path = held.path;
  if (held.st.st_size < 22) return InPlace::NotPlain;
  const auto size = static_cast<std::uint64_t>(held.st.st_size);
  const std::uint64_t window = std::min(size, kEndWindow);
  std::string tail(static_cast<size_t>(window), '\0');
  std::uint64_t record = 0;
  if (!ReadAt(held.fd, tail.data(), tail.size(), static_cast<off_t>(size - window)) ||
      !FindPlainEndRecord(tail, size, &record)) {
    return InPlace::NotPlain;
  }
  const std::string folder = MakePrivateFolder(held);
  if (folder.empty()) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return InPlace::Failed;
  }
  const std::string temp = folder + "/comment.zip";
  const int out = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    RemovePrivateFolder(folder);
    return InPlace::Failed;
  }
  // Low byte first, as the format stores it: 300 bytes become 2C 01.
  const char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  // The first record + 20 bytes stop just before the length field, so the old length and comment
  // are dropped. The three writes follow one another at out's file position.
  bool ok =
      CopyStart(held.fd, out, record + 20) && WriteAll(out, std::string_view(length, 2)) && WriteAll(out, comment);
  // Taken at once, since the calls below may change errno.
  int saved = ok ? 0 : errno;
  Replace replaced = Replace::Failed;
  if (ok) replaced = ReplaceHeld(held, out, temp, &saved);
  if (close(out) != 0 && replaced == Replace::Failed && saved == 0) saved = errno;
  // After a rename the folder is already empty; otherwise the unfinished copy goes with it.
  RemovePrivateFolder(folder);
  if (replaced == Replace::Changed) {
    *error = path + " changed while it was commented: left as it is";
    return InPlace::Changed;
  }
  if (replaced != Replace::Done) {
    *error = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : EIO);
    return InPlace::Failed;
  }
  return InPlace::Done;
}

}  // namespace velmor::comment
