// X25519 (RFC 7748) and Ed25519 (RFC 8032) on top of the curve routines. The form of each curve
// routine is chosen from the capability vector on every call.

#include <klt_lc/rand.h>
#include <klt_lc/sha.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

bool use_mulx() { return curve25519_use_mulx(OPENSSL_ia32cap_P); }

// Forces the scalar to a multiple of 8 with bit 254 set and bit 255 clear. A last byte of 0x80,
// for example, becomes 0x40, and 0xff becomes 0x7f.
void clamp(uint8_t s[32]) {
  s[0] &= 0xf8;
  s[31] = (s[31] & 0x3f) | 0x40;
}

const uint8_t kZeros[32] = {0};

// Leaves affine x in res[0..3] and y in res[4..7]. The scalar need not be below L, so both a
// clamped secret and a reduced nonce may be passed.
void scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  if (use_mulx()) {
    edwards25519_scalarmulbase(res, scalar);
  } else {
    edwards25519_scalarmulbase_alt(res, scalar);
  }
}

// Hashes the concatenation of up to four parts. A part of length 0 is skipped, which is why
// callers may pass a null pointer for it. The state is wiped because it may have absorbed a seed
// or a nonce prefix.
void sha512_of(uint8_t out[64], const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len,
               const uint8_t *c, size_t c_len, const uint8_t *d, size_t d_len) {
  SHA512_STATE st;
  SHA512_Init(&st);
  if (a_len != 0) SHA512_Update(&st, a, a_len);
  if (b_len != 0) SHA512_Update(&st, b, b_len);
  if (c_len != 0) SHA512_Update(&st, c, c_len);
  if (d_len != 0) SHA512_Update(&st, d, d_len);
  SHA512_Final(out, &st);
  OPENSSL_cleanse(&st, sizeof(st));
}

// dom2 of RFC 8032 for the variant; returns 0 (with the reasons recorded) for a refused argument.
constexpr size_t kDom2Max = 32 + 1 + 1 + 255;
const char kDom2Label[] = "SigEd25519 no Ed25519 collisions";

// Plain Ed25519 succeeds with a length of 0, so its hashes get no prefix at all. The other two
// variants get 34 bytes plus the context: a 3-byte context gives 37. An unknown variant aborts
// instead of returning an error.
int build_dom2(int alg, uint8_t dom2[kDom2Max], size_t *dom2_len, const uint8_t *context,
               size_t context_len) {
  memset(dom2, 0, kDom2Max);
  *dom2_len = 0;
  switch (alg) {
    case ED25519_ALG:
      if (context_len != 0) {
        OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
        return 0;
      }
      return 1;
    case ED25519CTX_ALG:
      if (context_len == 0) {
        OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
        return 0;
      }
      break;
    case ED25519PH_ALG:
      break;
    default:
      abort();
  }
  if (context_len != 0) {
    if (context == nullptr) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
      OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
      return 0;
    }
    if (context_len > 255) {
      OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
      return 0;
    }
  }
  // Copies the 32 characters of the label without its terminating zero; the flag and length bytes
  // follow directly.
  memcpy(dom2, kDom2Label, 32);
  dom2[32] = alg == ED25519PH_ALG ? 1 : 0;
  // The cast loses nothing, since lengths above 255 were refused earlier.
  dom2[33] = uint8_t(context_len);
  if (context_len != 0) memcpy(dom2 + 34, context, context_len);
  *dom2_len = 34 + context_len;
  return 1;
}

}  // namespace

