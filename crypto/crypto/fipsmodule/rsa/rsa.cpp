// The RSA key record, its checks, and signing, verification and encryption.

#include <klt_lc/digest.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>

#include <memory>

#include "internal.h"

namespace {

// Manages reference-counted RSA keys and runs signing, verification, encryption and decryption on
// them. A key carries a method table; where it has a hook for an operation, the hook takes over,
// otherwise the built-in code runs. Public-key operations validate n and e, turn the input into a
// number below n, and exponentiate with a Montgomery context cached in the key under its lock.
// Signing encodes the digest before RSA_sign_raw, while verification recovers the block and checks
// it against the digest. Built-in private-key work goes through rsa_default_sign_raw and
// rsa_private_transform.
RSA_METHOD g_default_method;
// Makes concurrent first callers wait for one initialization of the default table.
CRYPTO_once_t g_default_method_once = PTHREAD_ONCE_INIT;

// Zeroing leaves the hooks null, which the dispatch tests below take as a request for the built-in
// code.
void RSA_get_default_method_init(void) { OPENSSL_memset(&g_default_method, 0, sizeof(g_default_method)); }

// Lets unique_ptr own a BN_CTX. The functions below declare their BnCtxFrame after the owner, so
// the frame ends before the context is freed.
struct BnCtxFree {
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
};

}  // namespace

extern "C" {

// Returns shared static storage, which the caller must not free.
const RSA_METHOD *RSA_get_default_method(void) noexcept {
  CRYPTO_once(&g_default_method_once, RSA_get_default_method_init);
  return &g_default_method;
}

RSA *RSA_new(void) noexcept { return RSA_new_method(nullptr); }

// Uses the engine's method if there is one and the default otherwise, so a returned key has a
// non-null method. It starts with one reference and no components, the memory being zeroed.
RSA *RSA_new_method(const ENGINE *engine) noexcept {
  RSA *rsa = static_cast<RSA *>(OPENSSL_zalloc(sizeof(RSA)));
  if (rsa == nullptr) return nullptr;
  if (engine != nullptr) rsa->method = static_cast<const RSA_METHOD *>(ENGINE_get_RSA(engine));
  if (rsa->method == nullptr) rsa->method = RSA_get_default_method();
  rsa->references = 1;
  // Copied into the key, so its flags can change without touching the shared table.
  rsa->flags = rsa->method->flags;
  CRYPTO_MUTEX_init(&rsa->lock);
  CRYPTO_new_ex_data(&rsa->ex_data);
  // A failed init is unwound by hand, and finish is not called, so init has to release whatever it
  // acquired before failing.
  if (rsa->method->init != nullptr && !rsa->method->init(rsa)) {
    CRYPTO_free_ex_data(&rsa->ex_data);
    CRYPTO_MUTEX_cleanup(&rsa->lock);
    OPENSSL_free(rsa);
    return nullptr;
  }
  return rsa;
}

int RSA_up_ref(RSA *rsa) noexcept {
  CRYPTO_refcount_inc(&rsa->references);
  return 1;
}

// Drops one reference and destroys the key when none are left; null is accepted. finish runs
// first, while the key's fields are still intact.
void RSA_free(RSA *rsa) noexcept {
  if (rsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&rsa->references)) return;
  if (rsa->method->finish != nullptr) rsa->method->finish(rsa);
  CRYPTO_free_ex_data(&rsa->ex_data);
  BN_free(rsa->n);
  BN_free(rsa->e);
  BN_free(rsa->d);
  BN_free(rsa->p);
  BN_free(rsa->q);
  BN_free(rsa->dmp1);
  BN_free(rsa->dmq1);
  BN_free(rsa->iqmp);
  RSASSA_PSS_PARAMS_free(rsa->pss_params);
  rsa_invalidate_key(rsa);
  CRYPTO_MUTEX_cleanup(&rsa->lock);
  OPENSSL_free(rsa);
}

// Drops values derived from the key so that they are rebuilt from its current components. Pointers
// are reset because the key may live on, and a stale mont_n would be reused with a changed
// modulus. No lock is taken, so the caller must keep other threads off the key.
void rsa_invalidate_key(RSA *rsa) noexcept {
  rsa->frozen = 0;
  BN_MONT_CTX_free(rsa->mont_n);
  rsa->mont_n = nullptr;
  BN_MONT_CTX_free(rsa->mont_p);
  rsa->mont_p = nullptr;
  BN_MONT_CTX_free(rsa->mont_q);
  rsa->mont_q = nullptr;
  BN_free(rsa->d_wide);
  rsa->d_wide = nullptr;
  BN_free(rsa->dmp1_wide);
  rsa->dmp1_wide = nullptr;
  BN_free(rsa->dmq1_wide);
  rsa->dmq1_wide = nullptr;
  BN_free(rsa->iqmp_mont);
  rsa->iqmp_mont = nullptr;
  for (size_t i = 0; i < rsa->num_blindings; i++) BN_BLINDING_free(rsa->blindings[i]);
  OPENSSL_free(rsa->blindings);
  rsa->blindings = nullptr;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = nullptr;
  rsa->num_blindings = 0;
  rsa->blinding_generation = 0;
}

