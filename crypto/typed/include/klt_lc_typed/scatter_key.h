#pragma once
// An AEAD key that seals from one buffer straight into another, with a short tail sealed after the
// input (a TLS 1.3 record's inner content type), and opens in place. A record is then written once,
// where it goes, and read where it came in.

#include <cstdint>
#include <span>

#include "base/result.h"
#include "klt_lc_typed/aead.h"
#include "klt_lc_typed/error.h"

namespace klt_lc_typed {

class ScatterKey {
 public:
  [[nodiscard]] static base::Result<ScatterKey, Unspecified> create(const AeadAlgorithm& algorithm,
                                                                    std::span<const uint8_t> key);
  const AeadAlgorithm& algorithm() const { return *algorithm_; }

  // Encrypts `in` into `out` (as long as `in`), then `extra_in` followed by the tag into `out_tail`
  // (extra_in.size() + TAG_LEN bytes). The outputs may not overlap the inputs or each other.
  [[nodiscard]] base::Result<void, Unspecified> seal_scatter(Nonce nonce, std::span<const uint8_t> aad,
                                                             std::span<const uint8_t> in,
                                                             std::span<const uint8_t> extra_in,
                                                             std::span<uint8_t> out,
                                                             std::span<uint8_t> out_tail) const;
  // Checks and decrypts `in_out` (ciphertext then tag) in place; gives the plaintext at its front.
  // On failure the buffer holds no plaintext.
  [[nodiscard]] base::Result<std::span<uint8_t>, Unspecified> open_within(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;

 private:
  ScatterKey(const AeadAlgorithm& algorithm, AeadCtx ctx) : algorithm_(&algorithm), ctx_(std::move(ctx)) {}
  const AeadAlgorithm* algorithm_;
  AeadCtx ctx_;
};

}  // namespace klt_lc_typed
