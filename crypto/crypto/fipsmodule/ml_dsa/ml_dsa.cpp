// The ML-DSA scheme: key generation from a seed, public-key re-derivation, hedged signing (message
// or external mu) and verification, and the per-set entry points. Working storage is on the stack,
// sized for ML-DSA-87.

#include "ml_dsa.h"

#include <klt_lc/mem.h>
#include <klt_lc/mldsa.h>
#include <klt_lc/rand.h>
#include <klt_lc/sha3.h>

#include <initializer_list>
#include <utility>

#include "../../internal.h"

namespace klt_lc::mldsa {

// Makes keys, signs and verifies for ML-DSA-44, 65 and 87. The extern "C" functions stamped out at
// the end load the parameters of a set and call the internal functions, which report success as 0
// where the entry points report 1. Signing and verification both work on a 64-byte mu, either
// hashed from the message or passed in ready-made. The weak, empty ml_dsa_declassify can be
// replaced by another definition; its calls mark where values computed from secrets are treated as
// public.
__attribute__((weak, noinline)) void ml_dsa_declassify(const void *p, size_t n) {
  (void)p;
  (void)n;
}

namespace {

// SHAKE256 over up to four pieces (empty pieces are not absorbed).
void shake256(uint8_t *out, size_t out_len, std::initializer_list<std::pair<const uint8_t *, size_t>> in) {
  // All pieces are absorbed before any output is written, so out may overlap an input. The signing
  // loop relies on this.
  SHA3_STATE ctx;
  SHAKE_Init(&ctx, SHAKE256_BLOCKSIZE);
  for (const auto &[p, n] : in)
    if (n != 0) FIPS202_Update(&ctx, p, n);
  SHAKE_Final(out, &ctx, out_len);
  // The sponge state has absorbed seeds and keys in some calls, so it is wiped each time.
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Each entry gets its own nonce from row and column: i = 2, j = 1 gives 0x0201. The entries are
// used directly as transformed values, so no caller runs the NTT on A.
void expand_matrix(const ml_dsa_params *params, ml_dsa_matrix *A, const uint8_t rho[32]) {
  for (int i = 0; i < params->k; i++)
    for (int j = 0; j < params->l; j++)
      ml_dsa_poly_uniform(&A->rows[i].vec[j], rho, static_cast<uint16_t>((i << 8) + j));
}

// t = A * s1 + s2 from the transformed s1 (reduced, back in the normal domain, non-negative).
void compute_t(const ml_dsa_params *params, ml_dsa_polyveck *t, const ml_dsa_matrix *A,
               const ml_dsa_polyvecl *s1hat, const ml_dsa_polyveck *s2) {
  ml_dsa_polyvec_matrix_pointwise_montgomery(params, t, A, s1hat);
  for (int i = 0; i < params->k; i++) {
    // The products summed over a row are reduced first, to keep the inverse transform's input in
    // range.
    for (auto &c : t->vec[i].coeffs) c = ml_dsa_reduce32(c);
    ml_dsa_invntt_tomont(&t->vec[i]);
    for (int n = 0; n < N; n++)
      t->vec[i].coeffs[n] = ml_dsa_caddq(t->vec[i].coeffs[n] + s2->vec[i].coeffs[n]);
  }
}

// Splits each coefficient of t into a high part t1, which goes into the public key, and a low part
// t0, which is stored in the secret key. The helper returns the high part and writes the low one
// through its pointer.
void power2round_vec(const ml_dsa_params *params, ml_dsa_polyveck *t1, ml_dsa_polyveck *t0,
                     const ml_dsa_polyveck *t) {
  for (int i = 0; i < params->k; i++)
    for (int n = 0; n < N; n++)
      t1->vec[i].coeffs[n] = ml_dsa_power2round(&t0->vec[i].coeffs[n], t->vec[i].coeffs[n]);
}

}  // namespace

// Deterministic: the same seed and set always give the same key pair. pk and sk must have room for
// the set's full key sizes.
int ml_dsa_keypair_internal(const ml_dsa_params *params, uint8_t *pk, uint8_t *sk, const uint8_t seed[32]) {
  uint8_t expanded[128];
  uint8_t tr[64];
  // Hashing k and l along with the seed separates the sets, so one seed used with two of them
  // gives unrelated keys.
  const uint8_t kl[2] = {params->k, params->l};
  shake256(expanded, sizeof(expanded), {{seed, 32}, {kl, 2}});
  // The 128 bytes split into 32 for rho, 64 for rhoprime and 32 for key.
  const uint8_t *rho = expanded, *rhoprime = expanded + 32, *key = expanded + 96;

  ml_dsa_matrix A;
  ml_dsa_polyvecl s1, s1hat;
  ml_dsa_polyveck s2, t, t1, t0;
  expand_matrix(params, &A, rho);
  // s1 takes nonces 0 to l-1 and s2 continues from l, so no two secret polynomials share a stream.
  // With l = 5 and k = 6 that is 0 to 4 and 5 to 10.
  for (int i = 0; i < params->l; i++)
    ml_dsa_poly_uniform_eta(params, &s1.vec[i], rhoprime, static_cast<uint16_t>(i));
  for (int i = 0; i < params->k; i++)
    ml_dsa_poly_uniform_eta(params, &s2.vec[i], rhoprime, static_cast<uint16_t>(params->l + i));
  // The transform works in place, and ml_dsa_pack_sk still needs s1 in its normal form, hence the
  // copy.
  s1hat = s1;
  for (int i = 0; i < params->l; i++) ml_dsa_ntt(&s1hat.vec[i]);
  compute_t(params, &t, &A, &s1hat, &s2);
  power2round_vec(params, &t1, &t0, &t);
  // The public key is packed first because tr is its hash, and tr is stored in the secret key.
  ml_dsa_pack_pk(params, pk, rho, &t1);
  shake256(tr, sizeof(tr), {{pk, params->pk_len}});
  ml_dsa_pack_sk(params, sk, rho, tr, key, &t0, &s1, &s2);

  OPENSSL_cleanse(expanded, sizeof(expanded));
  OPENSSL_cleanse(tr, sizeof(tr));
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&s1, sizeof(s1));
  OPENSSL_cleanse(&s1hat, sizeof(s1hat));
  OPENSSL_cleanse(&s2, sizeof(s2));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&t1, sizeof(t1));
  OPENSSL_cleanse(&t0, sizeof(t0));
  return 0;
}

