// ECDSA signing with hedged nonces and verification, over any built-in group.

#include <klt_lc/ecdsa.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/sha.h>

#include <cstring>

#include "../ec/ec_internal.h"

using namespace klt_lc::ec;

namespace klt_lc::ec {

// The leftmost order-bit-length bits of the digest, reduced once modulo n (constant time).
void digest_to_scalar(const EC_GROUP *g, EC_SCALAR *out, const uint8_t *digest, size_t digest_len) {
  LC_ASSERT(g->has_order);
  const size_t w = order_words(g);
  const size_t bits = BN_num_bits(&g->order.N);
  const size_t num_bytes = (bits + 7) / 8;
  // Whole bytes beyond the order's length are dropped from the right. With a 256-bit order a
  // 64-byte digest is cut to its first 32 bytes, while a 20-byte digest is used whole.
  if (digest_len > num_bytes) digest_len = num_bytes;
  LC_ASSERT(digest_len <= w * sizeof(BN_ULONG));
  OPENSSL_memset(out, 0, sizeof(*out));
  bn_big_endian_to_words(out->words, w, digest, digest_len);
  // Only an order whose bit length is not a multiple of 8 gets here, so the shift is 1 to 7. For a
  // 521-bit order num_bytes is 66, and a digest of at least that length gives 528 bits, shifted
  // right by 8 - 1 = 7.
  if (8 * digest_len > bits)
    bn_rshift_words(out->words, out->words, static_cast<unsigned>(8 - (bits & 7)), w);
  BN_ULONG tmp[EC_MAX_WORDS];
  // The value is now below 2^bits while n is at least 2^(bits - 1), so it is below 2n and one
  // conditional subtraction is enough.
  bn_reduce_once_in_place(out->words, 0, g->order.N.d, tmp, w);
}

}  // namespace klt_lc::ec

namespace {

// Bounds the loop in ECDSA_do_sign, which gives up once this many nonces have each led to a zero r
// or s.
constexpr int kMaxSignAttempts = 33;

// Whether a secret scalar is zero; only the answer becomes public.
bool secret_scalar_is_zero(const EC_GROUP *g, const EC_SCALAR *a) {
  BN_ULONG acc = 0;
  // Each word is folded in with no early exit, so the time taken does not show where a nonzero
  // word sits.
  for (size_t i = 0; i < order_words(g); i++) acc |= a->words[i];
  BN_ULONG zero = constant_time_is_zero_w(acc);
  bn_declassify(&zero, sizeof(zero));
  return zero != 0;
}

// One signing attempt with the nonce k. Null with *out_retry set means r or s came out zero and a
// fresh nonce may succeed; null with it clear ends the signing. The caller wipes k and owns the
// returned signature.
ECDSA_SIG *sign_impl(const EC_GROUP *g, int *out_retry, const EC_SCALAR *priv, const EC_SCALAR *k,
                     const uint8_t *digest, size_t digest_len) {
  *out_retry = 0;
  LC_ASSERT(g->has_order);
  if (EC_GROUP_order_bits(g) < 160) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_GROUP_ORDER_TOO_SMALL);
    return nullptr;
  }
  const size_t w = order_words(g);
  EC_JACOBIAN big_r;
  EC_SCALAR r;
  if (!point_mul_scalar_base(g, &big_r, k) || !get_x_coordinate_as_scalar(g, &r, &big_r)) return nullptr;
  // A zero r would remove the private key from s = (m + d r) / k, and ECDSA does not allow it.
  if (secret_scalar_is_zero(g, &r)) {
    *out_retry = 1;
    return nullptr;
  }
  // s = (m + d r) / k, with products in the Montgomery domain of n.
  EC_SCALAR s, m, t;
  // Montgomery multiplication divides by R, so one factor has to carry an extra R. s becomes r R
  // here, and the next product is d r R / R = d r in plain form, ready to be added to the plain m.
  scalar_to_montgomery(g, &s, &r);
  scalar_mul_montgomery(g, &s, priv, &s);
  klt_lc::ec::digest_to_scalar(g, &m, digest, digest_len);
  scalar_add(g, &s, &s, &m);
  // k is passed in plain form where a Montgomery value is expected, so it is read as k / R, whose
  // inverse in Montgomery form is k^-1 R^2. One conversion leaves the single R that the product
  // below cancels, which makes s plain.
  g->meth->scalar_inv0_montgomery(g, &t, k);  // k^-1 R^2
  scalar_from_montgomery(g, &t, &t);          // k^-1 R
  scalar_mul_montgomery(g, &s, &s, &t);
  // t gives away the nonce, and a known nonce together with the signature is enough to solve for
  // the private key.
  OPENSSL_cleanse(&t, sizeof(t));
  if (secret_scalar_is_zero(g, &s)) {
    *out_retry = 1;
    return nullptr;
  }
  // The signature is public.
  bn_declassify(r.words, sizeof(r.words));
  bn_declassify(s.words, sizeof(s.words));
  ECDSA_SIG *sig = ECDSA_SIG_new();
  if (sig == nullptr || !bn_set_words(sig->r, r.words, w) || !bn_set_words(sig->s, s.words, w)) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

}  // namespace

