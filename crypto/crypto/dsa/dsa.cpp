// DSA keys, parameter generation, signing and verification, and DER forms.

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/dsa.h>
#include <klt_lc/mem.h>
#include <klt_lc/rand.h>

#include <memory>

#include "../fipsmodule/bn/internal.h"

namespace {

// Holds DSA keys in a reference-counted record, generates parameters and key pairs, signs and
// verifies digests, and reads and writes parameters and signatures in DER. Parameter generation
// fills p, q and g, key generation needs those three, signing needs the private number and
// verification the public one. dsa_check_key guards key generation, signing, verification and
// parameter parsing, so the arithmetic after it can rely on an odd p and q of bounded size. The
// Montgomery contexts for p and q are built on first use, shared through the record under its
// lock, and dropped whenever p and q are replaced.
constexpr unsigned kMaxModulusBits = 10000;
// Attempts at a signature with r and s both non-zero.
constexpr int kMaxSignIterations = 32;

// Lets unique_ptr release the context on each early return of the functions below.
struct CtxFree {
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
};
// Wipes the number before freeing it, because signing keeps the nonce, its inverse and products of
// the private key in these pointers.
struct BnFree {
  void operator()(BIGNUM *b) const noexcept { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The new number is stored in *out before parsing, so after a failure the caller releases it
// together with the record that holds it.
int parse_integer(CBS *cbs, BIGNUM **out) {
  *out = BN_new();
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

// A record may lack any of its numbers, so null is reported here as an error before the encoder
// would read it.
int marshal_integer(CBB *cbb, const BIGNUM *bn) {
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

// Big-endian increment of a seed, modulo 2^(8 len).
void seed_increment(uint8_t *seed, size_t len) {
  // The carry moves towards index 0 only while a byte wraps to zero: 01 ff becomes 02 00, and ff
  // ff becomes 00 00.
  for (size_t i = len; i-- > 0;) {
    if (++seed[i] != 0) break;
  }
}

// Builds the context for p on the first call and reuses it afterwards. The const is cast away
// because filling this cache leaves the key's value unchanged, and the lock lets threads sharing
// one key race to fill it. Code that replaces p must free and null the cached context, or later
// exponentiations would use the old modulus.
int mont_p(const DSA *dsa, BN_CTX *ctx) {
  DSA *m = const_cast<DSA *>(dsa);
  return BN_MONT_CTX_set_locked(&m->method_mont_p, &m->method_mont_lock, dsa->p, ctx);
}

int mont_q(const DSA *dsa, BN_CTX *ctx) {
  DSA *m = const_cast<DSA *>(dsa);
  return BN_MONT_CTX_set_locked(&m->method_mont_q, &m->method_mont_lock, dsa->q, ctx);
}

}  // namespace

extern "C" {

// The zeroed record starts with null numbers and null Montgomery contexts, which the other
// functions read as absent. The caller holds the single initial reference.
DSA *DSA_new(void) noexcept {
  DSA *dsa = static_cast<DSA *>(OPENSSL_zalloc(sizeof(DSA)));
  if (dsa == nullptr) return nullptr;
  dsa->references = 1;
  CRYPTO_MUTEX_init(&dsa->method_mont_lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

void DSA_free(DSA *dsa) noexcept {
  // Only the call that drops the last reference goes on to release the fields; earlier calls just
  // lower the count.
  if (dsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dsa->references)) return;
  CRYPTO_free_ex_data(&dsa->ex_data);
  BN_clear_free(dsa->p);
  BN_clear_free(dsa->q);
  BN_clear_free(dsa->g);
  BN_clear_free(dsa->pub_key);
  BN_clear_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->method_mont_p);
  BN_MONT_CTX_free(dsa->method_mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->method_mont_lock);
  OPENSSL_free(dsa);
}

// Each successful call must be matched by one more DSA_free.
int DSA_up_ref(DSA *dsa) noexcept {
  CRYPTO_refcount_inc(&dsa->references);
  return 1;
}

// Checks form and range only: it does not test primality, nor that q divides p - 1. The public and
// private numbers are optional here, so callers that need one must test for it themselves.
int dsa_check_key(const DSA *dsa) noexcept {
  if (dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  if (BN_is_negative(dsa->p) || BN_is_negative(dsa->q) || BN_is_zero(dsa->p) || BN_is_zero(dsa->q) ||
      !BN_is_odd(dsa->p) || !BN_is_odd(dsa->q) || BN_cmp(dsa->q, dsa->p) >= 0 || BN_is_negative(dsa->g) ||
      BN_is_zero(dsa->g) || BN_cmp(dsa->g, dsa->p) >= 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const unsigned q_bits = BN_num_bits(dsa->q);
  // Each permitted length is a multiple of 8, which lets signing and verification cut a digest to
  // q's length on a byte boundary.
  if (q_bits != 160 && q_bits != 224 && q_bits != 256) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE);
    return 0;
  }
  if (BN_num_bits(dsa->p) > kMaxModulusBits) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  if (dsa->pub_key != nullptr &&
      (BN_is_negative(dsa->pub_key) || BN_is_zero(dsa->pub_key) || BN_cmp(dsa->pub_key, dsa->p) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  if (dsa->priv_key != nullptr &&
      (BN_is_negative(dsa->priv_key) || BN_is_zero(dsa->priv_key) || BN_cmp(dsa->priv_key, dsa->q) >= 0)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

// Derives q and p by hashing a seed, then finds g, and installs the three together at the end, so
// a failure leaves the numbers in dsa unchanged. The digest's output length fixes the length of q:
// 20, 28 or 32 bytes give 160, 224 or 256 bits.
int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *evpmd, const uint8_t *seed_in, size_t seed_len,
                          int *out_counter, unsigned long *out_h, BN_GENCB *cb) noexcept {
  if (bits > kMaxModulusBits) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const size_t qsize = EVP_MD_size(evpmd);
  if (qsize != 20 && qsize != 28 && qsize != 32) return 0;
  if (bits < 512) bits = 512;
  // Rounds up to a multiple of 64, so a request for 1000 bits becomes (1000 + 63) / 64 * 64 =
  // 1024.
  bits = (bits + 63) / 64 * 64;
  uint8_t seed[32], md[32], buf[32], buf2[32];
  bool seed_is_random = seed_in == nullptr;
  if (seed_in != nullptr) {
    // A shorter seed is refused, while of a longer one only the first qsize bytes are used.
    if (seed_len < qsize) return 0;
    OPENSSL_memcpy(seed, seed_in, qsize);
  }
  std::unique_ptr<BN_CTX, CtxFree> ctx_owner(BN_CTX_new());
  BN_CTX *ctx = ctx_owner.get();
  if (ctx == nullptr) return 0;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *r0 = BN_CTX_get(ctx);
  BIGNUM *W = BN_CTX_get(ctx);
  BIGNUM *q = BN_CTX_get(ctx);
  BIGNUM *X = BN_CTX_get(ctx);
  BIGNUM *c = BN_CTX_get(ctx);
  BIGNUM *p = BN_CTX_get(ctx);
  BIGNUM *test = BN_CTX_get(ctx);
  // These are declared ahead of the first goto, since C++ does not let a jump pass over an
  // initialised variable that is still in scope at the label.
  int ok = 0, counter = 0, m = 0;
  unsigned long h = 2;
  std::unique_ptr<BN_MONT_CTX, klt_lc::BnFree> mont;
  // The n + 1 hashes must cover at least bits - 1 bits. For 2048 bits n is 2047 / 160 = 12, so 13
  // hashes are joined: 2080 bits with a 20-byte digest, 3328 with a 32-byte one, and the mask
  // below trims the excess.
  const int n = int((bits - 1) / 160);
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last pointer
  // covers all seven. test becomes 2^(bits - 1), the smallest value of the wanted length.
  if (test == nullptr || !BN_lshift(test, BN_value_one(), int(bits) - 1)) goto err;
  for (;;) {
    // Find q.
    for (;;) {
      if (!BN_GENCB_call(cb, 0, m++)) goto err;
      if (seed_is_random) RAND_bytes(seed, qsize);
      OPENSSL_memcpy(buf, seed, qsize);
      OPENSSL_memcpy(buf2, seed, qsize);
      seed_increment(buf, qsize);
      if (!EVP_Digest(seed, qsize, md, nullptr, evpmd, nullptr) ||
          !EVP_Digest(buf, qsize, buf2, nullptr, evpmd, nullptr)) {
        goto err;
      }
      for (size_t i = 0; i < qsize; i++) md[i] ^= buf2[i];
      // Setting the top bit gives q its full length, and setting the lowest makes it odd.
      md[0] |= 0x80;
      md[qsize - 1] |= 0x01;
      if (!BN_bin2bn(md, qsize, q)) goto err;
      const int r = BN_is_prime_fasttest_ex(q, 50, ctx, seed_is_random, cb);
      if (r < 0) goto err;
      if (r > 0) break;
      // A caller's seed gets one try at q; after that random seeds take over, because hashing the
      // same seed again would give the same composite.
      seed_is_random = true;
    }
    if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) goto err;
    // Find p: buf starts at seed + 1 and is incremented before each hash.
    OPENSSL_memcpy(buf, seed, qsize);
    seed_increment(buf, qsize);
    for (counter = 0; counter <= 4095; counter++) {
      if (counter != 0 && !BN_GENCB_call(cb, 0, counter)) goto err;
      BN_zero(W);
      for (int k = 0; k <= n; k++) {
        // Block k is the hash of seed + 2 + k on the first pass, shifted to its place in W. buf
        // keeps its value between passes, so each candidate for p uses the next run of seed
        // values.
        seed_increment(buf, qsize);
        if (!EVP_Digest(buf, qsize, md, nullptr, evpmd, nullptr) || !BN_bin2bn(md, qsize, r0) ||
            !BN_lshift(r0, r0, int(qsize) * 8 * k) || !BN_add(W, W, r0)) {
          goto err;
        }
      }
      // X is W with the top bit added, and p = X - (X mod 2q - 1), which makes p - 1 a multiple of
      // 2q. With X = 100 and q = 7, c is 100 mod 14 = 2, and p = 100 - 1 = 99, where 98 = 7 * 14.
      if (!BN_mask_bits(W, int(bits) - 1) || !BN_copy(X, W) || !BN_add(X, X, test) || !BN_lshift1(r0, q) ||
          !BN_div(nullptr, c, X, r0, ctx) || !BN_sub_word(c, 1) || !BN_sub(p, X, c)) {
        goto err;
      }
      // The subtraction can take p just below 2^(bits - 1); such a candidate is one bit short and
      // is passed over.
      if (BN_cmp(p, test) >= 0) {
        const int r = BN_is_prime_fasttest_ex(p, 50, ctx, 1, cb);
        if (r < 0) goto err;
        if (r > 0) goto found;
      }
    }
    // After 4096 candidates without a prime the search restarts from a new q. It must use a fresh
    // seed, since a caller's seed would repeat the same failing run.
    seed_is_random = true;
  }
found:
  if (!BN_GENCB_call(cb, 2, 1)) goto err;
  {
    // g = h^((p - 1) / q) for the first h that does not give 1.
    BIGNUM *e = r0;
    BIGNUM *g = W;
    if (!BN_sub(e, p, BN_value_one()) || !BN_div(e, nullptr, e, q, ctx)) goto err;
    mont.reset(BN_MONT_CTX_new_for_modulus(p, ctx));
    if (!mont) goto err;
    // h^(p - 1) is 1 modulo p, so g^q is 1 as well; as q is prime, a g other than 1 has order
    // exactly q.
    for (h = 2;; h++) {
      BN_set_word(X, h);
      if (!BN_mod_exp_mont(g, X, e, p, ctx, mont.get())) goto err;
      if (!BN_is_one(g)) break;
    }
    if (!BN_GENCB_call(cb, 3, 1)) goto err;
    // The numbers in ctx end with its frame, so the record needs copies of its own. BN_free
    // accepts null, which lets one branch clean up any mix of failed copies.
    BIGNUM *np = BN_dup(p), *nq = BN_dup(q), *ng = BN_dup(g);
    if (np == nullptr || nq == nullptr || ng == nullptr) {
      BN_free(np);
      BN_free(nq);
      BN_free(ng);
      goto err;
    }
    BN_free(dsa->p);
    BN_free(dsa->q);
    BN_free(dsa->g);
    dsa->p = np;
    dsa->q = nq;
    dsa->g = ng;
    BN_MONT_CTX_free(dsa->method_mont_p);
    dsa->method_mont_p = nullptr;
    BN_MONT_CTX_free(dsa->method_mont_q);
    dsa->method_mont_q = nullptr;
    if (out_counter != nullptr) *out_counter = counter;
    if (out_h != nullptr) *out_h = h;
  }
  ok = 1;
err:
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(buf2, sizeof(buf2));
  OPENSSL_cleanse(md, sizeof(md));
  return ok;
}

int DSA_generate_parameters_ex(DSA *dsa, unsigned bits, const uint8_t *seed, size_t seed_len,
                               int *out_counter, unsigned long *out_h, BN_GENCB *cb) noexcept {
  // SHA-1 yields 20 bytes, so this entry point produces a 160-bit q whatever modulus length is
  // asked for.
  return dsa_internal_paramgen(dsa, bits, EVP_sha1(), seed, seed_len, out_counter, out_h, cb);
}

int DSA_generate_key(DSA *dsa) noexcept {
  if (!dsa_check_key(dsa)) return 0;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  // Numbers already in the key are overwritten in place; otherwise new ones are allocated and
  // attached only on success. That is why the failure path frees just those the key does not yet
  // hold.
  BIGNUM *priv_key = dsa->priv_key != nullptr ? dsa->priv_key : BN_new();
  BIGNUM *pub_key = dsa->pub_key != nullptr ? dsa->pub_key : BN_new();
  // The private number is drawn from 1 to q - 1, and the public one is g raised to it modulo p.
  // mont_p has to run before its cached context is read as an argument, an order that &&
  // guarantees.
  const int ok = priv_key != nullptr && pub_key != nullptr && BN_rand_range_ex(priv_key, 1, dsa->q) &&
                 mont_p(dsa, ctx.get()) &&
                 BN_mod_exp_mont_consttime(pub_key, dsa->g, priv_key, dsa->p, ctx.get(), dsa->method_mont_p);
  if (!ok) {
    if (dsa->priv_key == nullptr) BN_free(priv_key);
    if (dsa->pub_key == nullptr) BN_free(pub_key);
    return 0;
  }
  dsa->priv_key = priv_key;
  dsa->pub_key = pub_key;
  return 1;
}

DSA_SIG *DSA_SIG_new(void) noexcept { return static_cast<DSA_SIG *>(OPENSSL_zalloc(sizeof(DSA_SIG))); }

void DSA_SIG_free(DSA_SIG *sig) noexcept {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa) noexcept {
  if (!dsa_check_key(dsa)) return nullptr;
  if (dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  std::unique_ptr<BN_CTX, CtxFree> ctx_owner(BN_CTX_new());
  BN_CTX *ctx = ctx_owner.get();
  BnPtr k(BN_new()), kinv(BN_new()), m(BN_new()), xr(BN_new()), r(BN_new()), s(BN_new());
  if (ctx == nullptr || !k || !kinv || !m || !xr || !r || !s) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
    return nullptr;
  }
  for (int iteration = 0;; iteration++) {
    if (iteration > kMaxSignIterations) {
      OPENSSL_PUT_ERROR(DSA, DSA_R_TOO_MANY_ITERATIONS);
      OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
      return nullptr;
    }
    // Every attempt draws a new k, since two signatures sharing one would reveal the private key.
    // r is (g^k mod p) mod q. The inverse relies on q being prime, which dsa_check_key does not
    // establish.
    if (!BN_rand_range_ex(k.get(), 1, dsa->q) || !mont_p(dsa, ctx) || !mont_q(dsa, ctx) ||
        !BN_mod_exp_mont_consttime(r.get(), dsa->g, k.get(), dsa->p, ctx, dsa->method_mont_p) ||
        !BN_div(nullptr, r.get(), r.get(), dsa->q, ctx) ||
        !bn_mod_inverse_prime(kinv.get(), k.get(), dsa->q, ctx, dsa->method_mont_q) ||
        !BN_to_montgomery(kinv.get(), kinv.get(), dsa->method_mont_q, ctx)) {
      OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
      return nullptr;
    }
    // The leftmost bytes of the digest; q's length is a multiple of 8 bits, so one conditional
    // subtraction reduces it.
    size_t len = digest_len;
    if (len > BN_num_bytes(dsa->q)) len = BN_num_bytes(dsa->q);
    const size_t qw = size_t(dsa->q->width);
    // The subtraction below works on raw words, so m is padded to q's word count and xr is given
    // room to serve as scratch; its contents are replaced by the product afterwards.
    if (!BN_bin2bn(digest, len, m.get()) || !bn_resize_words(m.get(), qw) || !bn_wexpand(xr.get(), qw)) {
      OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
      return nullptr;
    }
    // q has its top bit set, so an m of the same byte length is below 2q. With an 8-bit q of 131,
    // m is at most 255, and 255 - 131 = 124 is already reduced.
    bn_reduce_once_in_place(m->d, 0, dsa->q->d, xr->d, qw);
    // s = (m + x r) / k mod q. k^-1 is held in Montgomery form, so its product comes out ordinary;
    // x r R^-1 is taken back up by one conversion.
    if (!BN_mod_mul_montgomery(xr.get(), dsa->priv_key, r.get(), dsa->method_mont_q, ctx) ||
        !BN_to_montgomery(xr.get(), xr.get(), dsa->method_mont_q, ctx) ||
        !bn_mod_add_consttime(s.get(), xr.get(), m.get(), dsa->q, ctx) ||
        !BN_mod_mul_montgomery(s.get(), s.get(), kinv.get(), dsa->method_mont_q, ctx)) {
      OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
      return nullptr;
    }
    // A zero r would drop the private key from s, and a zero s has no inverse for the verifier, so
    // either one leads to another attempt with a new k.
    if (!BN_is_zero(r.get()) && !BN_is_zero(s.get())) break;
  }
  DSA_SIG *ret = DSA_SIG_new();
  if (ret == nullptr) return nullptr;
  bn_set_minimal_width(r.get());
  bn_set_minimal_width(s.get());
  // Ownership passes to the signature, which the caller releases with DSA_SIG_free.
  ret->r = r.release();
  ret->s = s.release();
  return ret;
}

// The return value says whether the check could be carried out, and *out_valid says whether the
// signature matched. Both must be looked at.
int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                           const DSA *dsa) noexcept {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) return 0;
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  // An r or s outside 1 to q - 1 makes the signature invalid without being an error, so the call
  // returns 1 with *out_valid still 0.
  if (BN_is_zero(sig->r) || BN_is_negative(sig->r) || BN_ucmp(sig->r, dsa->q) >= 0 || BN_is_zero(sig->s) ||
      BN_is_negative(sig->s) || BN_ucmp(sig->s, dsa->q) >= 0) {
    return 1;
  }
  std::unique_ptr<BN_CTX, CtxFree> ctx_owner(BN_CTX_new());
  BN_CTX *ctx = ctx_owner.get();
  if (ctx == nullptr) return 0;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *u1 = BN_CTX_get(ctx);
  BIGNUM *u2 = BN_CTX_get(ctx);
  BIGNUM *t1 = BN_CTX_get(ctx);
  if (t1 == nullptr || BN_mod_inverse(u2, sig->s, dsa->q, ctx) == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
    return 0;
  }
  size_t len = digest_len;
  if (len > BN_num_bits(dsa->q) / 8) len = BN_num_bits(dsa->q) / 8;
  // With w = 1/s, this computes g^(m w) * y^(r w) mod p, then reduces it modulo q. For a genuine
  // signature the exponents add up to k, which gives r again. m needs no reduction first, as
  // BN_mod_mul reduces the product.
  if (!BN_bin2bn(digest, len, u1) || !BN_mod_mul(u1, u1, u2, dsa->q, ctx) ||
      !BN_mod_mul(u2, sig->r, u2, dsa->q, ctx) || !mont_p(dsa, ctx) ||
      !BN_mod_exp2_mont(t1, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx, dsa->method_mont_p) ||
      !BN_div(nullptr, u1, t1, dsa->q, ctx)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_BN_LIB);
    return 0;
  }
  *out_valid = BN_ucmp(u1, sig->r) == 0;
  return 1;
}

// Folds both results into one: 1 for a match, 0 for a mismatch and -1 for an error. Callers must
// compare with 1, because -1 also counts as true.
int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig, const DSA *dsa) noexcept {
  int valid;
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) return -1;
  return valid;
}

// Bytes taken by a DER length field: one below 0x80, otherwise a prefix byte plus the length's own
// bytes. 70 needs 1, and 200 needs 2.
static size_t der_len_len(size_t len) {
  if (len < 0x80) return 1;
  size_t ret = 1;
  while (len > 0) {
    ret++;
    len >>= 8;
  }
  return ret;
}

int DSA_size(const DSA *dsa) noexcept {
  if (dsa->q == nullptr) return 0;
  const size_t order_len = BN_num_bytes(dsa->q);
  // An INTEGER of up to order_len bytes plus a leading zero.
  const size_t integer_len = 1 + der_len_len(order_len + 1) + order_len + 1;
  // For a 256-bit q each INTEGER takes at most 1 + 1 + 32 + 1 = 35 bytes, the pair 70, and the
  // whole SEQUENCE 1 + 1 + 70 = 72.
  const size_t value_len = 2 * integer_len;
  const size_t ret = 1 + der_len_len(value_len) + value_len;
  return ret > size_t(INT32_MAX) ? 0 : int(ret);
}

// Bytes left inside the SEQUENCE are an error, but bytes after it stay in cbs for the caller to
// judge. The ranges of r and s are left to verification.
DSA_SIG *DSA_SIG_parse(CBS *cbs) noexcept {
  DSA_SIG *ret = DSA_SIG_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->r) ||
      !parse_integer(&child, &ret->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) noexcept {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, sig->r) ||
      !marshal_integer(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

DSA *DSA_parse_parameters(CBS *cbs) noexcept {
  DSA *ret = DSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->p) ||
      !parse_integer(&child, &ret->q) || !parse_integer(&child, &ret->g) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_DECODE_ERROR);
    DSA_free(ret);
    return nullptr;
  }
  // Parsed parameters must also pass the range checks, so a caller never receives a record whose
  // numbers are merely well-formed DER.
  if (!dsa_check_key(ret)) {
    DSA_free(ret);
    return nullptr;
  }
  return ret;
}

int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) noexcept {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, dsa->p) ||
      !marshal_integer(&child, dsa->q) || !marshal_integer(&child, dsa->g) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int dsa_copy_parameters(DSA *to, const DSA *from) noexcept {
  // All three are duplicated before any is installed, so a failure leaves to as it was.
  if (from->p == nullptr || from->q == nullptr || from->g == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  BIGNUM *p = BN_dup(from->p), *q = BN_dup(from->q), *g = BN_dup(from->g);
  if (p == nullptr || q == nullptr || g == nullptr) {
    BN_free(p);
    BN_free(q);
    BN_free(g);
    return 0;
  }
  BN_free(to->p);
  BN_free(to->q);
  BN_free(to->g);
  to->p = p;
  to->q = q;
  to->g = g;
  // The cached contexts belong to the old p and q, so they are dropped here and rebuilt on next
  // use.
  BN_MONT_CTX_free(to->method_mont_p);
  to->method_mont_p = nullptr;
  BN_MONT_CTX_free(to->method_mont_q);
  to->method_mont_q = nullptr;
  return 1;
}

}  // extern "C"
