#pragma once
// ML-KEM key encapsulation (FIPS 203).

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed::kem {

enum class KemId : uint8_t { ML_KEM_512 = 0, ML_KEM_768 = 1, ML_KEM_1024 = 2 };

struct Algorithm {
  size_t decapsulate_key_size;
  size_t encapsulate_key_size;
  size_t ciphertext_size;
  size_t shared_secret_size;
  KemId id;
  // The parameter set's NID: 988 plus the id.
  constexpr int nid() const { return 988 + static_cast<int>(id); }
};
inline constexpr Algorithm ML_KEM_768{2400, 1184, 1088, 32, KemId::ML_KEM_768};

// Ciphertext bytes, owned (wiped on release) or borrowed from the caller.
class Ciphertext {
 public:
  explicit Ciphertext(SecretBytes owned) : v_(std::move(owned)) {}
  explicit Ciphertext(std::span<const uint8_t> borrowed) : v_(borrowed) {}
  std::span<const uint8_t> as_bytes() const;
  bool owned() const { return std::holds_alternative<SecretBytes>(v_); }

 private:
  std::variant<SecretBytes, std::span<const uint8_t>> v_;
};

class EncapsulationKey {
 public:
  // A peer's raw encapsulation key.
  [[nodiscard]] static base::Result<EncapsulationKey, Unspecified> from_bytes(const Algorithm& algorithm,
                                                                              std::span<const uint8_t> bytes);
  const Algorithm& algorithm() const { return *algorithm_; }
  const PKeyPtr& key() const { return key_; }
  [[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> key_bytes() const;
  // A fresh ciphertext and the shared secret it carries.
  [[nodiscard]] base::Result<std::pair<Ciphertext, SecretBytes>, Unspecified> encapsulate() const;

 private:
  friend class DecapsulationKey;
  EncapsulationKey(const Algorithm& algorithm, PKeyPtr key) : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  PKeyPtr key_;
};

class DecapsulationKey {
 public:
  [[nodiscard]] static base::Result<DecapsulationKey, Unspecified> generate(const Algorithm& algorithm);
  const Algorithm& algorithm() const { return *algorithm_; }
  const PKeyPtr& key() const { return key_; }
  // The public half, holding its own reference to the key.
  EncapsulationKey encapsulation_key() const;
  // An owned ciphertext is wiped and released whether or not decapsulation succeeds. An invalid
  // ciphertext still yields a (pseudo-random) secret.
  [[nodiscard]] base::Result<SecretBytes, Unspecified> decapsulate(Ciphertext ciphertext) const;

 private:
  DecapsulationKey(const Algorithm& algorithm, PKeyPtr key) : algorithm_(&algorithm), key_(std::move(key)) {}
  const Algorithm* algorithm_;
  PKeyPtr key_;
};

}  // namespace klt_lc_typed::kem