// Modulus length in bytes, rounded up: 2048 bits give 256 and 2049 give 257. Buffers for the
// operations below are sized from it. A size hook takes precedence, so a key without n can still
// report a length.
unsigned RSA_size(const RSA *rsa) noexcept {
  if (rsa->method->size != nullptr) {
    const size_t ret = rsa->method->size(rsa);
    LC_ASSERT(ret < 0xffffffffu);
    return unsigned(ret);
  }
  return rsa->n == nullptr ? 0 : BN_num_bytes(rsa->n);
}

unsigned RSA_bits(const RSA *rsa) noexcept { return rsa->n == nullptr ? 0 : BN_num_bits(rsa->n); }

int RSA_is_opaque(const RSA *rsa) noexcept {
  return rsa->method != nullptr && (rsa->method->flags & RSA_FLAG_OPAQUE);
}

// Sorts a key by which components are present, not by their values. p and q must come together,
// and dmp1, dmq1 and iqmp must come together and need both primes. A key with n, e, d and p but no
// q is therefore invalid. A missing e is accepted only next to n and d alone.
int determine_key_type_for_checking(const RSA *rsa) noexcept {
  if (rsa->n == nullptr) return RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  const bool no_crt = rsa->p == nullptr && rsa->q == nullptr && rsa->dmp1 == nullptr &&
                      rsa->dmq1 == nullptr && rsa->iqmp == nullptr;
  if (rsa->e == nullptr) {
    return rsa->d != nullptr && no_crt ? RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP
                                       : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  }
  if (rsa->d == nullptr) return no_crt ? RSA_KEY_TYPE_FOR_CHECKING_PUBLIC : RSA_KEY_TYPE_FOR_CHECKING_INVALID;
  if (no_crt) return RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MINIMAL;
  if (rsa->p != nullptr && rsa->q != nullptr) {
    if (rsa->dmp1 == nullptr && rsa->dmq1 == nullptr && rsa->iqmp == nullptr) {
      return RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_WITH_PRIMES;
    }
    if (rsa->dmp1 != nullptr && rsa->dmq1 != nullptr && rsa->iqmp != nullptr) {
      return RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_WITH_CRT;
    }
  }
  return RSA_KEY_TYPE_FOR_CHECKING_INVALID;
}

