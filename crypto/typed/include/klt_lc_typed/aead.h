#pragma once
// AEAD keys for record and packet protection. Seal and open work in place on the caller's buffer;
// only the nonce is copied, and every copy of it is wiped after the call.

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed {

inline constexpr size_t NONCE_LEN = 12;
inline constexpr size_t TAG_LEN = 16;

// Which library method a context was built for. Failure is the init functions' refusal.
enum class AeadKind : uint8_t {
  Aes128Gcm = 0,
  Aes256Gcm = 2,
  Aes128GcmTls12 = 7,
  Aes256GcmTls12 = 8,
  Aes128GcmTls13 = 9,
  Aes256GcmTls13 = 10,
  ChaCha20Poly1305 = 11,
  Failure = 12,
};

// An owned library AEAD context and the method it was built for.
class AeadCtx {
 public:
  AeadCtx() = default;
  AeadCtx(AeadKind kind, ManagedPointer<evp_aead_ctx_st> ctx) : kind_(kind), ctx_(std::move(ctx)) {}
  AeadKind kind() const { return kind_; }
  const evp_aead_ctx_st* get() const { return ctx_.get(); }

 private:
  AeadKind kind_ = AeadKind::Failure;
  ManagedPointer<evp_aead_ctx_st> ctx_;
};

// Every caller passes a tag length of 16 (the full tag).
AeadCtx init_128_aead(std::span<const uint8_t> key, size_t tag_len);
AeadCtx init_256_aead(std::span<const uint8_t> key, size_t tag_len);
AeadCtx init_chacha_aead(std::span<const uint8_t> key, size_t tag_len);

enum class AeadId : uint8_t { Aes128Gcm = 0, Aes256Gcm = 2, ChaCha20Poly1305 = 5 };

struct AeadAlgorithm {
  AeadCtx (*init)(std::span<const uint8_t> key, size_t tag_len);
  size_t key_len;
  uint64_t max_input_len;
  AeadId id;
};
inline constexpr AeadAlgorithm AES_128_GCM{init_128_aead, 16, UINT64_MAX, AeadId::Aes128Gcm};
inline constexpr AeadAlgorithm AES_256_GCM{init_256_aead, 32, UINT64_MAX, AeadId::Aes256Gcm};
inline constexpr AeadAlgorithm CHACHA20_POLY1305{init_chacha_aead, 32, UINT64_MAX, AeadId::ChaCha20Poly1305};

// A 12-byte nonce, used by one seal or open. Move-only; its bytes are wiped on release.
class Nonce {
 public:
  static Nonce assume_unique_for_key(const std::array<uint8_t, NONCE_LEN>& bytes) { return Nonce(bytes); }
  [[nodiscard]] static base::Result<Nonce, Unspecified> try_assume_unique_for_key(
      std::span<const uint8_t> bytes);
  Nonce(const Nonce&) = delete;
  Nonce& operator=(const Nonce&) = delete;
  Nonce(Nonce&& o) noexcept;
  Nonce& operator=(Nonce&& o) noexcept;
  ~Nonce();
  const std::array<uint8_t, NONCE_LEN>& as_array() const { return bytes_; }

 private:
  explicit Nonce(const std::array<uint8_t, NONCE_LEN>& bytes) : bytes_(bytes) {}
  std::array<uint8_t, NONCE_LEN> bytes_;
};

using Tag = std::array<uint8_t, TAG_LEN>;

class UnboundKey {
 public:
  [[nodiscard]] static base::Result<UnboundKey, Unspecified> create(const AeadAlgorithm& algorithm,
                                                                    std::span<const uint8_t> key);
  const AeadAlgorithm& algorithm() const { return *algorithm_; }
  AeadKind kind() const { return ctx_.kind(); }
  // Checks and decrypts `in_out` (ciphertext then tag) in place; gives the plaintext at its front.
  [[nodiscard]] base::Result<std::span<uint8_t>, Unspecified> open_within(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;
  // Encrypts buffer[reserved_prefix..] in place and appends the tag; the prefix (a record header)
  // is left alone.
  [[nodiscard]] base::Result<void, Unspecified> seal_in_place_append_tag(Nonce nonce,
                                                                         std::span<const uint8_t> aad,
                                                                         std::vector<uint8_t>& buffer,
                                                                         size_t reserved_prefix = 0) const;
  // Encrypts `in_out` in place and gives the tag separately.
  [[nodiscard]] base::Result<Tag, Unspecified> seal_in_place_separate_tag(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;

 private:
  UnboundKey(const AeadAlgorithm& algorithm, AeadCtx ctx) : algorithm_(&algorithm), ctx_(std::move(ctx)) {}
  const AeadAlgorithm* algorithm_;
  AeadCtx ctx_;
};

// An UnboundKey used with nonces the caller chooses (packet protection).
class LessSafeKey {
 public:
  explicit LessSafeKey(UnboundKey key) : key_(std::move(key)) {}
  const AeadAlgorithm& algorithm() const { return key_.algorithm(); }
  [[nodiscard]] base::Result<std::span<uint8_t>, Unspecified> open_within(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;
  [[nodiscard]] base::Result<void, Unspecified> seal_in_place_append_tag(Nonce nonce,
                                                                         std::span<const uint8_t> aad,
                                                                         std::vector<uint8_t>& buffer,
                                                                         size_t reserved_prefix = 0) const;
  [[nodiscard]] base::Result<Tag, Unspecified> seal_in_place_separate_tag(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;

 private:
  UnboundKey key_;
};

enum class TlsProtocolId : uint8_t { TLS12 = 0, TLS13 = 1 };

// AES-GCM keys for TLS records: the library refuses a nonce that does not increase.
class TlsRecordSealingKey {
 public:
  [[nodiscard]] static base::Result<TlsRecordSealingKey, Unspecified> create(const AeadAlgorithm& algorithm,
                                                                             TlsProtocolId protocol,
                                                                             std::span<const uint8_t> key);
  AeadKind kind() const { return ctx_.kind(); }
  const AeadAlgorithm& algorithm() const { return *algorithm_; }
  TlsProtocolId protocol() const { return protocol_; }
  [[nodiscard]] base::Result<void, Unspecified> seal_in_place_append_tag(Nonce nonce,
                                                                         std::span<const uint8_t> aad,
                                                                         std::vector<uint8_t>& buffer,
                                                                         size_t reserved_prefix = 0) const;
  [[nodiscard]] base::Result<Tag, Unspecified> seal_in_place_separate_tag(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;
  // Encrypts `in` into `out` (as long as `in`), then `extra_in` (a TLS 1.3 record's inner content
  // type) followed by the tag into `out_tail` (extra_in.size() + TAG_LEN bytes); no output overlaps
  // an input. The nonce rules hold here as for the other forms.
  [[nodiscard]] base::Result<void, Unspecified> seal_scatter(Nonce nonce, std::span<const uint8_t> aad,
                                                             std::span<const uint8_t> in,
                                                             std::span<const uint8_t> extra_in,
                                                             std::span<uint8_t> out,
                                                             std::span<uint8_t> out_tail) const;

 private:
  TlsRecordSealingKey(AeadCtx ctx, const AeadAlgorithm& algorithm, TlsProtocolId protocol)
      : ctx_(std::move(ctx)), algorithm_(&algorithm), protocol_(protocol) {}
  AeadCtx ctx_;
  const AeadAlgorithm* algorithm_;
  TlsProtocolId protocol_;
};

class TlsRecordOpeningKey {
 public:
  [[nodiscard]] static base::Result<TlsRecordOpeningKey, Unspecified> create(const AeadAlgorithm& algorithm,
                                                                             TlsProtocolId protocol,
                                                                             std::span<const uint8_t> key);
  AeadKind kind() const { return ctx_.kind(); }
  const AeadAlgorithm& algorithm() const { return *algorithm_; }
  TlsProtocolId protocol() const { return protocol_; }
  [[nodiscard]] base::Result<std::span<uint8_t>, Unspecified> open_within(Nonce nonce,
                                                                          std::span<const uint8_t> aad,
                                                                          std::span<uint8_t> in_out) const;

 private:
  TlsRecordOpeningKey(AeadCtx ctx, const AeadAlgorithm& algorithm, TlsProtocolId protocol)
      : ctx_(std::move(ctx)), algorithm_(&algorithm), protocol_(protocol) {}
  AeadCtx ctx_;
  const AeadAlgorithm* algorithm_;
  TlsProtocolId protocol_;
};

}  // namespace klt_lc_typed
