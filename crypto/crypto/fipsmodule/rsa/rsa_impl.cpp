// The RSA private-key operation (frozen caches, blinding, CRT, result check) and key generation.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <memory>

#include "../bn/prime_internal.h"
#include "../rand/internal.h"
#include "internal.h"

// Performs the raw RSA private operation and generates keys. A signing call pads its input,
// borrows a blinding record from the key's pool, multiplies the input by r^e, raises it to the
// private exponent (by CRT when the factors are present), checks the result with e, removes r and
// writes fixed-length bytes. Values derived from the key are computed once by freeze_private_key
// under the key's lock and read without the lock afterwards, so freezing has to precede their use.
// Key generation fills a temporary RSA, freezes and checks it, then moves its fields into the
// caller's object.
struct bn_blinding_st {
  BIGNUM *A;   // r^e mod n in Montgomery form
  BIGNUM *Ai;  // r^-1 mod n in Montgomery form
  unsigned counter;
};

namespace {

// One random r serves 32 conversions: the fresh pair first, then 31 squarings of it. The counter
// is 0 after a refresh, and the increment that reaches 32 draws the next r.
constexpr unsigned kBnBlindingCounter = 32;

struct BnCtxFree {
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
};

// Builds a copy of a secret exponent padded to a given word count, so that later constant-time
// code works over a public width and not over the exponent's own length. An existing copy is kept,
// which lets freeze_private_key run again after a partial failure. *out is set only once the copy
// is complete; the caller must hold the key's write lock.
int ensure_fixed_copy(BIGNUM **out, const BIGNUM *in, int width) {
  if (*out != nullptr) return 1;
  BIGNUM *copy = BN_dup(in);
  if (copy == nullptr || !bn_resize_words(copy, size_t(width))) {
    BN_free(copy);
    return 0;
  }
  *out = copy;
  return 1;
}

}  // namespace

