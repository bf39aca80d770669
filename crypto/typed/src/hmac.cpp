// One-shot HMAC.
#include "flat.h"
// flat.h first: see there.
#include <klt_lc/hmac.h>

#include "base/fatal.h"
#include "klt_lc_typed/hmac.h"

namespace klt_lc_typed::hmac {

// Computes an HMAC in one call into a stack buffer with room for the largest digest, treats a
// library failure or an unexpected length as fatal, and wipes the buffer once the Digest is built
// from it.
Digest sign(const DigestAlgorithm& algorithm, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (HMAC(match_digest_type(algorithm.id), key.data(), key.size(), data.data(), data.size(), out, &len) ==
          nullptr ||
      len != algorithm.output_len) {
    base::fatal("HMAC failed");
  }
  Digest d(algorithm, std::span<const uint8_t>(out, len));
  OPENSSL_cleanse(out, sizeof out);
  return d;
}

}  // namespace klt_lc_typed::hmac