// Bounds n and e before arithmetic is done with them; verification and encryption call it on each
// built-in operation, not just RSA_check_key.
int is_public_component_of_rsa_key_good(const RSA *rsa) noexcept {
  if (rsa->n == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (BN_num_bits(rsa->n) > 16384) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // Montgomery reduction needs an odd modulus.
  if (!BN_is_odd(rsa->n) || BN_is_negative(rsa->n)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  // A missing e passes only if the key's flag announces it.
  if (rsa->e == nullptr) {
    if (rsa->flags & RSA_FLAG_NO_PUBLIC_EXPONENT) return 1;
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  // Odd with at least two bits makes 3 the smallest exponent; 1 would leave the message unchanged.
  if (!BN_is_odd(rsa->e) || BN_is_negative(rsa->e) || BN_num_bits(rsa->e) < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  // With the flag, e may be as large as n - 1. Without it, 33 bits is the limit, which bounds the
  // cost of public operations; 65537 takes 17.
  if (rsa->flags & RSA_FLAG_LARGE_PUBLIC_EXPONENT) {
    if (bn_cmp_words_consttime(rsa->n->d, size_t(rsa->n->width), rsa->e->d, size_t(rsa->e->width)) <= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
      return 0;
    }
  } else if (BN_num_bits(rsa->e) > 33) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  return 1;
}

// Checks the components against each other as far as they are present. Keys without primes stop
// after the n and e checks, so their d is not examined. Success means that the numbers agree, not
// that p and q are prime.
int RSA_check_key(const RSA *key) noexcept {
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const int kind = determine_key_type_for_checking(key);
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_INVALID) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(key)) return 0;
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_PUBLIC || kind == RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_MINIMAL ||
      kind == RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_STRIP) {
    return 1;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *tmp = BN_CTX_get(ctx.get());
  BIGNUM *de = BN_CTX_get(ctx.get());
  BIGNUM *pm1 = BN_CTX_get(ctx.get());
  BIGNUM *qm1 = BN_CTX_get(ctx.get());
  BIGNUM *dmp1 = BN_CTX_get(ctx.get());
  BIGNUM *dmq1 = BN_CTX_get(ctx.get());
  // Once BN_CTX_get fails, later calls on the context fail too, so the last result stands for all
  // six.
  if (dmq1 == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  // Keeps the product small and, together with p*q = n below, rules out a factor of 1.
  if (BN_is_negative(key->p) || BN_cmp(key->p, key->n) >= 0 || BN_is_negative(key->q) ||
      BN_cmp(key->q, key->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    return 0;
  }
  if (!bn_mul_consttime(tmp, key->p, key->q, ctx.get())) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if (BN_cmp(tmp, key->n) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_N_NOT_EQUAL_P_Q);
    return 0;
  }
  if (!bn_usub_consttime(pm1, key->p, BN_value_one()) || !bn_usub_consttime(qm1, key->q, BN_value_one())) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  // n is odd and equals p*q, so p is odd and has the same bit length as p - 1, as 13 and 12 both
  // take four bits. That lets pm1_bits serve for the division by p further down.
  const unsigned pm1_bits = BN_num_bits(pm1);
  const unsigned qm1_bits = BN_num_bits(qm1);
  // Testing d*e modulo p - 1 and q - 1 separately accepts a d derived from their product or from
  // their least common multiple. For p = 11, q = 3, e = 3 and d = 7, 21 leaves 1 modulo both 10
  // and 2. The first remainder goes to tmp because the second overwrites de.
  if (!bn_mul_consttime(de, key->d, key->e, ctx.get()) ||
      !bn_div_consttime(nullptr, tmp, de, pm1, pm1_bits, ctx.get()) ||
      !bn_div_consttime(nullptr, de, de, qm1, qm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if (!BN_is_one(tmp) || !BN_is_one(de)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_D_E_NOT_CONGRUENT_TO_1);
    return 0;
  }
  if (kind == RSA_KEY_TYPE_FOR_CHECKING_PRIVATE_WITH_PRIMES) return 1;
  // The stored exponents must be fully reduced: d = 7 with p = 11 and q = 3 requires 7 and 1.
  if (!bn_div_consttime(nullptr, dmp1, key->d, pm1, pm1_bits, ctx.get()) ||
      !bn_div_consttime(nullptr, dmq1, key->d, qm1, qm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if (BN_cmp(dmp1, key->dmp1) != 0 || BN_cmp(dmq1, key->dmq1) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  if (BN_cmp(key->iqmp, key->p) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  // Confirms that iqmp is the inverse of q modulo p; for q = 3 and p = 11 that is 4, as 12 mod 11
  // = 1.
  if (!bn_mul_consttime(tmp, key->q, key->iqmp, ctx.get()) ||
      !bn_div_consttime(nullptr, tmp, tmp, key->p, pm1_bits, ctx.get())) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if (!BN_is_one(tmp)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_CRT_VALUES_INCORRECT);
    return 0;
  }
  return 1;
}

// ---- public-key operation ------------------------------------------------------------------------

int rsa_verify_raw_no_self_test(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                                size_t in_len, int padding) noexcept {
  // A hook replaces the whole operation, padding included. It returns the output length, or a
  // negative number for failure, which is translated here into *out_len and a 1 or 0 result.
  if (rsa->method->verify_raw != nullptr) {
    const int r = rsa->method->verify_raw(int(max_out), in, out, rsa, padding);
    if (r < 0) {
      *out_len = 0;
      return 0;
    }
    *out_len = size_t(r);
    return 1;
  }
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const unsigned rsa_size = RSA_size(rsa);
  // Asks for a full modulus length even when PKCS #1 padding will leave fewer bytes to return.
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *f = BN_CTX_get(ctx.get());
  BIGNUM *result = BN_CTX_get(ctx.get());
  if (result == nullptr) return 0;
  std::unique_ptr<uint8_t, LcFree> buf_owner;
  uint8_t *buf = out;
  // Raw mode recovers straight into out; otherwise the block goes to a temporary buffer, so that
  // just the payload reaches the caller.
  if (padding != RSA_NO_PADDING) {
    buf_owner.reset(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
    if (!buf_owner) return 0;
    buf = buf_owner.get();
  }
  if (BN_bin2bn(in, in_len, f) == nullptr) return 0;
  // Without this, s and s + n would give the same result and one signature would have more than
  // one encoding.
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    return 0;
  }
  // The first public operation on a key builds mont_n under the lock; later ones reuse it.
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx.get()) ||
      !BN_mod_exp_mont(result, f, rsa->e, &rsa->mont_n->N, ctx.get(), rsa->mont_n)) {
    return 0;
  }
  // Keeps leading zero bytes, since the padding checks expect a full-length block.
  if (!BN_bn2bin_padded(buf, rsa_size, result)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  switch (padding) {
    case RSA_PKCS1_PADDING:
      if (!RSA_padding_check_PKCS1_type_1(out, out_len, rsa_size, buf, rsa_size)) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
        return 0;
      }
      return 1;
    case RSA_NO_PADDING:
      *out_len = rsa_size;
      return 1;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      return 0;
  }
}

int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in, size_t in_len,
                   int padding) noexcept {
  return rsa_verify_raw_no_self_test(rsa, out_len, out, max_out, in, in_len, padding);
}

// Compares the recovered payload with a freshly built prefix and digest instead of parsing it, so
// an altered prefix or extra bytes after the digest are refused.
int rsa_verify_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                            size_t sig_len, RSA *rsa) noexcept {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (hash_nid == NID_md5_sha1 && digest_len != 36) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t rsa_size = RSA_size(rsa);
  std::unique_ptr<uint8_t, LcFree> buf(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
  if (!buf) return 0;
  size_t len;
  if (!rsa_verify_raw_no_self_test(rsa, &len, buf.get(), rsa_size, sig, sig_len, RSA_PKCS1_PADDING)) return 0;
  uint8_t *signed_msg = nullptr;
  size_t signed_msg_len = 0;
  int signed_msg_is_alloced = 0;
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest,
                            digest_len)) {
    return 0;
  }
  int ret = 0;
  // Lengths are compared first because memcmp reads len bytes from both buffers.
  if (len != signed_msg_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
  } else if (memcmp(buf.get(), signed_msg, len) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MISMATCHED_SIGNATURE);
  } else {
    ret = 1;
  }
  // For NID_md5_sha1 this is the caller's own digest, which must not be freed.
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ret;
}

int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len, const uint8_t *sig, size_t sig_len,
               RSA *rsa) noexcept {
  return rsa_verify_no_self_test(hash_nid, digest, digest_len, sig, sig_len, rsa);
}

