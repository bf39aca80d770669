/*
 * Holds one raw AES or ChaCha20 key as a move-only value, where the active variant alternative
 * tells which cipher the key is for. A HeaderProtectionAlgorithm record lets a caller pick the
 * cipher at run time: it passes key_len bytes to init, and gets either a key or Unspecified.
 */
#pragma once
// Raw cipher keys for packet header protection.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>

#include "base/result.h"
#include "klt_lc_typed/error.h"

struct aes_key_st;

namespace klt_lc_typed {

// Both AES key schedules of one key, wiped when released.
struct AesSchedules;
struct ReleaseAesSchedules {
  void operator()(AesSchedules* p) const noexcept;
};
using AesSchedulesPtr = std::unique_ptr<AesSchedules, ReleaseAesSchedules>;
const aes_key_st& encrypt_schedule(const AesSchedules& s);
const aes_key_st& decrypt_schedule(const AesSchedules& s);

class SymmetricCipherKey {
 public:
  // The values skip 1, so a Kind equals neither the variant index nor
  // HeaderProtectionAlgorithm::id: AES-256 is 2 here but 1 in both of those. Map between them by
  // name, not by cast.
  enum class Kind : uint8_t { Aes128 = 0, Aes256 = 2, ChaCha20 = 3 };
  struct Aes128 {
    AesSchedulesPtr schedules;
  };
  struct Aes256 {
    AesSchedulesPtr schedules;
  };
  struct ChaCha20 {
    std::array<uint8_t, 32> key;
  };

  [[nodiscard]] static base::Result<SymmetricCipherKey, Unspecified> aes128(std::span<const uint8_t> key);
  [[nodiscard]] static base::Result<SymmetricCipherKey, Unspecified> aes256(std::span<const uint8_t> key);
  [[nodiscard]] static base::Result<SymmetricCipherKey, Unspecified> chacha20(std::span<const uint8_t> key);

  SymmetricCipherKey(SymmetricCipherKey&&) noexcept = default;
  SymmetricCipherKey& operator=(SymmetricCipherKey&&) noexcept = default;
  // A declared destructor suppresses the implicit moves, hence the two defaulted ones above. The
  // unique_ptr alternatives rule out copying.
  ~SymmetricCipherKey();

  Kind kind() const;
  const std::variant<Aes128, Aes256, ChaCha20>& value() const { return v_; }

 private:
  explicit SymmetricCipherKey(std::variant<Aes128, Aes256, ChaCha20> v) : v_(std::move(v)) {}
  std::variant<Aes128, Aes256, ChaCha20> v_;
};

// The header-protection algorithms: a constructor, its key length and an id.
struct HeaderProtectionAlgorithm {
  base::Result<SymmetricCipherKey, Unspecified> (*init)(std::span<const uint8_t> key);
  size_t key_len;
  uint8_t id;
};
inline constexpr HeaderProtectionAlgorithm AES_128{SymmetricCipherKey::aes128, 16, 0};
inline constexpr HeaderProtectionAlgorithm AES_256{SymmetricCipherKey::aes256, 32, 1};
inline constexpr HeaderProtectionAlgorithm CHACHA20{SymmetricCipherKey::chacha20, 32, 2};

}  // namespace klt_lc_typed
