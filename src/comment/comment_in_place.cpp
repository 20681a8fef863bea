/*
 * Replaces the comment at the end of a ZIP file by building a new file beside it and renaming that
 * over the old one. CommentZipStores first works out the comment bytes from the banner text, and
 * SetCommentInPlace then reads the file's last bytes, lets FindPlainEndRecord locate the end
 * record and copies all before the comment length unchanged. Whatever the checks do not recognise
 * is turned down before anything is written, so the caller can still hand it to zip.
 */
#include "comment/comment_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace velmor::comment {
namespace {

// Low byte first: 34 12 (hex) reads as 0x1234. The casts keep bytes above 127 from being
// sign-extended. The caller must make sure that both bytes lie inside b.
std::uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t Le32(std::string_view b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

constexpr std::string_view kEndSignature("PK\x05\x06", 4);

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly size bytes or fails; the end of the file before that counts as failure. pread
// leaves the descriptor's own offset alone.
bool ReadAt(int fd, char* data, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Copies the first SIZE bytes of IN to OUT, the kernel doing it where it can.
bool CopyStart(int in, int out, std::uint64_t size) {
  // The kernel advances this offset with each copy, while out moves its own file position. Both
  // therefore agree when the loop below has to take over halfway.
  off_t from = 0;
  while (static_cast<std::uint64_t>(from) < size) {
    const ssize_t n = copy_file_range(in, &from, out, nullptr, size - static_cast<std::uint64_t>(from), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    if (n == 0) return false;  // the file shrank
    // Not on this file system: read and write.
    std::vector<char> buffer(1 << 16);
    while (static_cast<std::uint64_t>(from) < size) {
      const size_t chunk =
          static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(from)));
      if (!ReadAt(in, buffer.data(), chunk, from) || !WriteAll(out, buffer.data(), chunk)) return false;
      from += static_cast<off_t>(chunk);
    }
  }
  return true;
}

}  // namespace

// "Hi\nthere\n.\nrest" gives "Hi", CR LF, "there". A line feed at the very end adds nothing, but
// an empty line after the first one is kept. Empty input gives an empty comment and true; after
// false, the comment may hold a part of the text.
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
  // TAIL starts at size - tail.size() in the file. With a size of 100000, a tail of 65557 bytes
  // and the signature at 65535 in it, the record is at 99978, and its 22 bytes end the file when
  // the comment is empty.
  const std::uint64_t record = size - tail.size() + at;
  const std::uint32_t disk = Le16(tail, at + 4), cdDisk = Le16(tail, at + 6);
  const std::uint32_t here = Le16(tail, at + 8), total = Le16(tail, at + 10);
  const std::uint32_t cdSize = Le32(tail, at + 12), cdOffset = Le32(tail, at + 16);
  const std::uint32_t commentLength = Le16(tail, at + 20);
  if (record + 22 + commentLength != size) return false;
  if (disk != 0 || cdDisk != 0 || here != total || total == 0xFFFF) return false;
  if (cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) return false;
  // Added in 64 bits so that the sum cannot wrap. Data put in front of the archive without
  // adjusting its offsets, or anything between directory and record, makes the two sides differ.
  if (static_cast<std::uint64_t>(cdOffset) + cdSize != record) return false;
  *offset = record;
  return true;
}

InPlace SetCommentInPlace(const std::string& path, const std::string& comment, std::string* error) {
  // The record's length field has two bytes.
  if (comment.size() > 0xFFFF) return InPlace::NotPlain;
  // A symbolic link is refused because the rename would replace the link and not the file behind
  // it. O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
  // check for a regular file then turns away.
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (in < 0) return InPlace::NotPlain;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 22) {
    close(in);
    return InPlace::NotPlain;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t window = std::min(size, kEndWindow);
  std::string tail(static_cast<size_t>(window), '\0');
  std::uint64_t record = 0;
  if (!ReadAt(in, tail.data(), tail.size(), static_cast<off_t>(size - window)) ||
      !FindPlainEndRecord(tail, size, &record)) {
    close(in);
    return InPlace::NotPlain;
  }
  const size_t slash = path.rfind('/');
  // The new file has to be in the same folder, since rename does not work across file systems:
  // "up/a.zip" gives "up/.zip-comment.XXXXXX".
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".zip-comment.XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    close(in);
    return InPlace::Failed;
  }
  // Low byte first, as in the rest of the record: a length of 300 is stored as 2C 01 (hex).
  const char length[2] = {static_cast<char>(comment.size() & 0xFF), static_cast<char>(comment.size() >> 8)};
  bool ok =
      CopyStart(in, out, record + 20) && WriteAll(out, length, 2) && WriteAll(out, comment.data(), comment.size());
  // Taken before close, which could overwrite it.
  int saved = ok ? 0 : errno;
  close(in);
  if (ok) {
    // Root keeps the upload's owner; anyone else makes it their own, as zip
    // does, so a failure here is no fault.
    const bool owned = fchown(out, st.st_uid, st.st_gid) == 0;
    static_cast<void>(owned);
    // The mode comes after the owner, because changing the owner can clear the set-user-ID and
    // set-group-ID bits. Without this step the file would keep the private mode mkostemp gave it.
    ok = fchmod(out, st.st_mode & 07777) == 0;
    if (!ok) saved = errno;
  }
  // A delayed write error may show only here, so the file is closed before it may take the old
  // one's place.
  if (close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    *error = "cannot write " + path + ": " + std::strerror(saved != 0 ? saved : EIO);
    return InPlace::Failed;
  }
  return InPlace::Done;
}

}  // namespace velmor::comment
