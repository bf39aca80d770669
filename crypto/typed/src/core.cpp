// Ownership, secret bytes, the DER hand-over and digests.
#include "flat.h"
// flat.h first: see there.
#include <cstring>

#include "base/fatal.h"
#include "base/secret.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed {

// Each specialisation ties a library type to its own free function. For this type the free drops
// one reference, and the key itself goes with the last one.
template <>
void Release<evp_pkey_st>::operator()(evp_pkey_st* p) const noexcept {
  EVP_PKEY_free(p);
}
template <>
void Release<evp_pkey_ctx_st>::operator()(evp_pkey_ctx_st* p) const noexcept {
  EVP_PKEY_CTX_free(p);
}
template <>
void Release<ec_key_st>::operator()(ec_key_st* p) const noexcept {
  EC_KEY_free(p);
}
template <>
void Release<rsa_st>::operator()(rsa_st* p) const noexcept {
  RSA_free(p);
}
template <>
void Release<ec_point_st>::operator()(ec_point_st* p) const noexcept {
  EC_POINT_free(p);
}
template <>
void Release<bignum_st>::operator()(bignum_st* p) const noexcept {
  BN_free(p);
}
template <>
void Release<ecdsa_sig_st>::operator()(ecdsa_sig_st* p) const noexcept {
  ECDSA_SIG_free(p);
}
template <>
void Release<evp_aead_ctx_st>::operator()(evp_aead_ctx_st* p) const noexcept {
  // Runs the method's cleanup and frees the block itself.
  EVP_AEAD_CTX_free(p);
}

// Gives a second owner of the same key object, not a copy of the key. Null in gives null out.
PKeyPtr new_reference(const PKeyPtr& key) {
  if (!key) return nullptr;
  // The count must go up before the pointer is wrapped again, or two owners would release a single
  // reference.
  if (!ok(EVP_PKEY_up_ref(key.get()))) base::fatal("EVP_PKEY_up_ref failed");
  return PKeyPtr(key.get());
}

void SecretBytes::wipe() noexcept {
  // Wipes the whole capacity, not just the size, because bytes past the end can remain from
  // earlier, longer contents.
  if (v_.capacity() > 0) base::secure_wipe(v_.data(), v_.capacity());
  v_.clear();
}

// Can only shorten; a length at or above the current size changes nothing.
void SecretBytes::truncate(size_t n) {
  if (n >= v_.size()) return;
  // Done before the resize, which would only move the end and leave the bytes in memory. Cutting
  // 48 bytes to 32 wipes the last 16.
  base::secure_wipe(v_.data() + n, v_.size() - n);
  v_.resize(n);
}

void SecretBytes::debug_fmt(base::Formatter& f) const { f.write(base::REDACTED); }

std::optional<std::vector<uint8_t>> LcCBB::into_vec() {
  uint8_t* data = nullptr;
  size_t len = 0;
  // Success passes ownership of the library's buffer to data and leaves the builder finished, so
  // the contents can be taken only once.
  if (!ok(CBB_finish(&cbb_, &data, &len))) return std::nullopt;
  std::vector<uint8_t> out(data, data + len);
  // The bytes are now copied into the vector, and the buffer must go back to the library's
  // allocator, not to delete or free.
  OPENSSL_free(data);
  return out;
}

// ---- digests ----

std::string_view digest_id_name(DigestId id) {
  switch (id) {
    case DigestId::SHA1:
      return "SHA1";
    case DigestId::SHA224:
      return "SHA224";
    case DigestId::SHA256:
      return "SHA256";
    case DigestId::SHA384:
      return "SHA384";
    case DigestId::SHA512:
      return "SHA512";
    case DigestId::SHA512_256:
      return "SHA512_256";
    case DigestId::SHA3_256:
      return "SHA3_256";
    case DigestId::SHA3_384:
      return "SHA3_384";
    case DigestId::SHA3_512:
      return "SHA3_512";
  }
  // Reached only by a value outside the enum, such as one made by a bad cast.
  base::fatal("unknown digest id");
}

void debug_fmt(base::Formatter& f, DigestId id) { f.write(digest_id_name(id)); }

// The returned descriptors are static objects of the library, so callers must not free them.
const env_md_st* match_digest_type(DigestId id) {
  switch (id) {
    case DigestId::SHA1:
      return EVP_sha1();
    case DigestId::SHA224:
      return EVP_sha224();
    case DigestId::SHA256:
      return EVP_sha256();
    case DigestId::SHA384:
      return EVP_sha384();
    case DigestId::SHA512:
      return EVP_sha512();
    case DigestId::SHA512_256:
      return EVP_sha512_256();
    case DigestId::SHA3_256:
      return EVP_sha3_256();
    case DigestId::SHA3_384:
      return EVP_sha3_384();
    case DigestId::SHA3_512:
      return EVP_sha3_512();
  }
  base::fatal("unknown digest id");
}

// The output pointer carries no length, so the caller must provide the room: 32 bytes here, 48 for
// SHA-384 and 64 for SHA-512.
void sha256_digest(std::span<const uint8_t> data, uint8_t* out) {
  flat::sha256(data.data(), data.size(), out);
}
void sha384_digest(std::span<const uint8_t> data, uint8_t* out) {
  flat::sha384(data.data(), data.size(), out);
}
void sha512_digest(std::span<const uint8_t> data, uint8_t* out) {
  flat::sha512(data.data(), data.size(), out);
}

// Keeps a pointer to the algorithm, not a copy, so the algorithm must outlive the digest.
Digest::Digest(const DigestAlgorithm& algorithm, std::span<const uint8_t> value) : algorithm_(&algorithm) {
  // The second test bounds the copy below even if an algorithm declares an output longer than
  // MAX_OUTPUT_LEN.
  if (value.size() != algorithm.output_len || value.size() > MAX_OUTPUT_LEN) {
    base::fatal("digest value of the wrong length");
  }
  std::memcpy(value_.data(), value.data(), value.size());
}

Digest digest(const DigestAlgorithm& algorithm, std::span<const uint8_t> data) {
  // Sized for the longest digest, so one buffer fits each algorithm. Only the first output_len
  // bytes go on: for SHA-256 that is 32, and the rest stays unused.
  std::array<uint8_t, MAX_OUTPUT_LEN> out{};
  algorithm.one_shot_hash(data, out.data());
  return Digest(algorithm, {out.data(), algorithm.output_len});
}

}  // namespace klt_lc_typed