// Rebuilds the public key from an expanded secret key and returns 0 only if its hash equals the
// stored tr and the secret coefficients are in range. pk is written in either case, so it is
// meaningful only after a 0.
int ml_dsa_pack_pk_from_sk(const ml_dsa_params *params, uint8_t *pk, const uint8_t *sk) {
  uint8_t rho[32], tr[64], key[32], tr2[64];
  ml_dsa_matrix A;
  ml_dsa_polyvecl s1;
  ml_dsa_polyveck s2, t, t1, t0;
  ml_dsa_unpack_sk(params, rho, tr, key, &t0, &s1, &s2, sk);
  // No key generation yields secret coefficients outside [-eta, eta]; such a key is refused here,
  // where expanded keys are imported, rather than signed with. Branch-free: s1 and s2 are secret.
  const int32_t eta = static_cast<int32_t>(params->eta);
  // A value outside the range makes one of the two terms negative, which sets the top bit of their
  // OR. With eta = 2, c = -3 gives c + eta = -1 and so a 1, while c = -2 gives 4 | 0 and so a 0.
  uint32_t out_of_range = 0;
  for (int i = 0; i < params->l; i++)
    for (int32_t c : s1.vec[i].coeffs) out_of_range |= static_cast<uint32_t>((eta - c) | (c + eta)) >> 31;
  for (int i = 0; i < params->k; i++)
    for (int32_t c : s2.vec[i].coeffs) out_of_range |= static_cast<uint32_t>((eta - c) | (c + eta)) >> 31;
  expand_matrix(params, &A, rho);
  // Done after the range test, which needs the untransformed coefficients.
  for (int i = 0; i < params->l; i++) ml_dsa_ntt(&s1.vec[i]);
  compute_t(params, &t, &A, &s1, &s2);
  power2round_vec(params, &t1, &t0, &t);
  ml_dsa_pack_pk(params, pk, rho, &t1);
  shake256(tr2, sizeof(tr2), {{pk, params->pk_len}});
  // The bitwise OR evaluates both sides, so the range result is always merged in.
  const int differs = (memcmp(tr, tr2, sizeof(tr)) != 0) | static_cast<int>(out_of_range);
  OPENSSL_cleanse(key, sizeof(key));
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&s1, sizeof(s1));
  OPENSSL_cleanse(&s2, sizeof(s2));
  OPENSSL_cleanse(&t, sizeof(t));
  OPENSSL_cleanse(&t0, sizeof(t0));
  return differs;
}