extern "C" {

// Works on a clamped copy, so the caller's key stays as it was. The result is 0 when the shared
// secret is all zeros, which a peer point of small order produces; out_shared has been written
// even then, so callers must check the result before using it.
int X25519(uint8_t out_shared[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) noexcept {
  uint8_t e[32];
  memcpy(e, private_key, 32);
  clamp(e);
  if (use_mulx()) {
    curve25519_x25519_byte(out_shared, e, peer_public_value);
  } else {
    curve25519_x25519_byte_alt(out_shared, e, peer_public_value);
  }
  OPENSSL_cleanse(e, sizeof(e));
  return CRYPTO_memcmp(kZeros, out_shared, 32) != 0;
}

void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) noexcept {
  uint8_t e[32];
  memcpy(e, private_key, 32);
  clamp(e);
  if (use_mulx()) {
    curve25519_x25519base_byte(out_public_value, e);
  } else {
    curve25519_x25519base_byte_alt(out_public_value, e);
  }
  OPENSSL_cleanse(e, sizeof(e));
}

void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) noexcept {
  RAND_bytes(out_private_key, 32);
  // The stored key carries the opposite of the clamping pattern; clamping on use overwrites exactly
  // these bits, so the key's public value and secrets are those of the clamped key.
  out_private_key[0] |= 0x07;
  // For example, a random 0xc5 is stored as 0x85, and clamping turns either of them into 0x45.
  out_private_key[31] = (out_private_key[31] & 0x3f) | 0x80;
  X25519_public_from_private(out_public_value, out_private_key);
}

// The private key is stored as the seed followed by the public key. Only the first half of the
// seed's hash is used here, as the secret scalar; signing hashes the seed again to get the second
// half.
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) noexcept {
  uint8_t h[64];
  sha512_of(h, seed, 32, nullptr, 0, nullptr, 0, nullptr, 0);
  clamp(h);
  uint64_t s[4], point[8] = {0};
  memcpy(s, h, 32);
  scalarmulbase(point, s);
  edwards25519_encode(out_public_key, point);
  // memmove, as the seed may already lie inside out_private_key.
  memmove(out_private_key, seed, 32);
  memcpy(out_private_key + 32, out_public_key, 32);
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(s, sizeof(s));
}

// Derives the secret scalar (h[0..31]) and the nonce prefix (h[32..63]) from the seed, then leaves
// the signature itself to ed25519_sign_halyard_bignum. The public half of private_key is hashed as
// given, so it must belong to the seed or the signature will not verify.
int ed25519_sign_internal(int alg, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                          const uint8_t private_key[64], const uint8_t *context,
                          size_t context_len) noexcept {
  // The prehashed variant takes the SHA-512 digest of the message, which is 64 bytes, not the
  // message.
  if (alg == ED25519PH_ALG && message_len != 64) {
    OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
    return 0;
  }
  uint8_t h[64];
  sha512_of(h, private_key, 32, nullptr, 0, nullptr, 0, nullptr, 0);
  clamp(h);
  uint8_t dom2[kDom2Max];
  size_t dom2_len;
  if (!build_dom2(alg, dom2, &dom2_len, context, context_len)) {
    OPENSSL_cleanse(h, sizeof(h));
    return 0;
  }
  uint8_t nonce[64];
  // The nonce depends on the secret prefix and the message alone, apart from dom2, so signing
  // needs no random input and repeats exactly.
  sha512_of(nonce, dom2, dom2_len, h + 32, 32, message, message_len, nullptr, 0);
  ed25519_sign_halyard_bignum(out_sig, nonce, h, private_key + 32, message, message_len, dom2, dom2_len);
  OPENSSL_cleanse(h, sizeof(h));
  OPENSSL_cleanse(nonce, sizeof(nonce));
  return 1;
}

