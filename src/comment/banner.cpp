// The banner: read bounded, cleaned into what zip reads as the comment.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "comment/comment.h"

namespace velmor::comment {

std::string ZipInput(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  std::string text;
  text.reserve(raw.size() + 1);
  for (const char c : raw) {
    if (c != '\r') text += c;
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

BannerRead ReadBanner(int fd, std::size_t most, std::string* raw, int* error) {
  raw->clear();
  // One byte more than allowed tells a banner of exactly most bytes from a
  // longer one.
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    const std::size_t room = most + 1 - raw->size();
    const ssize_t n = read(fd, chunk.data(), std::min(chunk.size(), room));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return BannerRead::Failed;
    }
    if (n == 0) return BannerRead::Ok;
    const std::string_view got(chunk.data(), static_cast<std::size_t>(n));
    const std::size_t nul = got.find('\0');
    raw->append(got.substr(0, nul));
    if (nul != std::string_view::npos) return BannerRead::Ok;
    if (raw->size() > most) return BannerRead::TooLong;
  }
}

}  // namespace velmor::comment