// sig must have room for the whole signature of the set; sig_len is written but never read as a
// capacity. With external_mu set, m must point to 64 bytes and pre is ignored.
int ml_dsa_sign_internal(const ml_dsa_params *params, uint8_t *sig, size_t *sig_len, const uint8_t *m,
                         size_t m_len, const uint8_t *pre, size_t pre_len, const uint8_t rnd[32],
                         const uint8_t *sk, int external_mu) {
  // rho || tr || key || mu || rhoprime
  uint8_t block[256];
  uint8_t *rho = block, *tr = block + 32, *key = block + 96, *mu = block + 128, *rhoprime = block + 192;
  ml_dsa_matrix A;
  ml_dsa_polyvecl s1, y, z;
  ml_dsa_polyveck t0, s2, w1, w0, h;
  ml_dsa_poly cp;
  ml_dsa_unpack_sk(params, rho, tr, key, &t0, &s1, &s2, sk);
  if (external_mu) {
    OPENSSL_memcpy(mu, m, 64);
  } else {
    // tr ties mu to this public key, and pre adds the context string, so the same message under
    // another key or context gives another mu.
    shake256(mu, 64, {{tr, 64}, {pre, pre_len}, {m, m_len}});
  }
  // The masks depend on the secret key, the fresh rnd and mu. Mixing in key and mu means that a
  // poor rnd still gives different masks for different messages.
  shake256(rhoprime, 64, {{key, 32}, {rnd, 32}, {mu, 64}});
  expand_matrix(params, &A, rho);
  // Transformed once here, because every attempt of the loop below multiplies by these vectors
  // again.
  for (int i = 0; i < params->l; i++) ml_dsa_ntt(&s1.vec[i]);
  for (int i = 0; i < params->k; i++) {
    ml_dsa_ntt(&s2.vec[i]);
    ml_dsa_ntt(&t0.vec[i]);
  }

  // Tightened bounds that leave room for the challenge times a secret vector, whose coefficients
  // are at most beta. For ML-DSA-65 they are 524288 - 196 = 524092 and 261888 - 196 = 261692.
  const int32_t g1b = static_cast<int32_t>(params->gamma1 - params->beta);
  const int32_t g2b = params->gamma2 - static_cast<int32_t>(params->beta);
  uint16_t nonce = 0;
  // Draws a mask, builds a candidate and starts over whenever a bound fails, so the number of
  // passes varies. Each continue discards the candidate completely.
  for (;;) {
    // Every attempt uses l new nonces: with l = 5 the first takes 0 to 4 and the second 5 to 9.
    // Reusing a mask with a different challenge would expose s1.
    for (int i = 0; i < params->l; i++)
      ml_dsa_poly_uniform_gamma1(params, &y.vec[i], rhoprime, static_cast<uint16_t>(params->l * nonce + i));
    nonce++;

    // z is only a work copy here. The untransformed y is needed again when z becomes y + c * s1.
    z = y;
    for (int i = 0; i < params->l; i++) ml_dsa_ntt(&z.vec[i]);
    ml_dsa_polyvec_matrix_pointwise_montgomery(params, &w1, &A, &z);
    for (int i = 0; i < params->k; i++) {
      for (auto &c : w1.vec[i].coeffs) c = ml_dsa_reduce32(c);
      ml_dsa_invntt_tomont(&w1.vec[i]);
      for (int n = 0; n < N; n++) {
        // The inverse transform can leave negative values, and the decomposition expects them in
        // [0, q).
        const int32_t a = ml_dsa_caddq(w1.vec[i].coeffs[n]);
        w1.vec[i].coeffs[n] = ml_dsa_decompose(params, &w0.vec[i].coeffs[n], a);
      }
    }
    // The signature buffer holds the packed w1 until the commitment hash overwrites its start.
    for (int i = 0; i < params->k; i++) ml_dsa_polyw1_pack(params, sig + i * params->w1_poly_len, &w1.vec[i]);
    // Input and output share the buffer, which works because shake256 absorbs everything first.
    // The packed w1 fits: for ML-DSA-44 it takes 4 * 192 = 768 bytes of a 2420-byte signature.
    shake256(sig, params->ctilde_len, {{mu, 64}, {sig, params->k * params->w1_poly_len}});
    ml_dsa_declassify(sig, params->ctilde_len);
    // The challenge is derived from the hash bytes alone, so the verifier can rebuild it from the
    // signature.
    ml_dsa_poly_challenge(params, &cp, sig);
    ml_dsa_ntt(&cp);

    bool reject = false;
    for (int i = 0; i < params->l && !reject; i++) {
      // Computes c * s1, then adds the mask. A coefficient at or above the bound would let z
      // reveal something about s1, so such a candidate is dropped.
      ml_dsa_poly_pointwise_montgomery(&z.vec[i], &cp, &s1.vec[i]);
      ml_dsa_invntt_tomont(&z.vec[i]);
      for (int n = 0; n < N; n++)
        z.vec[i].coeffs[n] = ml_dsa_reduce32(z.vec[i].coeffs[n] + y.vec[i].coeffs[n]);
      reject = ml_dsa_poly_chknorm(&z.vec[i], g1b);
      ml_dsa_declassify(&reject, sizeof(reject));
    }
    if (reject) continue;
    for (int i = 0; i < params->k && !reject; i++) {
      // h serves as scratch space for c * s2. Keeping w0 - c * s2 small ensures that subtracting c
      // * s2 does not change the high bits w1 that were already hashed.
      ml_dsa_poly_pointwise_montgomery(&h.vec[i], &cp, &s2.vec[i]);
      ml_dsa_invntt_tomont(&h.vec[i]);
      for (int n = 0; n < N; n++)
        w0.vec[i].coeffs[n] = ml_dsa_reduce32(w0.vec[i].coeffs[n] - h.vec[i].coeffs[n]);
      reject = ml_dsa_poly_chknorm(&w0.vec[i], g2b);
      ml_dsa_declassify(&reject, sizeof(reject));
    }
    if (reject) continue;
    // h now holds c * t0, the part that the verifier lacks because the public key has only t1. The
    // hints can correct for it only while it stays below gamma2.
    for (int i = 0; i < params->k && !reject; i++) {
      ml_dsa_poly_pointwise_montgomery(&h.vec[i], &cp, &t0.vec[i]);
      ml_dsa_invntt_tomont(&h.vec[i]);
      for (auto &c : h.vec[i].coeffs) c = ml_dsa_reduce32(c);
      reject = ml_dsa_poly_chknorm(&h.vec[i], params->gamma2);
      ml_dsa_declassify(&reject, sizeof(reject));
    }
    if (reject) continue;
    size_t hints = 0;
    for (int i = 0; i < params->k; i++)
      for (int n = 0; n < N; n++) {
        // The low part as the verifier will see it: w0 - c * s2 + c * t0. A hint of 1 marks a
        // coefficient whose high bits this shift changes.
        const int32_t a0 = w0.vec[i].coeffs[n] + h.vec[i].coeffs[n];
        h.vec[i].coeffs[n] = ml_dsa_make_hint(params, a0, w1.vec[i].coeffs[n]);
        hints += static_cast<size_t>(h.vec[i].coeffs[n]);
      }
    ml_dsa_declassify(&hints, sizeof(hints));
    // The signature has room for only omega hint positions, 80 for ML-DSA-44, so a candidate with
    // more can't be encoded.
    if (hints > params->omega) continue;
    break;
  }
  // The hints and z are the signature from here on.
  ml_dsa_declassify(&h, sizeof(h));
  // The commitment hash is not passed in, since it already sits at the start of sig from the
  // accepted attempt.
  ml_dsa_pack_sig(params, sig, &z, &h);
  *sig_len = params->sig_len;

  OPENSSL_cleanse(block, sizeof(block));
  OPENSSL_cleanse(&nonce, sizeof(nonce));
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&s1, sizeof(s1));
  OPENSSL_cleanse(&y, sizeof(y));
  OPENSSL_cleanse(&z, sizeof(z));
  OPENSSL_cleanse(&t0, sizeof(t0));
  OPENSSL_cleanse(&s2, sizeof(s2));
  OPENSSL_cleanse(&w1, sizeof(w1));
  OPENSSL_cleanse(&w0, sizeof(w0));
  OPENSSL_cleanse(&h, sizeof(h));
  OPENSSL_cleanse(&cp, sizeof(cp));
  return 0;
}

