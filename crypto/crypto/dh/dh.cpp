// Finite-field Diffie-Hellman.

#include <klt_lc/bytestring.h>
#include <klt_lc/dh.h>
#include <klt_lc/mem.h>

#include <memory>

#include "../fipsmodule/bn/internal.h"

namespace {

// Implements finite-field Diffie-Hellman on a reference-counted DH object: loading, generating,
// checking and encoding parameters, making key pairs and deriving shared secrets. Key generation,
// peer-key checks and derivation first pass through dh_check_params_fast, so the arithmetic after
// it can rely on an odd, bounded modulus. The Montgomery context for p is built on first use under
// a lock and kept in mont_p, so code that replaces p has to drop it. Both public derivation
// functions share dh_compute_key and differ only in how they write the secret out.
constexpr unsigned kMaxModulusBits = 10000;

struct CtxFree {
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
};

// Builds dh->mont_p on first use and reuses it afterwards; the lock lets threads sharing one DH
// race here without building it twice. Callers read dh->mont_p only after this has succeeded.
int dh_mont_p(DH *dh, BN_CTX *ctx) {
  return BN_MONT_CTX_set_locked(&dh->mont_p, &dh->mont_p_lock, dh->p, ctx);
}

// Computes peers_key^priv_key mod p into out_shared_key, which the caller owns. The peer's value
// is checked before the private key touches it, and the result is checked again before it is
// handed back.
int dh_compute_key(DH *dh, BIGNUM *out_shared_key, const BIGNUM *peers_key, BN_CTX *ctx) {
  if (!dh_check_params_fast(dh)) return 0;
  if (dh->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DH, DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int check_result;
  // DH_check_pub_key returns 1 even for a bad key, as long as the check itself could run; the
  // verdict is in check_result, so both must be tested.
  if (!DH_check_pub_key(dh, peers_key, &check_result) || check_result) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *p_minus_1 = BN_CTX_get(ctx);
  if (p_minus_1 == nullptr || !dh_mont_p(dh, ctx)) return 0;
  // The exponent is the private key, hence the constant-time exponentiation.
  if (!BN_mod_exp_mont_consttime(out_shared_key, peers_key, dh->priv_key, dh->p, ctx, dh->mont_p) ||
      !BN_copy(p_minus_1, dh->p) || !BN_sub_word(p_minus_1, 1)) {
    OPENSSL_PUT_ERROR(DH, DH_R_BN_LIB);
    return 0;
  }
  // A secret of 0, 1 or p - 1 gives away the private value's parity or more.
  if (BN_cmp_word(out_shared_key, 1) <= 0 || BN_cmp(out_shared_key, p_minus_1) == 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

// The zeroed allocation leaves every BIGNUM pointer and mont_p null, which the other functions
// read as "not set". The caller holds the single initial reference.
DH *DH_new(void) noexcept {
  DH *dh = static_cast<DH *>(OPENSSL_zalloc(sizeof(DH)));
  if (dh == nullptr) return nullptr;
  CRYPTO_MUTEX_init(&dh->mont_p_lock);
  dh->references = 1;
  return dh;
}

void DH_free(DH *dh) noexcept {
  // Only the caller that drops the last reference goes on to destroy the members; earlier calls
  // just lower the count.
  if (dh == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dh->references)) return;
  BN_MONT_CTX_free(dh->mont_p);
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->q);
  BN_clear_free(dh->pub_key);
  BN_clear_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->mont_p_lock);
  OPENSSL_free(dh);
}

int DH_up_ref(DH *dh) noexcept {
  CRYPTO_refcount_inc(&dh->references);
  return 1;
}

unsigned DH_bits(const DH *dh) noexcept { return dh->p == nullptr ? 0 : BN_num_bits(dh->p); }
int DH_size(const DH *dh) noexcept { return dh->p == nullptr ? 0 : int(BN_num_bytes(dh->p)); }
const BIGNUM *DH_get0_p(const DH *dh) noexcept { return dh->p; }
const BIGNUM *DH_get0_q(const DH *dh) noexcept { return dh->q; }
const BIGNUM *DH_get0_g(const DH *dh) noexcept { return dh->g; }
const BIGNUM *DH_get0_pub_key(const DH *dh) noexcept { return dh->pub_key; }

// Takes ownership of the non-null arguments, but only when it returns 1. A null argument keeps the
// present value, so p and g may be null only if already set. The test runs before anything is
// changed, so after a 0 the caller still owns all three.
int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) noexcept {
  if ((dh->p == nullptr && p == nullptr) || (dh->g == nullptr && g == nullptr)) return 0;
  if (p != nullptr) {
    BN_free(dh->p);
    dh->p = p;
  }
  if (q != nullptr) {
    BN_free(dh->q);
    dh->q = q;
  }
  if (g != nullptr) {
    BN_free(dh->g);
    dh->g = g;
  }
  // The cached context belongs to the old modulus; keeping it would make later exponentiations
  // reduce by the wrong number.
  BN_MONT_CTX_free(dh->mont_p);
  dh->mont_p = nullptr;
  return 1;
}