// Recovers the whole block in raw mode and leaves its structure to the PSS check. That function
// takes no digest length and reads EVP_MD_size(md) bytes, so the length is tested here.
int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                        const EVP_MD *mgf1_md, int salt_len, const uint8_t *sig, size_t sig_len) noexcept {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t rsa_size = RSA_size(rsa);
  std::unique_ptr<uint8_t, LcFree> em(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
  if (!em) return 0;
  size_t em_len;
  if (!rsa_verify_raw_no_self_test(rsa, &em_len, em.get(), rsa_size, sig, sig_len, RSA_NO_PADDING)) return 0;
  if (em_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  return RSA_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em.get(), salt_len);
}

// ---- signing -------------------------------------------------------------------------------------

int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in, size_t in_len,
                 int padding) noexcept {
  // PSS signing arrives here, and so does PKCS #1 signing without a sign hook, so one sign_raw
  // hook can serve both.
  if (rsa->method->sign_raw != nullptr) {
    const int r = rsa->method->sign_raw(int(max_out), in, out, rsa, padding);
    if (r < 0) {
      *out_len = 0;
      return 0;
    }
    *out_len = size_t(r);
    return 1;
  }
  return rsa_default_sign_raw(rsa, out_len, out, max_out, in, in_len, padding);
}

// out must hold RSA_size(rsa) bytes: that size is passed on as the limit, and the caller is not
// asked for one.
int rsa_sign_no_self_test(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
                          unsigned *out_len, RSA *rsa) noexcept {
  if (rsa->method->sign != nullptr) {
    // The hook gets the bare digest, so the length check that RSA_add_pkcs1_prefix would make is
    // done here.
    if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
    return rsa->method->sign(hash_nid, digest, unsigned(digest_len), out, out_len, rsa);
  }
  const unsigned rsa_size = RSA_size(rsa);
  uint8_t *signed_msg = nullptr;
  size_t signed_msg_len = 0;
  int signed_msg_is_alloced = 0;
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest,
                            digest_len)) {
    return 0;
  }
  size_t size_t_out_len;
  int ret = 0;
  // A failure falls through to the free below instead of returning, as signed_msg may be
  // allocated.
  if (RSA_sign_raw(rsa, &size_t_out_len, out, rsa_size, signed_msg, signed_msg_len, RSA_PKCS1_PADDING)) {
    if (size_t_out_len > 0xffffffffu) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_OVERFLOW);
    } else {
      *out_len = unsigned(size_t_out_len);
      ret = 1;
    }
  }
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ret;
}