// Recomputes the commitment from z, the hints and the public key, and accepts if its hash matches
// the one in the signature. Returns 0 for valid and -1 for anything else.
int ml_dsa_verify_internal(const ml_dsa_params *params, const uint8_t *sig, size_t sig_len, const uint8_t *m,
                           size_t m_len, const uint8_t *pre, size_t pre_len, const uint8_t *pk,
                           int external_mu) {
  // The unpacking call takes no length, so the exact size has to be settled before sig is read.
  if (sig_len != params->sig_len) return -1;
  uint8_t rho[32], mu[64], tr[64], ctilde[64], ctilde2[64];
  // Room for the largest k, 8, times the largest packed polynomial, 192 bytes. No single set needs
  // both.
  uint8_t w1_packed[8 * 192];
  ml_dsa_poly cp;
  ml_dsa_matrix A;
  ml_dsa_polyvecl z;
  ml_dsa_polyveck t1, w1, h;
  ml_dsa_unpack_pk(params, rho, &t1, pk);
  // An encoding that can't be unpacked, such as malformed hints, is rejected before any heavy
  // work.
  if (ml_dsa_unpack_sig(params, ctilde, &z, &h, sig) != 0) return -1;
  // The same bound on z that the signer enforced. Without it, oversized z values could be used to
  // satisfy the equation.
  for (int i = 0; i < params->l; i++)
    if (ml_dsa_poly_chknorm(&z.vec[i], static_cast<int32_t>(params->gamma1 - params->beta))) return -1;
  if (external_mu) {
    OPENSSL_memcpy(mu, m, 64);
  } else {
    // tr is hashed from the public key here, whereas the signer reads the same value from its
    // secret key.
    shake256(tr, sizeof(tr), {{pk, params->pk_len}});
    shake256(mu, sizeof(mu), {{tr, 64}, {pre, pre_len}, {m, m_len}});
  }
  ml_dsa_poly_challenge(params, &cp, ctilde);
  expand_matrix(params, &A, rho);
  for (int i = 0; i < params->l; i++) ml_dsa_ntt(&z.vec[i]);
  ml_dsa_polyvec_matrix_pointwise_montgomery(params, &w1, &A, &z);
  ml_dsa_ntt(&cp);
  for (int i = 0; i < params->k; i++) {
    // t1 holds only the high bits, so it is scaled by 2^D before use to stand for t without its
    // low part.
    for (auto &c : t1.vec[i].coeffs) c <<= D;
    ml_dsa_ntt(&t1.vec[i]);
    ml_dsa_poly tmp;
    ml_dsa_poly_pointwise_montgomery(&tmp, &cp, &t1.vec[i]);
    // Subtracting while still in the transform domain means that one inverse transform per row is
    // enough.
    for (int n = 0; n < N; n++) w1.vec[i].coeffs[n] = ml_dsa_reduce32(w1.vec[i].coeffs[n] - tmp.coeffs[n]);
    ml_dsa_invntt_tomont(&w1.vec[i]);
    for (int n = 0; n < N; n++) {
      const int32_t a = ml_dsa_caddq(w1.vec[i].coeffs[n]);
      // The hint undoes the effect of the missing t0 on the high bits, which yields the signer's
      // w1.
      w1.vec[i].coeffs[n] = ml_dsa_use_hint(params, a, h.vec[i].coeffs[n]);
    }
    ml_dsa_polyw1_pack(params, w1_packed + i * params->w1_poly_len, &w1.vec[i]);
  }
  shake256(ctilde2, params->ctilde_len, {{mu, 64}, {w1_packed, params->k * params->w1_poly_len}});
  // Stopping at the first difference is acceptable because signature, public key and message are
  // not secret.
  for (size_t i = 0; i < params->ctilde_len; i++)
    if (ctilde[i] != ctilde2[i]) return -1;
  OPENSSL_cleanse(w1_packed, sizeof(w1_packed));
  OPENSSL_cleanse(mu, sizeof(mu));
  OPENSSL_cleanse(&A, sizeof(A));
  OPENSSL_cleanse(&z, sizeof(z));
  OPENSSL_cleanse(&w1, sizeof(w1));
  return 0;
}

}  // namespace klt_lc::mldsa

