/*
 * Computes SHA-256 and HMAC-SHA-256 in single calls and returns the 32 bytes by value.
 */
#include "digest.h"

#include <klt_lc/digest.h>
#include <klt_lc/hmac.h>
#include <klt_lc/sha.h>

#include "base/fatal.h"

namespace klt_sigv4::digest {

Digest sha256(std::span<const uint8_t> data) {
  Digest out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

Digest hmac_sha256(std::span<const uint8_t> key, std::string_view data) {
  Digest out{};
  unsigned len = 0;
  // A null result or a length other than 32 is treated as fatal, so no zeroed or partial digest is
  // passed on as a key or signature.
  if (HMAC(EVP_sha256(), key.data(), key.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(),
           out.data(), &len) == nullptr ||
      len != out.size()) {
    base::fatal("HMAC-SHA-256 failed");
  }
  return out;
}

}  // namespace klt_sigv4::digest