int RSA_sign(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out, unsigned *out_len,
             RSA *rsa) noexcept {
  return rsa_sign_no_self_test(hash_nid, digest, digest_len, out, out_len, rsa);
}

// Encodes the digest into a full-length block, then signs it with no further padding. The && chain
// stops at the first failure, a failed allocation included.
int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *digest,
                      size_t digest_len, const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len) noexcept {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t padded_len = RSA_size(rsa);
  std::unique_ptr<uint8_t, LcFree> padded(static_cast<uint8_t *>(OPENSSL_malloc(padded_len)));
  return padded && RSA_padding_add_PKCS1_PSS_mgf1(rsa, padded.get(), digest, md, mgf1_md, salt_len) &&
         RSA_sign_raw(rsa, out_len, out, max_out, padded.get(), padded_len, RSA_NO_PADDING);
}

// ---- encryption ----------------------------------------------------------------------------------

int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in, size_t in_len,
                int padding) noexcept {
  if (rsa->method->encrypt != nullptr) {
    const int r = rsa->method->encrypt(int(max_out), in, out, rsa, padding);
    if (r < 0) {
      *out_len = 0;
      return 0;
    }
    *out_len = size_t(r);
    return 1;
  }
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *f = BN_CTX_get(ctx.get());
  BIGNUM *result = BN_CTX_get(ctx.get());
  std::unique_ptr<uint8_t, LcFree> buf(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
  if (result == nullptr || !buf) return 0;
  int ok;
  // The encoders fill all rsa_size bytes, so the steps below don't depend on the padding. OAEP
  // runs with its defaults, SHA-1 for both hashes and an empty label.
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = rsa_padding_add_PKCS1_type_2(buf.get(), rsa_size, in, in_len);
      break;
    case RSA_PKCS1_OAEP_PADDING:
      ok = RSA_padding_add_PKCS1_OAEP_mgf1(buf.get(), rsa_size, in, in_len, nullptr, 0, nullptr, nullptr);
      break;
    case RSA_NO_PADDING:
      ok = RSA_padding_add_none(buf.get(), rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      return 0;
  }
  if (!ok || BN_bin2bn(buf.get(), rsa_size, f) == nullptr) return 0;
  // Raw input can reach n or more and has to be refused, since reduction modulo n would lose the
  // original value.
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
    return 0;
  }
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx.get()) ||
      !BN_mod_exp_mont(result, f, rsa->e, &rsa->mont_n->N, ctx.get(), rsa->mont_n)) {
    return 0;
  }
  // Zeros are added on the left, giving the fixed length that RSA_decrypt demands.
  if (!BN_bn2bin_padded(out, rsa_size, result)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  *out_len = rsa_size;
  return 1;
}

// Applies the private-key transform to the whole input, then strips the padding. The built-in path
// wants RSA_size(rsa) bytes in out, even though padded messages are shorter.
int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in, size_t in_len,
                int padding) noexcept {
  if (rsa->method->decrypt != nullptr) {
    const int r = rsa->method->decrypt(int(max_out), in, out, rsa, padding);
    if (r < 0) {
      *out_len = 0;
      return 0;
    }
    *out_len = size_t(r);
    return 1;
  }
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  std::unique_ptr<uint8_t, LcFree> buf_owner;
  uint8_t *buf = out;
  if (padding != RSA_NO_PADDING) {
    buf_owner.reset(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
    if (!buf_owner) return 0;
    buf = buf_owner.get();
  }
  // The transform is told rsa_size, not in_len, so a ciphertext that lost its leading zeros is
  // refused.
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  if (!rsa_private_transform(rsa, buf, in, rsa_size)) return 0;
  int ok;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = rsa_padding_check_PKCS1_type_2(out, out_len, rsa_size, buf, rsa_size);
      break;
    // The null arguments must match those in RSA_encrypt, or its OAEP blocks would not decode.
    case RSA_PKCS1_OAEP_PADDING:
      ok = RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, rsa_size, buf, rsa_size, nullptr, 0, nullptr,
                                             nullptr);
      break;
    case RSA_NO_PADDING:
      *out_len = rsa_size;
      return 1;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      return 0;
  }
  // Queues one general error after the padding function's own, for both padded modes.
  if (!ok) OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
  return ok;
}

}  // extern "C"
