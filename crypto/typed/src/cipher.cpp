// Raw cipher keys for header protection.
#include "flat.h"
// flat.h first: see there.
#include <algorithm>

#include "base/secret.h"
#include "klt_lc_typed/cipher.h"

namespace klt_lc_typed {

// AES decryption uses round keys of its own, so both schedules are expanded once and kept
// together. Both are key material.
struct AesSchedules {
  AES_KEY enc;
  AES_KEY dec;
};

void ReleaseAesSchedules::operator()(AesSchedules* p) const noexcept {
  // The wipe must precede the delete and covers the whole struct, both schedules included.
  base::secure_wipe(p, sizeof(*p));
  delete p;
}

const aes_key_st& encrypt_schedule(const AesSchedules& s) { return s.enc; }
const aes_key_st& decrypt_schedule(const AesSchedules& s) { return s.dec; }

namespace {

base::Result<AesSchedulesPtr, Unspecified> expand(std::span<const uint8_t> key, size_t len) {
  if (key.size() != len) return base::err(Unspecified{});
  AesSchedulesPtr s(new AesSchedules{});
  // The library wants the length in bits: 16 bytes give 128, 32 give 256.
  auto bits = static_cast<unsigned>(len * 8);
  // These two calls return 0 on success, the reverse of what ok() is used for elsewhere. On
  // failure s still wipes whatever was expanded.
  if (AES_set_encrypt_key(key.data(), bits, &s->enc) != 0 ||
      AES_set_decrypt_key(key.data(), bits, &s->dec) != 0) {
    return base::err(Unspecified{});
  }
  return s;
}

}  // namespace

base::Result<SymmetricCipherKey, Unspecified> SymmetricCipherKey::aes128(std::span<const uint8_t> key) {
  auto s = expand(key, 16);
  if (!s) return base::err(Unspecified{});
  return SymmetricCipherKey(Aes128{std::move(*s)});
}

base::Result<SymmetricCipherKey, Unspecified> SymmetricCipherKey::aes256(std::span<const uint8_t> key) {
  auto s = expand(key, 32);
  if (!s) return base::err(Unspecified{});
  return SymmetricCipherKey(Aes256{std::move(*s)});
}

base::Result<SymmetricCipherKey, Unspecified> SymmetricCipherKey::chacha20(std::span<const uint8_t> key) {
  if (key.size() != 32) return base::err(Unspecified{});
  // ChaCha20 has no key schedule, so the raw key itself is stored.
  ChaCha20 c{};
  std::copy(key.begin(), key.end(), c.key.begin());
  return SymmetricCipherKey(std::move(c));
}

SymmetricCipherKey::~SymmetricCipherKey() {
  // Only the ChaCha20 key lies directly in the variant; the AES schedules are wiped by
  // ReleaseAesSchedules when their pointers are destroyed.
  if (auto* c = std::get_if<ChaCha20>(&v_)) base::secure_wipe(c->key.data(), c->key.size());
}

SymmetricCipherKey::Kind SymmetricCipherKey::kind() const {
  // The numbers follow the order of the alternatives in v_, so reordering those means changing
  // this mapping too.
  switch (v_.index()) {
    case 0:
      return Kind::Aes128;
    case 1:
      return Kind::Aes256;
    default:
      return Kind::ChaCha20;
  }
}

}  // namespace klt_lc_typed
