// Public AES block interface: picks the implementation afresh at every call from the capability
// vector, which never changes once the library has started.

#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

#define AES_CHECK(expr)                                                                 \
  do {                                                                                  \
    if (!(expr)) {                                                                      \
      fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "mode_wrappers", __LINE__, \
              KLT_LC_PREFIX_STR "AES_ecb_encrypt", #expr);                              \
      abort();                                                                          \
    }                                                                                   \
  } while (0)

extern "C" enum aes_impl aes_select_impl(const uint32_t cap[4]) noexcept {
  if (CRYPTO_is_AESNI_capable(cap)) return AES_IMPL_HW;
  if (CRYPTO_is_SSSE3_capable(cap)) return AES_IMPL_VPAES;
  return AES_IMPL_NOHW;
}

// The vector-permute family is not built yet; its slot runs the portable code, which gives the
// same bytes.
extern "C" struct aes_impl_funcs aes_impl_funcs_for(enum aes_impl impl) noexcept {
  if (impl == AES_IMPL_HW) {
    return {aes_hw_set_encrypt_key, aes_hw_encrypt, aes_hw_ctr32_encrypt_blocks};
  }
  return {aes_nohw_set_encrypt_key, aes_nohw_encrypt, aes_nohw_ctr32_encrypt_blocks};
}

static bool valid_bits(unsigned bits) { return bits == 128 || bits == 192 || bits == 256; }

extern "C" int AES_set_encrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  if (!valid_bits(bits)) return -2;
  if (aes_select_impl(OPENSSL_ia32cap_P) == AES_IMPL_HW) {
    return aes_hw_set_encrypt_key(user_key, bits, key);
  }
  return aes_nohw_set_encrypt_key(user_key, bits, key);
}

extern "C" int AES_set_decrypt_key(const uint8_t *user_key, unsigned bits, AES_KEY *key) noexcept {
  if (!valid_bits(bits)) return -2;
  if (aes_select_impl(OPENSSL_ia32cap_P) == AES_IMPL_HW) {
    return aes_hw_set_decrypt_key(user_key, bits, key);
  }
  // The portable code decrypts with the encryption schedule.
  return aes_nohw_set_encrypt_key(user_key, bits, key);
}

extern "C" void AES_ecb_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key,
                                int enc) noexcept {
  AES_CHECK(in && out && key);
  AES_CHECK((AES_ENCRYPT == enc) || (AES_DECRYPT == enc));
  const bool encrypt = enc == AES_ENCRYPT;
  if (aes_select_impl(OPENSSL_ia32cap_P) == AES_IMPL_HW) {
    encrypt ? aes_hw_encrypt(in, out, key) : aes_hw_decrypt(in, out, key);
  } else {
    encrypt ? aes_nohw_encrypt(in, out, key) : aes_nohw_decrypt(in, out, key);
  }
}
