#pragma once
// HKDF (RFC 5869) as the TLS 1.3 key schedule uses it: a pseudo-random key, already extracted or
// extracted on demand, expanded into output of a requested length.

#include <array>
#include <cstdint>
#include <span>
#include <variant>

#include "base/result.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed::hkdf {

inline constexpr size_t MAX_SALT_LEN = MAX_OUTPUT_LEN;

class Okm;

class Prk {
 public:
  // A key that is already the output of HKDF-Extract.
  static Prk new_less_safe(const DigestAlgorithm& digest, std::span<const uint8_t> prk);
  // Extract(salt, secret), run when the key is expanded. A salt longer than a digest output is
  // refused.
  [[nodiscard]] static base::Result<Prk, Unspecified> deferred_extract(const DigestAlgorithm& digest,
                                                                       std::span<const uint8_t> salt,
                                                                       std::span<const uint8_t> secret);
  const DigestAlgorithm& digest() const;
  // A request for `len` bytes of HKDF-Expand output with the joined info pieces.
  Okm expand(std::span<const std::span<const uint8_t>> info, size_t len) const;

  struct Extracted {
    const DigestAlgorithm* digest;
    SecretBytes prk;
  };
  struct DeferredExtract {
    const DigestAlgorithm* digest;
    SecretBytes secret;
    std::array<uint8_t, MAX_SALT_LEN> salt;
    size_t salt_len;
    DeferredExtract(const DigestAlgorithm* d, SecretBytes s)
        : digest(d), secret(std::move(s)), salt{}, salt_len(0) {}
    DeferredExtract(DeferredExtract&&) noexcept = default;
    DeferredExtract& operator=(DeferredExtract&&) noexcept = default;
    ~DeferredExtract();
  };
  const std::variant<Extracted, DeferredExtract>& form() const { return v_; }

 private:
  explicit Prk(std::variant<Extracted, DeferredExtract> v) : v_(std::move(v)) {}
  std::variant<Extracted, DeferredExtract> v_;
};

class Okm {
 public:
  Okm(Okm&& o) noexcept;
  Okm& operator=(Okm&&) = delete;
  Okm(const Okm&) = delete;
  Okm& operator=(const Okm&) = delete;
  ~Okm();
  size_t len() const { return len_; }
  // Writes the output; `out` must be exactly the requested length. The joined info is wiped and
  // released whatever the outcome, so an Okm is used up by filling it.
  [[nodiscard]] base::Result<void, Unspecified> fill(std::span<uint8_t> out) &&;

 private:
  friend class Prk;
  // Key-schedule labels fit inline; longer info goes to the heap.
  static constexpr size_t INLINE_INFO_LEN = 128;
  Okm(const Prk& prk, std::span<const std::span<const uint8_t>> info, size_t len);
  std::span<const uint8_t> info() const;
  void wipe_info() noexcept;
  const Prk* prk_;
  std::array<uint8_t, INLINE_INFO_LEN> inline_info_;
  size_t info_len_;
  SecretBytes heap_info_;
  size_t len_;
};

}  // namespace klt_lc_typed::hkdf