// Computes R = r*B, k = SHA-512(dom2, R, public key, message) and S = (k*s + r) mod L. The output
// is written after the last read of the message and keys.
void ed25519_sign_halyard_bignum(uint8_t out_sig[64], const uint8_t nonce_hash[64], const uint8_t s[32],
                                 const uint8_t public_key[32], const uint8_t *message, size_t message_len,
                                 const uint8_t *dom2, size_t dom2_len) noexcept {
  uint64_t r[8], point[8] = {0}, k[8], sw[4], sig_s[4];
  memcpy(r, nonce_hash, 64);
  // Reduces all 512 bits in place; from here on the scalar is r[0..3], and the upper four words
  // are no longer used.
  bignum_mod_n25519(r, 8, r);
  scalarmulbase(point, r);
  uint8_t big_r[32];
  edwards25519_encode(big_r, point);
  uint8_t kh[64];
  sha512_of(kh, dom2, dom2_len, big_r, 32, public_key, 32, message, message_len);
  memcpy(k, kh, 64);
  bignum_mod_n25519(k, 8, k);
  memcpy(sw, s, 32);
  if (use_mulx()) {
    bignum_madd_n25519(sig_s, k, sw, r);
  } else {
    bignum_madd_n25519_alt(sig_s, k, sw, r);
  }
  memcpy(out_sig, big_r, 32);
  memcpy(out_sig + 32, sig_s, 32);
  OPENSSL_cleanse(r, sizeof(r));
  OPENSSL_cleanse(sw, sizeof(sw));
  OPENSSL_cleanse(point, sizeof(point));
}

// Refuses an S that is not fully reduced, then recomputes R from the other values and compares
// encodings. R is never decoded as a point, so its bytes must match exactly.
int ed25519_verify_internal(int alg, const uint8_t *message, size_t message_len, const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len) noexcept {
  if (alg == ED25519PH_ALG && message_len != 64) {
    OPENSSL_PUT_ERROR(CRYPTO, CURVE25519_R_INVALID_ARGUMENT);
    return 0;
  }
  uint8_t r[32];
  uint64_t s[4];
  memcpy(r, signature, 32);
  memcpy(s, signature + 32, 32);
  // S must be below L (public data: ordinary comparisons).
  if (signature[63] >= 0x20) return 0;
  if (s[3] > 0x1000000000000000ULL) return 0;
  // The top word equals that of L, so the lower words decide. Word 2 of L is zero, and the last
  // test lets S = L - 1 through but refuses S = L.
  if (s[3] == 0x1000000000000000ULL) {
    if (s[2] != 0) return 0;
    if (s[1] > 0x14def9dea2f79cd6ULL) return 0;
    if (s[1] == 0x14def9dea2f79cd6ULL && s[0] > 0x5812631a5cf5d3ecULL) return 0;
  }
  uint8_t dom2[kDom2Max];
  size_t dom2_len;
  if (!build_dom2(alg, dom2, &dom2_len, context, context_len)) return 0;
  uint8_t r_prime[32];
  if (!ed25519_verify_halyard_bignum(r_prime, public_key, r, s, message, message_len, dom2, dom2_len)) {
    return 0;
  }
  return CRYPTO_memcmp(r_prime, r, 32) == 0;
}

// Computes r_prime = s*B - k*A. A result of 1 means only that the public key decoded; the caller
// still has to compare r_prime with R. On 0, r_prime is not written.
int ed25519_verify_halyard_bignum(uint8_t r_prime[32], const uint8_t public_key[32], const uint8_t r[32],
                                  const uint64_t s[4], const uint8_t *message, size_t message_len,
                                  const uint8_t *dom2, size_t dom2_len) noexcept {
  uint64_t a[8] = {0}, k[8] = {0}, res[8] = {0};
  const bool mulx = use_mulx();
  const uint64_t bad = mulx ? edwards25519_decode(a, public_key) : edwards25519_decode_alt(a, public_key);
  if (bad != 0) return 0;
  uint8_t kh[64];
  sha512_of(kh, dom2, dom2_len, r, 32, public_key, 32, message, message_len);
  memcpy(k, kh, 64);
  bignum_mod_n25519(k, 8, k);
  // Negating x alone turns A into -A, so the double multiplication can add k*(-A) to s*B; y in
  // a[4..7] stays.
  bignum_neg_p25519(a, a);
  if (mulx) {
    edwards25519_scalarmuldouble(res, k, a, s);
  } else {
    edwards25519_scalarmuldouble_alt(res, k, a, s);
  }
  edwards25519_encode(r_prime, res);
  return 1;
}

}  // extern "C"
