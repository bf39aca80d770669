/*
 * Computes reference results with nettle for the AES modes and libsodium for ChaCha20 and
 * Poly1305. Each function keeps its key schedule on the stack and returns a fresh buffer, so calls
 * share no state here. The AES functions throw on an unsupported key size; the lengths of other
 * fixed-size inputs, such as nonces, tweaks and ChaCha20 keys, are the caller's duty.
 */
#include "cipher_oracle.h"

#include <nettle/aes.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/chacha.h>
#include <nettle/gcm.h>
#include <nettle/poly1305.h>
#include <nettle/xts.h>
#include <sodium.h>

#include <stdexcept>

namespace cipher_oracle {

Bytes aes_encrypt_block(const Bytes &key, const Bytes &block) {
  Bytes out(16);
  switch (key.size()) {
    case 16: {
      aes128_ctx c;
      aes128_set_encrypt_key(&c, key.data());
      aes128_encrypt(&c, 16, out.data(), block.data());
      break;
    }
    case 24: {
      aes192_ctx c;
      aes192_set_encrypt_key(&c, key.data());
      aes192_encrypt(&c, 16, out.data(), block.data());
      break;
    }
    case 32: {
      aes256_ctx c;
      aes256_set_encrypt_key(&c, key.data());
      aes256_encrypt(&c, 16, out.data(), block.data());
      break;
    }
    default:
      throw std::invalid_argument("key size");
  }
  return out;
}

Bytes aes_gcm_seal(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &pt) {
  Bytes out(pt.size() + 16);
  gcm_key gk;
  gcm_ctx gc;
  // Declared outside the switch because cipher points at one of them until the digest is taken.
  aes256_ctx c256;
  aes192_ctx c192;
  aes128_ctx c128;
  const void *cipher;
  nettle_cipher_func *f;
  switch (key.size()) {
    case 16:
      aes128_set_encrypt_key(&c128, key.data());
      cipher = &c128;
      f = reinterpret_cast<nettle_cipher_func *>(aes128_encrypt);
      break;
    case 24:
      aes192_set_encrypt_key(&c192, key.data());
      cipher = &c192;
      f = reinterpret_cast<nettle_cipher_func *>(aes192_encrypt);
      break;
    case 32:
      aes256_set_encrypt_key(&c256, key.data());
      cipher = &c256;
      f = reinterpret_cast<nettle_cipher_func *>(aes256_encrypt);
      break;
    default:
      throw std::invalid_argument("key size");
  }
  // Order matters: the hash key is derived by encrypting with the keyed cipher, the IV setup needs
  // that hash key, and additional data must be hashed before any message data.
  gcm_set_key(&gk, cipher, f);
  gcm_set_iv(&gc, &gk, iv.size(), iv.data());
  gcm_update(&gc, &gk, aad.size(), aad.data());
  gcm_encrypt(&gc, &gk, cipher, f, pt.size(), out.data(), pt.data());
  // The tag lands right after the ciphertext: for 20 bytes of plaintext, at offsets 20 to 35.
  gcm_digest(&gc, &gk, cipher, f, 16, out.data() + pt.size());
  return out;
}

Bytes chacha20(const Bytes &key, const Bytes &nonce, uint32_t counter, const Bytes &in) {
  Bytes out(in.size());
  crypto_stream_chacha20_ietf_xor_ic(out.data(), in.data(), in.size(), nonce.data(), counter, key.data());
  return out;
}

Bytes poly1305(const Bytes &key, const Bytes &msg) {
  Bytes out(16);
  crypto_onetimeauth_poly1305(out.data(), msg.data(), msg.size(), key.data());
  return out;
}

Bytes chapoly_seal(const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt) {
  Bytes out(pt.size() + 16);
  unsigned long long out_len = 0;
  // The null argument is the secret nonce, which this construction does not use. out_len needs no
  // check by callers, as the output is always 16 bytes longer than pt.
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &out_len, pt.data(), pt.size(), aad.data(),
                                            aad.size(), nullptr, nonce.data(), key.data());
  return out;
}

Bytes aes_xts_encrypt(const Bytes &key, const Bytes &tweak, const Bytes &pt) {
  Bytes out(pt.size());
  // The key holds two AES keys, so 32 bytes mean AES-128 here, not AES-256 as in
  // aes_encrypt_block.
  if (key.size() == 32) {
    xts_aes128_key k;
    xts_aes128_set_encrypt_key(&k, key.data());
    xts_aes128_encrypt_message(&k, tweak.data(), pt.size(), out.data(), pt.data());
  } else if (key.size() == 64) {
    xts_aes256_key k;
    xts_aes256_set_encrypt_key(&k, key.data());
    xts_aes256_encrypt_message(&k, tweak.data(), pt.size(), out.data(), pt.data());
  } else {
    throw std::invalid_argument("key size");
  }
  return out;
}

}  // namespace cipher_oracle