// Cheap structural checks only: p is not tested for primality, nor g for its order. Passing means
// p is odd and at most 10000 bits, q if present is no larger than p, and g lies in [1, p - 1].
int dh_check_params_fast(const DH *dh) noexcept {
  // Parameters that were never set fail like bad ones instead of being read through a null pointer.
  if (dh->p == nullptr || dh->g == nullptr) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  // Montgomery reduction needs an odd modulus, and the size cap bounds the cost of an
  // exponentiation.
  if (BN_is_negative(dh->p) || !BN_is_odd(dh->p) || BN_num_bits(dh->p) > kMaxModulusBits) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  // BN_ucmp compares magnitudes and ignores the sign, so negative values have to be ruled out
  // separately.
  if (dh->q != nullptr && (BN_is_negative(dh->q) || BN_ucmp(dh->q, dh->p) > 0)) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  if (BN_is_negative(dh->g) || BN_is_zero(dh->g) || BN_ucmp(dh->g, dh->p) >= 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

// Reads a SEQUENCE of p, g and an optional private-value length; q stays null. The unique_ptr
// frees the partly filled DH on every early return, and bytes after the SEQUENCE remain in cbs for
// the caller.
DH *DH_parse_parameters(CBS *cbs) noexcept {
  std::unique_ptr<DH, decltype(&DH_free)> ret(DH_new(), DH_free);
  if (!ret) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || (ret->p = BN_new()) == nullptr ||
      !BN_parse_asn1_unsigned(&child, ret->p) || (ret->g = BN_new()) == nullptr ||
      !BN_parse_asn1_unsigned(&child, ret->g)) {
    OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
    return nullptr;
  }
  uint64_t priv_length;
  if (CBS_len(&child) != 0) {
    // The limit keeps the narrowing to unsigned below from losing bits. An encoded 0 ends up the
    // same as an absent length.
    if (!CBS_get_asn1_uint64(&child, &priv_length) || priv_length > UINT32_MAX) {
      OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
      return nullptr;
    }
    ret->priv_length = unsigned(priv_length);
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
    return nullptr;
  }
  if (!dh_check_params_fast(ret.get())) {
    OPENSSL_PUT_ERROR(DH, DH_R_DECODE_ERROR);
    return nullptr;
  }
  return ret.release();
}

// Writes the form DH_parse_parameters reads. The length is left out when it is 0, and q is not
// written, so it does not survive a round trip.
int DH_marshal_parameters(CBB *cbb, const DH *dh) noexcept {
  if (dh->p == nullptr || dh->g == nullptr) {
    OPENSSL_PUT_ERROR(DH, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, dh->p) ||
      !BN_marshal_asn1(&child, dh->g) ||
      (dh->priv_length != 0 && !CBB_add_asn1_uint64(&child, dh->priv_length)) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(DH, DH_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb) noexcept {
  if (prime_bits < 1 || prime_bits > int(kMaxModulusBits)) {
    OPENSSL_PUT_ERROR(DH, DH_R_MODULUS_TOO_LARGE);
    return 0;
  }
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  // Declared after ctx, so it is destroyed first, while the BN_CTX it refers to is still alive.
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *t1 = BN_CTX_get(ctx.get());
  BIGNUM *t2 = BN_CTX_get(ctx.get());
  // Once one BN_CTX_get fails, later ones fail too, so testing t2 also covers t1.
  int ok = t2 != nullptr;
  if (ok && dh->p == nullptr) ok = (dh->p = BN_new()) != nullptr;
  if (ok && dh->g == nullptr) ok = (dh->g = BN_new()) != nullptr;
  if (ok && generator <= 1) {
    OPENSSL_PUT_ERROR(DH, DH_R_BAD_GENERATOR);
    ok = 0;
  }
  if (ok) {
    // t1 and t2 force p mod t1 == t2, chosen so the generator is a non-residue and generates the
    // whole group of a safe prime. For 2, p mod 24 is 11, as with p = 11; for 5, p mod 10 is 3, as
    // with p = 23. Other generators only get an odd p, with no such guarantee.
    if (generator == DH_GENERATOR_2) {
      ok = BN_set_word(t1, 24) && BN_set_word(t2, 11);
    } else if (generator == DH_GENERATOR_5) {
      ok = BN_set_word(t1, 10) && BN_set_word(t2, 3);
    } else {
      ok = BN_set_word(t1, 2) && BN_set_word(t2, 1);
    }
  }
  ok = ok && BN_generate_prime_ex(dh->p, prime_bits, 1, t1, t2, cb) && BN_GENCB_call(cb, 3, 0) &&
       BN_set_word(dh->g, BN_ULONG(generator));
  if (!ok) {
    OPENSSL_PUT_ERROR(DH, DH_R_BN_LIB);
    return 0;
  }
  // p was overwritten in place, so a context made for its former value no longer fits.
  BN_MONT_CTX_free(dh->mont_p);
  dh->mont_p = nullptr;
  return 1;
}

// Returns 0 only if the check could not be carried out; problems with the key are reported as bits
// in out_flags. The accepted range is [2, p - 2]: with p = 23, 1 is too small, 22 too large, and 2
// to 21 pass.
int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *out_flags) noexcept {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) return 0;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *tmp = BN_CTX_get(ctx.get());
  if (tmp == nullptr || !BN_set_word(tmp, 1)) return 0;
  if (BN_cmp(pub_key, tmp) <= 0) *out_flags |= DH_PUBKEY_TOO_SMALL;
  if (!BN_copy(tmp, dh->p) || !BN_sub_word(tmp, 1)) return 0;
  if (BN_cmp(pub_key, tmp) >= 0) *out_flags |= DH_PUBKEY_TOO_LARGE;
  // y^q must be 1 in the subgroup; a value already out of range is not exponentiated.
  if (dh->q != nullptr && *out_flags == 0) {
    if (!BN_mod_exp_mont(tmp, pub_key, dh->q, dh->p, ctx.get(), nullptr)) return 0;
    if (!BN_is_one(tmp)) *out_flags |= DH_PUBKEY_INVALID;
  }
  return 1;
}

// Keeps an existing private key and recomputes only the public one; otherwise draws a new private
// key first.
int DH_generate_key(DH *dh) noexcept {
  if (!dh_check_params_fast(dh)) return 0;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  BIGNUM *pub_key = dh->pub_key != nullptr ? dh->pub_key : BN_new();
  BIGNUM *priv_key = dh->priv_key != nullptr ? dh->priv_key : BN_new();
  int ok = pub_key != nullptr && priv_key != nullptr && dh_mont_p(dh, ctx.get());
  if (ok && dh->priv_key == nullptr) {
    static const uint8_t kDefaultAdditionalData[32] = {0};
    if (dh->q != nullptr) {
      // The words are written straight into priv_key->d, so room is reserved first and width and
      // sign are set by hand afterwards. The value lies in [1, q).
      ok = bn_wexpand(priv_key, size_t(dh->q->width)) &&
           bn_rand_range_words(priv_key->d, 1, dh->q->d, size_t(dh->q->width), kDefaultAdditionalData);
      if (ok) {
        priv_key->width = dh->q->width;
        priv_key->neg = 0;
      }
    } else {
      // Below 2^priv_length when one was asked for and is shorter than p, else below p / 2.
      BIGNUM *bound = BN_new();
      ok = bound != nullptr;
      const unsigned p_bits = BN_num_bits(dh->p);
      // With a 2048-bit p and priv_length 256, the private key is drawn from [1, 2^256); with no
      // length, p = 23 gives a bound of 11 and keys from 1 to 10.
      if (ok && dh->priv_length != 0 && dh->priv_length < p_bits - 1) {
        ok = BN_set_bit(bound, int(dh->priv_length));
      } else if (ok) {
        ok = BN_rshift1(bound, dh->p);
      }
      ok = ok && BN_rand_range_ex(priv_key, 1, bound);
      BN_free(bound);
    }
  }
  ok = ok && BN_mod_exp_mont_consttime(pub_key, dh->g, priv_key, dh->p, ctx.get(), dh->mont_p);
  if (!ok) {
    OPENSSL_PUT_ERROR(DH, DH_R_BN_LIB);
    // Frees only what was allocated here; a BIGNUM that dh already holds stays with dh.
    if (dh->pub_key == nullptr) BN_free(pub_key);
    if (dh->priv_key == nullptr) BN_free(priv_key);
    return 0;
  }
  dh->pub_key = pub_key;
  dh->priv_key = priv_key;
  return 1;
}

// Writes the secret without leading zero bytes and returns its length, or -1 on failure. With a
// 256-byte p, a secret below 2^2040 takes 255 bytes or fewer, so out must have room for DH_size
// bytes but may be filled only in part.
int DH_compute_key(uint8_t *out, const BIGNUM *peers_key, DH *dh) noexcept {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return -1;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *shared_key = BN_CTX_get(ctx.get());
  if (shared_key == nullptr || !dh_compute_key(dh, shared_key, peers_key, ctx.get())) return -1;
  return int(BN_bn2bin(shared_key, out));
}

// Left-pads the secret with zeros to the size of p, so the length returned does not depend on the
// secret.
int dh_compute_key_padded_no_self_test(uint8_t *out, const BIGNUM *peers_key, DH *dh) noexcept {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!ctx) return -1;
  klt_lc::BnCtxFrame frame(ctx.get());
  BIGNUM *shared_key = BN_CTX_get(ctx.get());
  const int dh_size = DH_size(dh);
  if (shared_key == nullptr || !dh_compute_key(dh, shared_key, peers_key, ctx.get()) ||
      !BN_bn2bin_padded(out, size_t(dh_size), shared_key)) {
    return -1;
  }
  return dh_size;
}

int DH_compute_key_padded(uint8_t *out, const BIGNUM *peers_key, DH *dh) noexcept {
  return dh_compute_key_padded_no_self_test(out, peers_key, dh);
}

// Duplicates p, q and g, so the two objects share no numbers. Keys and priv_length are not copied.
int dh_copy_parameters(DH *to, const DH *from) noexcept {
  if (from->p == nullptr || from->g == nullptr) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  BIGNUM *p = BN_dup(from->p);
  BIGNUM *q = from->q != nullptr ? BN_dup(from->q) : nullptr;
  BIGNUM *g = BN_dup(from->g);
  if (p == nullptr || g == nullptr || (from->q != nullptr && q == nullptr) || !DH_set0_pqg(to, p, q, g)) {
    // A failed DH_set0_pqg has taken nothing, so all three copies are still owned here; BN_free
    // ignores null.
    BN_free(p);
    BN_free(q);
    BN_free(g);
    return 0;
  }
  return 1;
}

}  // extern "C"