extern "C" {

// ---- blinding ------------------------------------------------------------------------------------

BN_BLINDING *BN_BLINDING_new(void) noexcept {
  // Zeroed memory leaves both pointers null, so BN_BLINDING_free can clean up a record whose
  // second allocation failed.
  BN_BLINDING *ret = static_cast<BN_BLINDING *>(OPENSSL_zalloc(sizeof(BN_BLINDING)));
  if (ret == nullptr) return nullptr;
  ret->A = BN_new();
  ret->Ai = BN_new();
  if (ret->A == nullptr || ret->Ai == nullptr) {
    BN_BLINDING_free(ret);
    return nullptr;
  }
  // The first use refreshes.
  ret->counter = kBnBlindingCounter - 1;
  return ret;
}

void BN_BLINDING_free(BN_BLINDING *r) noexcept {
  if (r == nullptr) return;
  BN_free(r->A);
  BN_free(r->Ai);
  OPENSSL_free(r);
}

// Draws a new r and derives the matching pair A = r^e and Ai = r^-1, both in Montgomery form. Ai
// has to be computed first, because the exponentiation then overwrites A, the only place r is
// held. If r has no inverse modulo n the call fails; it doesn't draw again.
static int bn_blinding_create_param(BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont, BN_CTX *ctx) {
  static const uint8_t kDefaultAdditionalData[32] = {0};
  // The random words are written straight into A's storage, so the space has to be reserved first
  // and width and sign set by hand afterwards. The range starts at 1 because zero has no inverse,
  // and ends below n.
  if (!bn_wexpand(b->A, size_t(mont->N.width)) ||
      !bn_rand_range_words(b->A->d, 1, mont->N.d, size_t(mont->N.width), kDefaultAdditionalData)) {
    return 0;
  }
  b->A->width = mont->N.width;
  b->A->neg = 0;
  // r^-1 in Montgomery form is the inverse of r R^-1.
  int no_inverse;
  if (!BN_from_montgomery(b->Ai, b->A, mont, ctx) ||
      !BN_mod_inverse_blinded(b->Ai, &no_inverse, b->Ai, mont, ctx) ||
      !BN_mod_exp_mont(b->A, b->A, e, &mont->N, ctx, mont) || !BN_to_montgomery(b->A, b->A, mont, ctx)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Multiplies n in place by r^e, first moving the record on to a new r. A record fresh from
// BN_BLINDING_new has its counter at 31, so the increment reaches 32 and parameters are created
// before A is ever used. The caller must keep the record to itself until the matching
// BN_BLINDING_invert.
int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                        BN_CTX *ctx) noexcept {
  if (++b->counter == kBnBlindingCounter) {
    if (!bn_blinding_create_param(b, e, mont, ctx)) goto err;
    // Squaring both halves keeps them a pair without a new inversion: (r^e)^2 = (r^2)^e and
    // (r^-1)^2 = (r^2)^-1. If only one were squared, the unblinding would give a wrong result.
    b->counter = 0;
  } else if (!BN_mod_mul_montgomery(b->A, b->A, b->A, mont, ctx) ||
             !BN_mod_mul_montgomery(b->Ai, b->Ai, b->Ai, mont, ctx)) {
    goto err;
  }
  // n is ordinary and A is in Montgomery form: the product is ordinary.
  if (!BN_mod_mul_montgomery(n, n, b->A, mont, ctx)) goto err;
  return 1;
err:
  // A failure may have left A and Ai out of step, for instance with only A squared. Setting the
  // counter to 31 makes the next conversion discard both and draw a new r.
  b->counter = kBnBlindingCounter - 1;
  return 0;
}

// Removes the factor r that blinding leaves behind: (m * r^e)^d = m^d * r, and multiplying by r^-1
// gives m^d. It needs the same record as the conversion, with no other conversion in between, as
// that would replace Ai.
int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, BN_MONT_CTX *mont, BN_CTX *ctx) noexcept {
  return BN_mod_mul_montgomery(n, n, b->Ai, mont, ctx);
}

// Lends the caller a blinding record that no other thread uses until rsa_blinding_release, so the
// arithmetic on it runs without the lock. It tries a free slot, then a larger pool, then, with the
// pool at its limit, a temporary record. *index_used tells the release function which case
// applied. Returns null when allocation fails.
static BN_BLINDING *rsa_blinding_get(RSA *rsa, size_t *index_used) {
  const uint64_t fork_generation = CRYPTO_get_fork_generation();
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  // After a fork, parent and child hold identical records and would otherwise go on with the same
  // r values. The in-use marks can be cleared too, since the threads that had borrowed those
  // records don't exist in the child.
  if (fork_generation != rsa->blinding_generation) {
    // A fork happened: every record draws a fresh value at its next use.
    for (size_t i = 0; i < rsa->num_blindings; i++) {
      rsa->blindings[i]->counter = kBnBlindingCounter - 1;
      rsa->blindings_inuse[i] = 0;
    }
    rsa->blinding_generation = fork_generation;
  }
  BN_BLINDING *ret = nullptr;
  // The marks are bytes, so the first zero byte is the first free slot. Before the pool is first
  // grown there may be no array to search, hence the test for zero records.
  uint8_t *free_slot = rsa->num_blindings == 0
                           ? nullptr
                           : static_cast<uint8_t *>(memchr(rsa->blindings_inuse, 0, rsa->num_blindings));
  if (free_slot != nullptr) {
    *free_slot = 1;
    *index_used = size_t(free_slot - rsa->blindings_inuse);
    ret = rsa->blindings[*index_used];
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    return ret;
  }
  // With every slot taken at the limit, the caller gets a record of its own. The index
  // MAX_BLINDINGS_PER_RSA is one past the last valid slot and marks it as not belonging to the
  // pool.
  if (rsa->num_blindings >= MAX_BLINDINGS_PER_RSA) {
    CRYPTO_MUTEX_unlock_write(&rsa->lock);
    *index_used = MAX_BLINDINGS_PER_RSA;
    return BN_BLINDING_new();
  }
  const size_t old = rsa->num_blindings;
  // The pool grows 0, 1, 2, 4 and so on, clipped to the limit, so records are created only as
  // concurrent use demands them.
  size_t new_num = old == 0 ? 1 : old * 2;
  if (new_num > MAX_BLINDINGS_PER_RSA) new_num = MAX_BLINDINGS_PER_RSA;
  BN_BLINDING **new_blindings = static_cast<BN_BLINDING **>(OPENSSL_calloc(new_num, sizeof(BN_BLINDING *)));
  uint8_t *new_inuse = static_cast<uint8_t *>(OPENSSL_malloc(new_num));
  if (new_blindings == nullptr || new_inuse == nullptr) goto err;
  // Only pointers are copied, so records lent to other threads stay where they are while the
  // arrays around them are replaced.
  OPENSSL_memcpy(new_blindings, rsa->blindings, sizeof(BN_BLINDING *) * old);
  OPENSSL_memcpy(new_inuse, rsa->blindings_inuse, old);
  for (size_t i = old; i < new_num; i++) {
    new_blindings[i] = BN_BLINDING_new();
    if (new_blindings[i] == nullptr) {
      // Frees just the records made in this attempt. Those below old still belong to the current
      // pool, which stays in place on failure.
      for (size_t j = old; j < i; j++) BN_BLINDING_free(new_blindings[j]);
      goto err;
    }
  }
  OPENSSL_memset(&new_inuse[old], 0, new_num - old);
  // The first new slot goes to this caller; the remaining new ones start out free.
  new_inuse[old] = 1;
  // The old arrays are released only after both replacements are complete, so a failed growth
  // leaves the key's pool as it was.
  OPENSSL_free(rsa->blindings);
  rsa->blindings = new_blindings;
  OPENSSL_free(rsa->blindings_inuse);
  rsa->blindings_inuse = new_inuse;
  rsa->num_blindings = new_num;
  ret = rsa->blindings[old];
  *index_used = old;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
err:
  OPENSSL_free(new_inuse);
  OPENSSL_free(new_blindings);
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return nullptr;
}

// Ends a loan from rsa_blinding_get: a temporary record is freed, a pooled one only has its mark
// cleared under the lock. The record keeps its counter, so its next borrower continues the same
// squaring sequence.
static void rsa_blinding_release(RSA *rsa, BN_BLINDING *blinding, size_t blinding_index) {
  if (blinding_index == MAX_BLINDINGS_PER_RSA) {
    BN_BLINDING_free(blinding);
    return;
  }
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  rsa->blindings_inuse[blinding_index] = 0;
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
}

// ---- frozen caches -------------------------------------------------------------------------------

int freeze_private_key(RSA *rsa, BN_CTX *ctx) noexcept {
  // Computes the key's derived values once. The read lock gives later calls a cheap path; the flag
  // is tested again under the write lock because another thread may have finished in between. Each
  // value is built only if absent, so after a failure a later call resumes with what is already
  // there. The key's numbers must not change once frozen is set.
  CRYPTO_MUTEX_lock_read(&rsa->lock);
  int frozen = rsa->frozen;
  CRYPTO_MUTEX_unlock_read(&rsa->lock);
  if (frozen) return 1;
  CRYPTO_MUTEX_lock_write(&rsa->lock);
  int ret = 0;
  if (rsa->frozen) {
    ret = 1;
    goto out;
  }
  if (rsa->mont_n == nullptr) {
    rsa->mont_n = BN_MONT_CTX_new_for_modulus(rsa->n, ctx);
    if (rsa->mont_n == nullptr) goto out;
  }
  {
    // The width of n is public, so widening d to it hides how many words d really needs.
    const BIGNUM *n_fixed = &rsa->mont_n->N;
    if (rsa->d != nullptr && !ensure_fixed_copy(&rsa->d_wide, rsa->d, n_fixed->width)) goto out;
  }
  if (rsa->e != nullptr && rsa->p != nullptr && rsa->q != nullptr) {
    // The primes are secret, so their Montgomery contexts come from the constant-time constructor,
    // while the public n uses the ordinary one.
    if (rsa->mont_p == nullptr) {
      rsa->mont_p = BN_MONT_CTX_new_consttime(rsa->p, ctx);
      if (rsa->mont_p == nullptr) goto out;
    }
    if (rsa->mont_q == nullptr) {
      rsa->mont_q = BN_MONT_CTX_new_consttime(rsa->q, ctx);
      if (rsa->mont_q == nullptr) goto out;
    }
    if (rsa->dmp1 != nullptr && rsa->dmq1 != nullptr) {
      if (rsa->iqmp == nullptr) {
        // q may be the larger prime: it is reduced modulo p (in constant time) before inverting.
        BIGNUM *iqmp = BN_new();
        // The inverse is attached to the key only after both steps succeed, so a non-null iqmp is
        // a finished one.
        if (iqmp == nullptr || !bn_div_consttime(nullptr, iqmp, rsa->q, &rsa->mont_p->N, 0, ctx) ||
            !bn_mod_inverse_secret_prime(iqmp, iqmp, rsa->p, ctx, rsa->mont_p)) {
          BN_free(iqmp);
          goto out;
        }
        rsa->iqmp = iqmp;
      }
      if (!ensure_fixed_copy(&rsa->dmp1_wide, rsa->dmp1, rsa->mont_p->N.width) ||
          !ensure_fixed_copy(&rsa->dmq1_wide, rsa->dmq1, rsa->mont_q->N.width)) {
        goto out;
      }
      // Keeping iqmp in Montgomery form lets mod_exp multiply an ordinary value by it with a
      // single Montgomery product and get an ordinary result.
      if (rsa->iqmp_mont == nullptr) {
        BIGNUM *iqmp_mont = BN_new();
        if (iqmp_mont == nullptr || !BN_to_montgomery(iqmp_mont, rsa->iqmp, rsa->mont_p, ctx)) {
          BN_free(iqmp_mont);
          goto out;
        }
        rsa->iqmp_mont = iqmp_mont;
      }
    }
  }
  rsa->frozen = 1;
  ret = 1;
out:
  CRYPTO_MUTEX_unlock_write(&rsa->lock);
  return ret;
}

// ---- private transform ---------------------------------------------------------------------------

// I mod p through Montgomery reduction; exact when I < p * q with q below p's R.
static int mod_montgomery(BIGNUM *r, const BIGNUM *I, const BN_MONT_CTX *mont_p, const BIGNUM *q,
                          BN_CTX *ctx) {
  if (!bn_fits_in_words(q, size_t(mont_p->N.width)) || BN_is_negative(q)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  return BN_from_montgomery(r, I, mont_p, ctx) && BN_to_montgomery(r, r, mont_p, ctx);
}

// Exponentiates modulo each prime and joins the halves. With p = 11, q = 5, r0 = 2 and m1 = 3,
// iqmp is 9, since 5 * 9 = 45 = 1 mod 11. Then (2 - 3) * 9 mod 11 = 2 and 5 * 2 + 3 = 13, which is
// 2 mod 11 and 3 mod 5. The caller must have checked that the CRT values exist.
static int mod_exp(BIGNUM *r0, const BIGNUM *I, RSA *rsa, BN_CTX *ctx) {
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *r1 = BN_CTX_get(ctx);
  BIGNUM *m1 = BN_CTX_get(ctx);
  if (m1 == nullptr || !freeze_private_key(rsa, ctx)) return 0;
  const BIGNUM *n = &rsa->mont_n->N;
  const BIGNUM *p = &rsa->mont_p->N;
  const BIGNUM *q = &rsa->mont_q->N;
  // m1 is reduced modulo p before the subtraction because q may be the larger prime, and the
  // modular subtraction needs both operands below p. The joined value is at most q * (p - 1) + (q
  // - 1) = n - 1, so cutting it to the width of n loses nothing.
  return mod_montgomery(r1, I, rsa->mont_q, p, ctx) && mod_montgomery(r0, I, rsa->mont_p, q, ctx) &&
         BN_mod_exp_mont_consttime_x2(m1, r1, rsa->dmq1_wide, q, rsa->mont_q, r0, r0, rsa->dmp1_wide, p,
                                      rsa->mont_p, ctx) &&
         // Garner: r0 = q * ((r0 - m1) * iqmp mod p) + m1.
         mod_montgomery(r1, m1, rsa->mont_p, q, ctx) && bn_mod_sub_consttime(r0, r0, r1, p, ctx) &&
         BN_mod_mul_montgomery(r0, r0, rsa->iqmp_mont, rsa->mont_p, ctx) &&
         bn_mul_consttime(r0, r0, q, ctx) && bn_uadd_consttime(r0, r0, m1) &&
         bn_resize_words(r0, size_t(n->width));
}

// Runs the whole private operation on a full-length big-endian block. Bytes are written to out
// only at the last step, after the result check, and every failure after the setup leaves through
// one exit that returns the blinding record.
int rsa_default_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) noexcept {
  if (rsa->n == nullptr || rsa->d == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!ctx) return 0;
  BN_BLINDING *blinding = nullptr;
  size_t blinding_index = 0;
  int ret = 0;
  {
    klt_lc::BnCtxFrame frame(ctx.get());
    BIGNUM *f = BN_CTX_get(ctx.get());
    BIGNUM *result = BN_CTX_get(ctx.get());
    if (result == nullptr) goto out;
    LC_ASSERT(len == BN_num_bytes(rsa->n));
    if (BN_bin2bn(in, len, f) == nullptr) goto out;
    // The input must be a residue below n. A larger one would be reduced by the arithmetic and
    // stand for a different number.
    if (BN_ucmp(f, rsa->n) >= 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
      goto out;
    }
    // Freezing comes before blinding, which needs mont_n, and before the CRT test below, which
    // looks at iqmp: a key supplied without iqmp may have just gained it here.
    if (!freeze_private_key(rsa, ctx.get())) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
      goto out;
    }
    // Blinding needs e to form r^e. A key without e is therefore refused unless one of these flags
    // says that blinding is to be left out.
    const int do_blinding = (rsa->flags & (RSA_FLAG_NO_BLINDING | RSA_FLAG_NO_PUBLIC_EXPONENT)) == 0;
    if (rsa->e == nullptr && do_blinding) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_NO_PUBLIC_EXPONENT);
      goto out;
    }
    if (do_blinding) {
      blinding = rsa_blinding_get(rsa, &blinding_index);
      if (blinding == nullptr) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
        goto out;
      }
      if (!BN_BLINDING_convert(f, blinding, rsa->e, rsa->mont_n, ctx.get())) goto out;
    }
    if (rsa->p != nullptr && rsa->q != nullptr && rsa->e != nullptr && rsa->dmp1 != nullptr &&
        rsa->dmq1 != nullptr && rsa->iqmp != nullptr &&
        // Each prime must lie below the other's Montgomery R for the reductions.
        bn_fits_in_words(rsa->p, size_t(rsa->mont_q->N.width)) &&
        bn_fits_in_words(rsa->q, size_t(rsa->mont_p->N.width))) {
      if (!mod_exp(result, f, rsa, ctx.get())) goto out;
    } else if (!BN_mod_exp_mont_consttime(result, f, rsa->d_wide, rsa->n, ctx.get(), rsa->mont_n)) {
      goto out;
    }
    // A fault anywhere above must not release a wrong result.
    if (rsa->e != nullptr) {
      // The check runs while the value is still blinded: f already contains r^e, so result^e must
      // equal f as it now stands. Unblinding first would break the comparison. Keys without e skip
      // it.
      BIGNUM *vrfy = BN_CTX_get(ctx.get());
      if (vrfy == nullptr || !BN_mod_exp_mont(vrfy, result, rsa->e, rsa->n, ctx.get(), rsa->mont_n)) goto out;
      // The comparison takes the same time wherever the numbers differ, and only its yes-or-no
      // outcome is marked as public before the branch.
      int equal = BN_equal_consttime(vrfy, f);
      bn_declassify(&equal, sizeof(equal));
      if (!equal) {
        OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
        goto out;
      }
    }
    if (do_blinding && !BN_BLINDING_invert(result, blinding, rsa->mont_n, ctx.get())) goto out;
    LC_ASSERT(result->width == rsa->mont_n->N.width);
    bn_assert_fits_in_bytes(result, len);
    // Output is padded with leading zeros to the modulus length: a result needing 254 bytes under
    // a 256-byte modulus starts with two zero bytes.
    if (!BN_bn2bin_padded(out, len, result)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
      goto out;
    }
    ret = 1;
  }
