#pragma once
// Digest algorithms and one-shot SHA-2 digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/debug.h"

struct env_md_st;

namespace klt_lc_typed {

// The library digest a record or a signature algorithm names (match_digest_type).
enum class DigestId : uint8_t {
  SHA1 = 0,
  SHA224 = 1,
  SHA256 = 2,
  SHA384 = 3,
  SHA512 = 4,
  SHA512_256 = 5,
  SHA3_256 = 6,
  SHA3_384 = 7,
  SHA3_512 = 8,
};
std::string_view digest_id_name(DigestId id);
void debug_fmt(base::Formatter& f, DigestId id);

// The library's EVP_MD for an id.
const env_md_st* match_digest_type(DigestId id);

// Write 32, 48 and 64 bytes of SHA-256, SHA-384 and SHA-512 of `data` to `out`.
void sha256_digest(std::span<const uint8_t> data, uint8_t* out);
void sha384_digest(std::span<const uint8_t> data, uint8_t* out);
void sha512_digest(std::span<const uint8_t> data, uint8_t* out);

inline constexpr size_t MAX_OUTPUT_LEN = 64;

struct DigestAlgorithm {
  void (*one_shot_hash)(std::span<const uint8_t> data, uint8_t* out);
  size_t output_len;
  size_t chaining_len;
  size_t block_len;
  uint64_t max_input_len;
  DigestId id;

  void debug_fmt(base::Formatter& f) const { f.write(digest_id_name(id)); }
};

inline constexpr DigestAlgorithm SHA256{sha256_digest, 32, 32, 64, UINT64_MAX, DigestId::SHA256};
inline constexpr DigestAlgorithm SHA384{sha384_digest, 48, 64, 128, UINT64_MAX, DigestId::SHA384};
inline constexpr DigestAlgorithm SHA512{sha512_digest, 64, 64, 128, UINT64_MAX, DigestId::SHA512};

// A digest value: its algorithm and up to 64 output bytes.
class Digest {
 public:
  Digest(const DigestAlgorithm& algorithm, std::span<const uint8_t> value);
  const DigestAlgorithm& algorithm() const { return *algorithm_; }
  std::span<const uint8_t> as_bytes() const { return {value_.data(), algorithm_->output_len}; }

 private:
  const DigestAlgorithm* algorithm_;
  std::array<uint8_t, MAX_OUTPUT_LEN> value_{};
};

// One-shot digest of `data` through the record's hash.
Digest digest(const DigestAlgorithm& algorithm, std::span<const uint8_t> data);

}  // namespace klt_lc_typed
