#pragma once
// Key exchange with every random input supplied by the caller: ML-KEM-768 from its seeds and X25519
// from a private scalar. A hybrid key share is built from these so that known-answer tests drive the
// same code as a handshake, which draws the seeds from rand::fill.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed::seeded {

inline constexpr size_t ML_KEM_768_KEYGEN_SEED_LEN = 64;  // d || z
inline constexpr size_t ML_KEM_768_ENCAPS_SEED_LEN = 32;  // m
inline constexpr size_t ML_KEM_768_ENCAPSULATION_KEY_LEN = 1184;
inline constexpr size_t ML_KEM_768_DECAPSULATION_KEY_LEN = 2400;
inline constexpr size_t ML_KEM_768_CIPHERTEXT_LEN = 1088;
inline constexpr size_t ML_KEM_SHARED_SECRET_LEN = 32;
inline constexpr size_t X25519_LEN = 32;

struct MlKem768KeyPair {
  std::vector<uint8_t> encapsulation_key;
  SecretBytes decapsulation_key;
};

// FIPS 203 ML-KEM.KeyGen_internal from a 64-byte seed.
[[nodiscard]] base::Result<MlKem768KeyPair, Unspecified> ml_kem_768_generate(std::span<const uint8_t> seed);
// ML-KEM.Encaps_internal: the ciphertext and the shared secret. A key that fails the modulus check is
// refused.
[[nodiscard]] base::Result<std::pair<std::vector<uint8_t>, SecretBytes>, Unspecified> ml_kem_768_encapsulate(
    std::span<const uint8_t> encapsulation_key, std::span<const uint8_t> seed);
// ML-KEM.Decaps: an invalid ciphertext still yields a (pseudo-random) secret; wrong sizes are refused.
[[nodiscard]] base::Result<SecretBytes, Unspecified> ml_kem_768_decapsulate(
    std::span<const uint8_t> decapsulation_key, std::span<const uint8_t> ciphertext);

// The X25519 public value of a 32-byte private scalar.
[[nodiscard]] base::Result<std::array<uint8_t, X25519_LEN>, Unspecified> x25519_public_from_private(
    std::span<const uint8_t> private_key);
// The X25519 shared secret; a peer value that gives the all-zero output (a small-order point) is
// refused, as RFC 7748 section 6.1 allows and TLS requires.
[[nodiscard]] base::Result<SecretBytes, Unspecified> x25519(std::span<const uint8_t> private_key,
                                                            std::span<const uint8_t> peer_public);

}  // namespace klt_lc_typed::seeded
