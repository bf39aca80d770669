#pragma once
// Ephemeral key agreement: X25519 and ECDH on P-256, P-384 and P-521.

#include <array>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed::agreement {

enum class AlgorithmId : uint8_t { EcdhP256 = 0, EcdhP384 = 1, EcdhP521 = 2, X25519 = 3 };

struct Algorithm {
  AlgorithmId id;
};
inline constexpr Algorithm ECDH_P256{AlgorithmId::EcdhP256};
inline constexpr Algorithm ECDH_P384{AlgorithmId::EcdhP384};
inline constexpr Algorithm ECDH_P521{AlgorithmId::EcdhP521};
inline constexpr Algorithm X25519{AlgorithmId::X25519};

// The largest encoded public key: an uncompressed P-521 point, 1 + 2 x 66 bytes.
inline constexpr size_t MAX_PUBLIC_KEY_LEN = 133;

// Our public key as sent to the peer: 32 raw bytes for X25519, the uncompressed SEC1 point for ECDH.
class AgreementPublicKey {
 public:
  AgreementPublicKey(AlgorithmId id, PKeyPtr key, size_t len,
                     const std::array<uint8_t, MAX_PUBLIC_KEY_LEN>& bytes)
      : id_(id), key_(std::move(key)), len_(len), bytes_(bytes) {}
  AlgorithmId algorithm() const { return id_; }
  std::span<const uint8_t> as_bytes() const { return {bytes_.data(), len_}; }
  const PKeyPtr& key() const { return key_; }

 private:
  AlgorithmId id_;
  PKeyPtr key_;
  size_t len_;
  std::array<uint8_t, MAX_PUBLIC_KEY_LEN> bytes_;
};

// A validated peer key.
class ParsedPublicKey {
 public:
  [[nodiscard]] static base::Result<ParsedPublicKey, KeyRejected> parse(const Algorithm& algorithm,
                                                                        std::span<const uint8_t> bytes);
  AlgorithmId algorithm() const { return id_; }
  const PKeyPtr& key() const { return key_; }

 private:
  ParsedPublicKey(AlgorithmId id, PKeyPtr key) : id_(id), key_(std::move(key)) {}
  AlgorithmId id_;
  PKeyPtr key_;
};

class PrivateKey {
 public:
  [[nodiscard]] static base::Result<PrivateKey, Unspecified> generate(const Algorithm& algorithm);
  // Wraps a key of the algorithm's type (tests and the server side of a handshake).
  PrivateKey(AlgorithmId id, PKeyPtr key) : id_(id), key_(std::move(key)) {}
  AlgorithmId algorithm() const { return id_; }
  const PKeyPtr& key() const { return key_; }
  [[nodiscard]] base::Result<AgreementPublicKey, Unspecified> compute_public_key() const;
  // The shared secret; the peer must be of the same algorithm.
  [[nodiscard]] base::Result<SecretBytes, Unspecified> agree(const ParsedPublicKey& peer) const;

 private:
  AlgorithmId id_;
  PKeyPtr key_;
};

}  // namespace klt_lc_typed::agreement
