// libcrypto's digest: a checked, fast implementation Debian keeps up to
// date, where a home-made one would need its own proofs.
#include "host/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace velmor {

namespace {

// Feeds a digest and gives its hex text; every call of libcrypto checked.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1; }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Add(const void* data, size_t size) { ok_ = ok_ && EVP_DigestUpdate(ctx_, data, size) == 1; }
  void Fail() { ok_ = false; }
  bool ok() const { return ok_; }

  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_, digest, &length) != 1) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* ctx_;
  bool ok_ = false;
};

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  Digest d;
  d.Add(bytes.data(), bytes.size());
  return d.Hex();
}

std::string Sha256OfFd(int fd) {
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return std::string();
  Digest d;
  std::vector<unsigned char> buffer(1 << 16);
  while (d.ok()) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      d.Fail();
    } else {
      d.Add(buffer.data(), static_cast<size_t>(got));
    }
  }
  return d.Hex();
}

}  // namespace velmor