// ---- entry points -----------------------------------------------------------------------------------

namespace {

using namespace klt_lc::mldsa;

// The prefix stores the context length in a single byte, which caps it at 255.
constexpr size_t kMaxContext = 255;

// seed is an output here: it receives the 32 random bytes, from which the caller can regenerate
// the pair through keypair_internal.
int keypair(int set, uint8_t *pk, uint8_t *sk, uint8_t *seed) {
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  RAND_bytes(seed, 32);
  ml_dsa_keypair_internal(&p, pk, sk, seed);
  return 1;
}

// The seeded variant: it reads 32 bytes from seed and draws no randomness.
int keypair_internal(int set, uint8_t *pk, uint8_t *sk, const uint8_t *seed) {
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  ml_dsa_keypair_internal(&p, pk, sk, seed);
  return 1;
}

int pack_pk_from_sk(int set, uint8_t *pk, const uint8_t *sk) {
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  return ml_dsa_pack_pk_from_sk(&p, pk, sk) == 0;
}

// The pure-variant prefix 0x00 || len(ctx) || ctx; false for a context that cannot be encoded.
bool make_prefix(uint8_t pre[257], const uint8_t *ctx, size_t ctx_len) {
  // A null context is fine when its length is 0. The limit also keeps the copy inside pre, as 2 +
  // 255 = 257.
  if (ctx_len > kMaxContext || (ctx == nullptr && ctx_len != 0)) return false;
  pre[0] = 0;
  // A two-byte context 61 62 becomes 00 02 61 62, and the callers then pass ctx_len + 2 = 4 as the
  // prefix length.
  pre[1] = static_cast<uint8_t>(ctx_len);
  OPENSSL_memcpy(pre + 2, ctx, ctx_len);
  return true;
}

int sign(int set, const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *msg, size_t msg_len,
         const uint8_t *ctx, size_t ctx_len) {
  uint8_t pre[257];
  // Returns before any randomness is drawn, leaving sig and sig_len untouched.
  if (!make_prefix(pre, ctx, ctx_len)) return 0;
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  uint8_t rnd[32];
  RAND_bytes(rnd, sizeof(rnd));
  ml_dsa_sign_internal(&p, sig, sig_len, msg, msg_len, pre, ctx_len + 2, rnd, sk, 0);
  OPENSSL_cleanse(pre, sizeof(pre));
  OPENSSL_cleanse(rnd, sizeof(rnd));
  return 1;
}

// mu is exactly 64 bytes; any other length is refused rather than read past or left short.
int extmu_sign(int set, const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *mu, size_t mu_len) {
  if (mu == nullptr || mu_len != 64) return 0;
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  uint8_t rnd[32];
  RAND_bytes(rnd, sizeof(rnd));
  // No prefix is passed: whoever computed mu must already have included the context in it.
  ml_dsa_sign_internal(&p, sig, sig_len, mu, mu_len, nullptr, 0, rnd, sk, 1);
  OPENSSL_cleanse(rnd, sizeof(rnd));
  return 1;
}

int verify(int set, const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *msg, size_t msg_len,
           const uint8_t *ctx, size_t ctx_len) {
  uint8_t pre[257];
  // A context that can't be encoded counts as a failed verification, so callers see one result for
  // bad input and bad signature.
  if (!make_prefix(pre, ctx, ctx_len)) return 0;
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  return ml_dsa_verify_internal(&p, sig, sig_len, msg, msg_len, pre, ctx_len + 2, pk, 0) == 0;
}

int extmu_verify(int set, const uint8_t *pk, const uint8_t *sig, size_t sig_len, const uint8_t *mu,
                 size_t mu_len) {
  // The length is tested here because ml_dsa_verify_internal copies 64 bytes from mu without
  // looking at m_len.
  if (mu == nullptr || mu_len != 64) return 0;
  ml_dsa_params p;
  ml_dsa_params_init(&p, set);
  return ml_dsa_verify_internal(&p, sig, sig_len, mu, mu_len, nullptr, 0, pk, 1) == 0;
}

}  // namespace

