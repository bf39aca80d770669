// Public AES block interface: picks the implementation afresh at every call from the capability
// vector, which never changes once the library has started.

#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

// Routes key set-up and single-block AES calls to one of three implementations through tables of
// function pointers. Set-up and use each repeat the selection on the same capability vector, so a
// schedule reaches the family that built it. This matters because the families store different
// round counts and key layouts. Bad key lengths are reported by return value, while bad arguments
// to the block call abort the process.
#define AES_CHECK(expr)                                                                 \
  do {                                                                                  \
    if (!(expr)) {                                                                      \
      fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "mode_wrappers", __LINE__, \
              KLT_LC_PREFIX_STR "AES_ecb_encrypt", #expr);                              \
      abort();                                                                          \
    }                                                                                   \
  } while (0)

// When both capabilities are present, AES-NI wins.
extern "C" enum aes_impl aes_select_impl(const uint32_t cap[4]) noexcept {
  if (CRYPTO_is_AESNI_capable(cap)) return AES_IMPL_HW;
  if (CRYPTO_is_SSSE3_capable(cap)) return AES_IMPL_VPAES;
  return AES_IMPL_NOHW;
}

namespace {

// Everything one implementation offers. The portable code decrypts with the encryption schedule.
struct AesFamily {
  int (*set_encrypt_key)(const uint8_t *user_key, unsigned bits, AES_KEY *key);
  int (*set_decrypt_key)(const uint8_t *user_key, unsigned bits, AES_KEY *key);
  block128_f encrypt;
  block128_f decrypt;
  ctr128_f ctr32;
};

// The tables are static, so the returned reference stays valid. An unlisted value falls through to
// the portable table.
const AesFamily &family(enum aes_impl impl) {
  static constexpr AesFamily hw{aes_hw_set_encrypt_key, aes_hw_set_decrypt_key, aes_hw_encrypt,
                                aes_hw_decrypt, aes_hw_ctr32_encrypt_blocks};
  static constexpr AesFamily vpaes{vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt, vpaes_decrypt,
                                   vpaes_ctr32_encrypt_blocks};
  // The encryption set-up fills both key slots because portable decryption walks the same round
  // keys backwards.
  static constexpr AesFamily nohw{aes_nohw_set_encrypt_key, aes_nohw_set_encrypt_key, aes_nohw_encrypt,
                                  aes_nohw_decrypt, aes_nohw_ctr32_encrypt_blocks};
  switch (impl) {
    case AES_IMPL_HW:
      return hw;
    case AES_IMPL_VPAES:
      return vpaes;
    case AES_IMPL_NOHW:
      break;
  }
  return nohw;
}

// Checked before dispatch because the vector-permute set-up does not check bits itself.
bool valid_bits(unsigned bits) { return bits == 128 || bits == 192 || bits == 256; }

}  // namespace

// Hands out no decrypt function; counter mode needs only the encryption direction.
extern "C" struct aes_impl_funcs aes_impl_funcs_for(enum aes_impl impl) noexcept {
  const AesFamily &f = family(impl);
  return {f.set_encrypt_key, f.encrypt, f.ctr32};
}

extern "C" int AES_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  // Returns before key is touched; otherwise the chosen family's own result is passed on.
  if (!valid_bits(bits)) return -2;
  return family(aes_select_impl(OPENSSL_ia32cap_P)).set_encrypt_key(user_key, bits, key);
}

extern "C" int AES_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  if (!valid_bits(bits)) return -2;
  return family(aes_select_impl(OPENSSL_ia32cap_P)).set_decrypt_key(user_key, bits, key);
}

// Processes exactly one 16-byte block. Outside the portable family, key must come from the set-up
// call that matches enc, since the two directions have separate schedules.
extern "C" void AES_ecb_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key, int enc) noexcept {
  AES_CHECK(in && out && key);
  AES_CHECK((AES_ENCRYPT == enc) || (AES_DECRYPT == enc));
  const AesFamily &f = family(aes_select_impl(OPENSSL_ia32cap_P));
  (enc == AES_ENCRYPT ? f.encrypt : f.decrypt)(in, out, key);
}