extern "C" {

// Upper bound on the DER signature length, or 0 for a key without a group. For a 256-bit order
// each INTEGER takes 1 + 1 + 33 = 35 bytes, the pair 70, and the SEQUENCE header brings the total
// to 72.
size_t ECDSA_size(const EC_KEY *key) noexcept {
  if (key == nullptr || key->group == nullptr) return 0;
  const size_t order_len = BN_num_bytes(&key->group->order.N);
  // Bytes that a DER length field takes: one below 128, otherwise a count byte plus the bytes of
  // the length itself, so 138 takes 2.
  auto der_len_len = [](size_t x) -> size_t {
    if (x < 128) return 1;
    size_t n = 1;
    while (x > 0) {
      n++;
      x >>= 8;
    }
    return n;
  };
  // INTEGER with room for a leading zero byte, twice, in a SEQUENCE.
  const size_t integer = 1 + der_len_len(order_len + 1) + order_len + 1;
  const size_t value = 2 * integer;
  if (value < integer) return 0;
  const size_t total = 1 + der_len_len(value) + value;
  return total < value ? 0 : total;
}

// Signs a digest that the caller has already computed. A sign_sig hook takes over the whole
// operation and is tried before the private key is checked, so a key with no priv_key can still
// sign through it.
ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *key) noexcept {
  if (key->meth != nullptr && key->meth->sign_sig != nullptr) {
    return key->meth->sign_sig(digest, static_cast<int>(digest_len), nullptr, nullptr,
                               const_cast<EC_KEY *>(key));
  }
  const EC_GROUP *g = key->group;
  if (g == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  LC_ASSERT(g->has_order);
  const EC_SCALAR *priv = &key->priv_key->scalar;
  // Hedged nonce: the random draw also mixes in a digest of the key and the message, so a weak
  // generator alone does not reveal the key.
  uint8_t additional[SHA512_DIGEST_LENGTH];
  SHA512_STATE sha;
  SHA512_Init(&sha);
  SHA512_Update(&sha, priv->words, order_words(g) * sizeof(BN_ULONG));
  SHA512_Update(&sha, digest, digest_len);
  SHA512_Final(additional, &sha);
  OPENSSL_cleanse(&sha, sizeof(sha));

  EC_SCALAR k;
  ECDSA_SIG *ret = nullptr;
  for (int attempt = 0;; attempt++) {
    if (attempt == kMaxSignAttempts) {
      OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
      break;
    }
    // The additional data is the same for every attempt, so a retry relies on fresh randomness to
    // get a different k.
    if (!random_nonzero_scalar(g, &k, additional)) break;
    int retry;
    ret = sign_impl(g, &retry, priv, &k, digest, digest_len);
    if (ret != nullptr || !retry) break;
  }
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(additional, sizeof(additional));
  return ret;
}

// Signs and encodes as DER. No buffer size is passed in, so sig must have room for ECDSA_size(key)
// bytes; *sig_len receives the length written, which may be shorter. The type argument matters
// only to a sign hook.
int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig, unsigned int *sig_len,
               const EC_KEY *key) noexcept {
  if (key->meth != nullptr && key->meth->sign != nullptr) {
    return key->meth->sign(type, digest, static_cast<int>(digest_len), sig, sig_len, nullptr, nullptr,
                           const_cast<EC_KEY *>(key));
  }
  ECDSA_SIG *s = ECDSA_do_sign(digest, digest_len, key);
  if (s == nullptr) {
    *sig_len = 0;
    return 0;
  }
  CBB cbb;
  size_t len;
  int ok = CBB_init_fixed(&cbb, sig, ECDSA_size(key)) && ECDSA_SIG_marshal(&cbb, s) &&
           CBB_finish(&cbb, nullptr, &len);
  if (!ok) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    *sig_len = 0;
  } else {
    *sig_len = static_cast<unsigned>(len);
  }
  ECDSA_SIG_free(s);
  return ok;
}

// Accepts when the x coordinate of u1 G + u2 Q matches r, where Q is the public key, u1 = m / s
// and u2 = r / s. All inputs are public, so variable-time routines may be used.
int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig,
                    const EC_KEY *key) noexcept {
  const EC_GROUP *g = key->group;
  const EC_POINT *pub = key->pub_key;
  if (g == nullptr || pub == nullptr || sig == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  // With the public key at infinity the check below reduces to u1 G, which anyone can match: such a
  // key verifies nothing.
  if (is_infinity_mask(g, &pub->raw)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  EC_SCALAR r, s, u1, u2, s_inv_mont, m;
  if (BN_is_zero(sig->r) || !bignum_to_scalar(g, &r, sig->r)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  if (BN_is_zero(sig->s) || !bignum_to_scalar(g, &s, sig->s)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  if (!g->meth->scalar_to_montgomery_inv_vartime(g, &s_inv_mont, &s)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_INTERNAL_ERROR);
    return 0;
  }
  klt_lc::ec::digest_to_scalar(g, &m, digest, digest_len);
  // s_inv_mont carries one factor R, which each product with a plain scalar cancels, so u1 and u2
  // come out plain.
  scalar_mul_montgomery(g, &u1, &m, &s_inv_mont);
  scalar_mul_montgomery(g, &u2, &r, &s_inv_mont);
  EC_JACOBIAN point;
  if (!klt_lc::ec::point_mul_public(g, &point, &u1, &pub->raw, &u2)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_EC_LIB);
    return 0;
  }
  if (!g->meth->cmp_x_coordinate(g, &point, &r)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ECDSA_verify(int, const uint8_t *digest, size_t digest_len, const uint8_t *sig, size_t sig_len,
                 const EC_KEY *key) noexcept {
  ECDSA_SIG *s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == nullptr) return 0;
  // Only the canonical DER form is accepted, whatever the parser lets through.
  uint8_t *der = nullptr;
  size_t der_len = 0;
  int ok = 0;
  // The lengths are compared first, so memcmp runs only when both buffers hold sig_len bytes.
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len || memcmp(der, sig, sig_len) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_INTERNAL_ERROR);
  } else {
    ok = ECDSA_do_verify(digest, digest_len, s, key);
  }
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return ok;
}

}  // extern "C"
