// libnettle's SHA-256 (Debian's nettle, linked from its static library as
// the unpack helper links it): checked and fast, where a home-made one would
// need its own proofs, and with nothing to set up at start, where
// libcrypto's first digest loads its providers (most of a millisecond of
// every run).
#include "host/sha256.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmor {

namespace {

std::string Hex(sha256_ctx* ctx) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(ctx, sizeof digest, digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof digest);
  for (const uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  return Hex(&ctx);
}

std::string Sha256OfFd(int fd) {
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return std::string();
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string();
    sha256_update(&ctx, static_cast<size_t>(got), buffer.data());
  }
  return Hex(&ctx);
}

}  // namespace velmor