out:
  // Reached on success and failure alike, so a slot can't stay marked as in use. The pointer is
  // null when blinding was off or no record was obtained.
  if (blinding != nullptr) rsa_blinding_release(rsa, blinding, blinding_index);
  return ret;
}

// A key's method table may supply its own private operation, which then replaces the default
// completely, including its blinding and result check.
int rsa_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len) noexcept {
  if (rsa->method->private_transform != nullptr) return rsa->method->private_transform(rsa, out, in, len);
  return rsa_default_private_transform(rsa, out, in, len);
}

// Pads the input to the modulus size in a temporary buffer and applies the private operation to
// it. The output is as long as the modulus, so the capacity is checked before any work; *out_len
// is written only on success. Callers pass an already encoded digest for PKCS #1 padding, or a
// full-size block for no padding.
int rsa_default_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out, const uint8_t *in,
                         size_t in_len, int padding) noexcept {
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  std::unique_ptr<uint8_t, LcFree> buf(static_cast<uint8_t *>(OPENSSL_malloc(rsa_size)));
  if (!buf) return 0;
  int ok;
  switch (padding) {
    case RSA_PKCS1_PADDING:
      ok = rsa_padding_add_PKCS1_type_1(buf.get(), rsa_size, in, in_len);
      break;
    case RSA_NO_PADDING:
      ok = RSA_padding_add_none(buf.get(), rsa_size, in, in_len);
      break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      return 0;
  }
  if (!ok || !rsa_private_transform(rsa, out, buf.get(), rsa_size)) return 0;
  *out_len = rsa_size;
  return 1;
}