// The set number is both pasted into the function names and passed as the argument, so a name
// can't be paired with another set's parameters.
#define KLT_LC_MLDSA_DEFINE(n)                                                                           \
  extern "C" int ml_dsa_##n##_keypair(uint8_t *pk, uint8_t *sk, uint8_t *seed) noexcept {                \
    return keypair(n, pk, sk, seed);                                                                     \
  }                                                                                                      \
  extern "C" int ml_dsa_##n##_keypair_internal(uint8_t *pk, uint8_t *sk, const uint8_t *seed) noexcept { \
    return keypair_internal(n, pk, sk, seed);                                                            \
  }                                                                                                      \
  extern "C" int ml_dsa_##n##_pack_pk_from_sk(uint8_t *pk, const uint8_t *sk) noexcept {                 \
    return pack_pk_from_sk(n, pk, sk);                                                                   \
  }                                                                                                      \
  extern "C" int ml_dsa_##n##_sign(const uint8_t *sk, uint8_t *sig, size_t *sig_len, const uint8_t *msg, \
                                   size_t msg_len, const uint8_t *ctx, size_t ctx_len) noexcept {        \
    return sign(n, sk, sig, sig_len, msg, msg_len, ctx, ctx_len);                                        \
  }                                                                                                      \
  extern "C" int ml_dsa_extmu_##n##_sign(const uint8_t *sk, uint8_t *sig, size_t *sig_len,               \
                                         const uint8_t *mu, size_t mu_len) noexcept {                    \
    return extmu_sign(n, sk, sig, sig_len, mu, mu_len);                                                  \
  }                                                                                                      \
  extern "C" int ml_dsa_##n##_verify(const uint8_t *pk, const uint8_t *sig, size_t sig_len,              \
                                     const uint8_t *msg, size_t msg_len, const uint8_t *ctx,             \
                                     size_t ctx_len) noexcept {                                          \
    return verify(n, pk, sig, sig_len, msg, msg_len, ctx, ctx_len);                                      \
  }                                                                                                      \
  extern "C" int ml_dsa_extmu_##n##_verify(const uint8_t *pk, const uint8_t *sig, size_t sig_len,        \
                                           const uint8_t *mu, size_t mu_len) noexcept {                  \
    return extmu_verify(n, pk, sig, sig_len, mu, mu_len);                                                \
  }

// Each use defines the seven C entry points of one set.
KLT_LC_MLDSA_DEFINE(44)
KLT_LC_MLDSA_DEFINE(65)
KLT_LC_MLDSA_DEFINE(87)