// ---- key generation ------------------------------------------------------------------------------

static int generate_prime(BIGNUM *out, int bits, const BIGNUM *e, const BIGNUM *p, const BIGNUM *sqrt2,
                          const BIGNUM *pow2_bits_100, BN_CTX *ctx, BN_GENCB *cb) {
  // Callers must ask for a whole number of words; rsa_generate_key_impl ensures this by rounding
  // the key size to a multiple of 128 before halving it.
  if (bits < 64 || bits % BN_BITS2 != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  // Keeps the products bits * 8 and bits * 5 below within the range of int.
  if (bits >= INT32_MAX / 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  // With e = 3 about half of the primes are unusable because 3 divides out - 1, so more attempts
  // are allowed: 8192 against 5120 for a 1024-bit prime.
  const int limit = BN_is_word(e, 3) ? bits * 8 : bits * 5;
  int tries = 0, rand_tries = 0;
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  for (;;) {
    if (!BN_rand(out, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) ||
        !BN_GENCB_call(cb, BN_GENCB_GENERATED, rand_tries++)) {
      return 0;
    }
    if (p != nullptr) {
      // |out - p| must exceed 2^(bits - 100).
      if (!bn_abs_sub_consttime(tmp, out, p, ctx)) return 0;
      if (BN_cmp(tmp, pow2_bits_100) <= 0) continue;
    }
    // Both primes above sqrt(2) * 2^(bits - 1) give a product of exactly 2 * bits bits. For bits =
    // 4 the bound is 11: 13 * 13 = 169 has eight bits, while 11 * 11 = 121 has only seven.
    // Candidates dropped here or by the distance test don't count towards the limit.
    if (BN_cmp(out, sqrt2) <= 0) continue;
    // The cheap screen for small factors runs first, so most composites never reach the gcd and
    // the far costlier primality test.
    if (!bn_odd_number_is_obviously_composite(out)) {
      int relatively_prime;
      if (!bn_usub_consttime(tmp, out, BN_value_one()) ||
          !bn_is_relatively_prime(&relatively_prime, tmp, e, ctx)) {
        return 0;
      }
      // d exists only if e shares no factor with out - 1. For e = 3, the prime 7 is rejected
      // because 3 divides 6, while 11 passes because 10 is coprime to 3.
      if (relatively_prime) {
        int is_probable_prime;
        if (!BN_primality_test(&is_probable_prime, out, 0, ctx, 0, cb)) return 0;
        if (is_probable_prime) return 1;
      }
    }
    tries++;
    if (tries >= limit) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    if (!BN_GENCB_call(cb, BN_GENCB_REJECTED, tries)) return 0;
  }
}

// Moves ownership: the old target is freed and the source is set to null, so freeing the source's
// owner later can't free the number twice.
static int replace_bignum(BIGNUM **out, BIGNUM **in) {
  BN_free(*out);
  *out = *in;
  *in = nullptr;
  return 1;
}

static int rsa_generate_key_impl(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) {
  // Rounds the size down to a multiple of 128, so each prime fills whole words: 2050 becomes 2048,
  // and 255 becomes 128 and is refused.
  bits &= ~127;
  if (bits < 256) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  if (BN_num_bits(e_value) > 32) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  const int prime_bits = bits / 2;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx_owner(BN_CTX_new());
  BN_CTX *ctx = ctx_owner.get();
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  klt_lc::BnCtxFrame frame(ctx);
  BIGNUM *totient = BN_CTX_get(ctx);
  BIGNUM *pm1 = BN_CTX_get(ctx);
  BIGNUM *qm1 = BN_CTX_get(ctx);
  BIGNUM *sqrt2 = BN_CTX_get(ctx);
  BIGNUM *pow2_prime_bits_100 = BN_CTX_get(ctx);
  BIGNUM *pow2_prime_bits = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last pointer
  // covers all six. The smallest prime size is 128 bits, which keeps the exponent prime_bits - 100
  // positive.
  if (pow2_prime_bits == nullptr || !BN_set_bit(pow2_prime_bits_100, prime_bits - 100) ||
      !BN_set_bit(pow2_prime_bits, prime_bits)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if ((rsa->n == nullptr && (rsa->n = BN_new()) == nullptr) ||
      (rsa->d == nullptr && (rsa->d = BN_new()) == nullptr) ||
      (rsa->e == nullptr && (rsa->e = BN_new()) == nullptr) ||
      (rsa->p == nullptr && (rsa->p = BN_new()) == nullptr) ||
      (rsa->q == nullptr && (rsa->q = BN_new()) == nullptr) ||
      (rsa->dmp1 == nullptr && (rsa->dmp1 = BN_new()) == nullptr) ||
      (rsa->dmq1 == nullptr && (rsa->dmq1 = BN_new()) == nullptr) || !BN_copy(rsa->e, e_value)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  // sqrt2 = floor(2^(prime_bits - 1) * sqrt(2)), or an over-estimate above 2048 bits.
  if (!bn_set_words(sqrt2, bn_sqrt_two_words(), 32)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  const int sqrt2_bits = 32 * BN_BITS2;
  // The stored constant is scaled to the prime size. Shifting right rounds down, which is harmless
  // because candidates must be strictly greater; above the stored precision, one is added before
  // shifting left so that the missing low bits can't make the bound too small.
  if (prime_bits < sqrt2_bits) {
    if (!BN_rshift(sqrt2, sqrt2, sqrt2_bits - prime_bits)) return 0;
  } else if (prime_bits > sqrt2_bits) {
    if (!BN_add_word(sqrt2, 1) || !BN_lshift(sqrt2, sqrt2, prime_bits - sqrt2_bits)) return 0;
  }
  LC_ASSERT(prime_bits == int(BN_num_bits(sqrt2)));

  // Restarts while d is too small; the chance of one is about 2^-(prime_bits), so a bound is only
  // a guard against a broken generator.
  for (int restarts = 0;; restarts++) {
    if (restarts >= 64) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    if (!generate_prime(rsa->p, prime_bits, rsa->e, nullptr, sqrt2, pow2_prime_bits_100, ctx, cb) ||
        !BN_GENCB_call(cb, BN_GENCB_PRIME_FOUND, 0) ||
        !generate_prime(rsa->q, prime_bits, rsa->e, rsa->p, sqrt2, pow2_prime_bits_100, ctx, cb) ||
        !BN_GENCB_call(cb, BN_GENCB_PRIME_FOUND, 1)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
      return 0;
    }
    // Puts the larger prime in p. This has to happen before p - 1, q - 1 and the CRT exponents are
    // derived, or they would belong to the wrong primes.
    if (BN_cmp(rsa->p, rsa->q) < 0) {
      BIGNUM *tmp = rsa->p;
      rsa->p = rsa->q;
      rsa->q = tmp;
    }
    int no_inverse;
    // d is the inverse of e modulo lcm(p - 1, q - 1), the smallest modulus that works for every
    // input. With p = 11, q = 5 and e = 3 the lcm of 10 and 4 is 20 and d = 7, as 3 * 7 = 21; the
    // CRT exponents are then 7 mod 10 = 7 and 7 mod 4 = 3.
    if (!bn_usub_consttime(pm1, rsa->p, BN_value_one()) || !bn_usub_consttime(qm1, rsa->q, BN_value_one()) ||
        !bn_lcm_consttime(totient, pm1, qm1, ctx) ||
        !bn_mod_inverse_consttime(rsa->d, &no_inverse, rsa->e, totient, ctx)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
      return 0;
    }
    // A d no larger than 2^prime_bits is rejected, since short private exponents can be recovered
    // from the public key. Both primes are then drawn again.
    if (BN_cmp(rsa->d, pow2_prime_bits) > 0) break;
  }
  // Subtracting one from an odd prime clears only its lowest bit, so the length stays prime_bits.
  // The divisions below rely on it as the known bit length of their divisors.
  LC_ASSERT(int(BN_num_bits(pm1)) == prime_bits);
  LC_ASSERT(int(BN_num_bits(qm1)) == prime_bits);
  if (!bn_mul_consttime(rsa->n, rsa->p, rsa->q, ctx) ||
      !bn_div_consttime(nullptr, rsa->dmp1, rsa->d, pm1, unsigned(prime_bits), ctx) ||
      !bn_div_consttime(nullptr, rsa->dmq1, rsa->d, qm1, unsigned(prime_bits), ctx)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  bn_set_minimal_width(rsa->n);
  if (int(BN_num_bits(rsa->n)) != bits) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INTERNAL_ERROR);
    return 0;
  }
  // Freezing now computes iqmp, which the check below can then cover, and the caches move to the
  // caller's key along with the numbers.
  if (!freeze_private_key(rsa, ctx)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BN_LIB);
    return 0;
  }
  if (!RSA_check_key(rsa)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_GENERATION_FAILED);
    return 0;
  }
  return 1;
}

// Generates into a temporary key, so the caller's object stays unchanged unless everything
// succeeds. On success its previous numbers are freed and replaced; the key isn't locked here, so
// no other thread may be using it.
int RSA_generate_key_ex_maybe_fips(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb,
                                   int check_fips) noexcept {
  // Exponents that can never give a valid key, and sizes no key check accepts, are refused before
  // any prime search: e = 1 would restart without end, a huge size would burn without bound.
  if (e_value == nullptr || BN_is_negative(e_value) || !BN_is_odd(e_value) || BN_num_bits(e_value) < 2) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_E_VALUE);
    return 0;
  }
  if ((bits & ~127) > 16384) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MODULUS_TOO_LARGE);
    return 0;
  }
  RSA *tmp = nullptr;
  uint32_t err;
  int failures = 0;
  do {
    // The queue is emptied so that ERR_peek_error, which returns the oldest entry, sees the first
    // error of this attempt. That is the iteration limit reported by generate_prime, even though
    // its caller adds a more general error afterwards.
    ERR_clear_error();
    tmp = RSA_new_method(nullptr);
    if (tmp == nullptr) return 0;
    if (rsa_generate_key_impl(tmp, bits, e_value, cb)) break;
    err = ERR_peek_error();
    RSA_free(tmp);
    tmp = nullptr;
    // Only running out of iterations is worth another try, up to four attempts in total. Other
    // failures, such as a callback that stops the search, end the loop at once.
    failures++;
  } while (failures < 4 && ERR_GET_LIB(err) == ERR_LIB_RSA &&
           ERR_GET_REASON(err) == RSA_R_TOO_MANY_ITERATIONS);
  if (tmp == nullptr) return 0;
  if (check_fips && !RSA_check_fips(tmp)) {
    RSA_free(tmp);
    return 0;
  }
  rsa_invalidate_key(rsa);
  replace_bignum(&rsa->n, &tmp->n);
  replace_bignum(&rsa->e, &tmp->e);
  replace_bignum(&rsa->d, &tmp->d);
  replace_bignum(&rsa->p, &tmp->p);
  replace_bignum(&rsa->q, &tmp->q);
  replace_bignum(&rsa->dmp1, &tmp->dmp1);
  replace_bignum(&rsa->dmq1, &tmp->dmq1);
  replace_bignum(&rsa->iqmp, &tmp->iqmp);
  // Unlike replace_bignum, these assignments free nothing, so contexts the key held before must be
  // gone by now. The temporary's pointers are cleared so that RSA_free leaves the moved contexts
  // alone.
  rsa->mont_n = tmp->mont_n;
  tmp->mont_n = nullptr;
  rsa->mont_p = tmp->mont_p;
  tmp->mont_p = nullptr;
  rsa->mont_q = tmp->mont_q;
  tmp->mont_q = nullptr;
  replace_bignum(&rsa->d_wide, &tmp->d_wide);
  replace_bignum(&rsa->dmp1_wide, &tmp->dmp1_wide);
  replace_bignum(&rsa->dmq1_wide, &tmp->dmq1_wide);
  replace_bignum(&rsa->iqmp_mont, &tmp->iqmp_mont);
  // The flag moves together with the caches it vouches for, so the first private operation finds
  // them ready.
  rsa->frozen = tmp->frozen;
  RSA_free(tmp);
  return 1;
}

int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e_value, BN_GENCB *cb) noexcept {
  return RSA_generate_key_ex_maybe_fips(rsa, bits, e_value, cb, 0);
}

}  // extern "C"
