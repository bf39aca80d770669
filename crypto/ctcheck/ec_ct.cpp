// The NIST-curve scalar multiplications and field inversions keep the scalar, the point and the
// field value out of branches and indexes, in both forms.

#include <string.h>

#include "ct_check.h"
#include "fipsmodule/ec/internal.h"

using ctcheck::declassify;
using ctcheck::secret;

namespace {

// A Jacobian triple with arbitrary reduced-looking coordinates: the multiplications never test the
// point, so a value off the curve exercises the same instructions.
template <size_t N>
void fill_point(uint64_t (&pt)[3 * N], uint64_t seed) {
  for (size_t i = 0; i < 3 * N; i++) pt[i] = (seed += 0x9e3779b97f4a7c15) >> 8;
}

template <size_t N, class Mul>
int check_scalarmul(Mul mulx, Mul alt) {
  uint64_t k[N], pt[3 * N], r1[3 * N], r2[3 * N];
  for (size_t i = 0; i < N; i++) k[i] = 0x0123456789abcdef * (i + 3);
  k[N - 1] >>= 12;  // keeps P-521 values in range
  fill_point<N>(pt, N);
  for (size_t i = N - 1; i < 3 * N; i += N) pt[i] >>= 12;
  secret(k, sizeof(k));
  secret(pt, sizeof(pt));
  alt(r1, k, pt);
  if (ec_use_mulx()) {
    mulx(r2, k, pt);
  } else {
    memcpy(r2, r1, sizeof(r1));
  }
  declassify(r1, sizeof(r1));
  declassify(r2, sizeof(r2));
  return memcmp(r1, r2, sizeof(r1)) == 0 ? 0 : 1;
}

}  // namespace

CT_CHECK(ec_p256_scalarmul) { return check_scalarmul<4>(p256_montjscalarmul, p256_montjscalarmul_alt); }
CT_CHECK(ec_p384_scalarmul) { return check_scalarmul<6>(p384_montjscalarmul, p384_montjscalarmul_alt); }
CT_CHECK(ec_p521_scalarmul) { return check_scalarmul<9>(p521_jscalarmul, p521_jscalarmul_alt); }

CT_CHECK(ec_field_inversions) {
  uint64_t a[4] = {5, 6, 7, 8}, b[6] = {1, 2, 3, 4, 5, 6}, c[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  uint64_t za[4], zb[6], zc[9];
  secret(a, sizeof(a));
  secret(b, sizeof(b));
  secret(c, sizeof(c));
  bignum_montinv_p256(za, a);
  bignum_montinv_p384(zb, b);
  bignum_inv_p521(zc, c);
  declassify(za, sizeof(za));
  declassify(zb, sizeof(zb));
  declassify(zc, sizeof(zc));
  return (za[0] | zb[0] | zc[0]) != 0 ? 0 : 1;
}

// ---- curve operations with secret scalars -------------------------------------------------------

#include <klt_lc/ecdsa.h>

#include <initializer_list>

#include "fipsmodule/ec/ec_internal.h"

namespace {

const EC_GROUP *const *all_groups(size_t *n) {
  static const EC_GROUP *g[5];
  g[0] = EC_group_p224();
  g[1] = EC_group_p256();
  g[2] = EC_group_p384();
  g[3] = EC_group_p521();
  g[4] = EC_group_secp256k1();
  *n = 5;
  return g;
}

EC_SCALAR secret_scalar(const EC_GROUP *g, uint64_t seed) {
  EC_SCALAR k = {};
  for (size_t i = 0; i < size_t(g->order.N.width); i++) k.words[i] = (seed += 0x9e3779b97f4a7c15) >> 3;
  // Below n on every curve: under half of the order's top word (P-521's has nine bits).
  k.words[g->order.N.width - 1] &= g->order.N.d[g->order.N.width - 1] >> 1;
  secret(&k, sizeof(k));
  return k;
}

}  // namespace

CT_CHECK(ec_base_and_point_multiplication) {
  size_t n;
  const EC_GROUP *const *groups = all_groups(&n);
  int failures = 0;
  for (size_t i = 0; i < n; i++) {
    const EC_GROUP *g = groups[i];
    const EC_SCALAR k = secret_scalar(g, i);
    EC_JACOBIAN a, b;
    failures += !klt_lc::ec::point_mul_scalar_base(g, &a, &k);
    failures += !klt_lc::ec::point_mul_scalar(g, &b, &g->generator.raw, &k);
    declassify(&a, sizeof(a));
    declassify(&b, sizeof(b));
    failures += !klt_lc::ec::points_equal(g, &a, &b);
  }
  return failures;
}

CT_CHECK(ec_order_inversion_and_digest_to_scalar) {
  size_t n;
  const EC_GROUP *const *groups = all_groups(&n);
  int failures = 0;
  for (size_t i = 0; i < n; i++) {
    const EC_GROUP *g = groups[i];
    EC_SCALAR k = secret_scalar(g, 7 * i), inv, prod;
    g->meth->scalar_inv0_montgomery(g, &inv, &k);           // k^-1 R^2 for a plain k
    klt_lc::ec::scalar_mul_montgomery(g, &prod, &inv, &k);  // R
    uint8_t digest[66];
    for (size_t j = 0; j < sizeof(digest); j++) digest[j] = uint8_t(j * 37 + i);
    secret(digest, sizeof(digest));
    EC_SCALAR m;
    klt_lc::ec::digest_to_scalar(g, &m, digest, sizeof(digest));
    declassify(&prod, sizeof(prod));
    declassify(&m, sizeof(m));
    EC_SCALAR one = {}, r;
    one.words[0] = 1;
    klt_lc::ec::scalar_to_montgomery(g, &r, &one);
    failures += memcmp(prod.words, r.words, sizeof(BN_ULONG) * size_t(g->order.N.width)) != 0;
  }
  return failures;
}

CT_CHECK(ecdsa_signing) {
  size_t n;
  const EC_GROUP *const *groups = all_groups(&n);
  int failures = 0;
  // Keys first: signing mixes the secret key into the generator's state, so later draws are secret.
  EC_KEY *keys[5];
  for (size_t i = 0; i < n; i++) {
    keys[i] = EC_KEY_new();
    EC_KEY_set_group(keys[i], groups[i]);
    failures += !EC_KEY_generate_key(keys[i]);
  }
  for (size_t i = 0; i < n; i++) {
    EC_KEY *key = keys[i];
    secret(key->priv_key->scalar.words, sizeof(key->priv_key->scalar.words));
    const uint8_t digest[32] = {1, 2, 3};
    ECDSA_SIG *sig = ECDSA_do_sign(digest, sizeof(digest), key);
    declassify(key->priv_key->scalar.words, sizeof(key->priv_key->scalar.words));
    failures += sig == nullptr || !ECDSA_do_verify(digest, sizeof(digest), sig, key);
    ECDSA_SIG_free(sig);
    EC_KEY_free(key);
  }
  return failures;
}

// The multi-point slots of the generic method and of P-384: secret scalars, public points.
CT_CHECK(ec_batch_and_comb_multiplication) {
  int failures = 0;
  for (const EC_GROUP *g : {EC_group_secp256k1(), EC_group_p384()}) {
    EC_JACOBIAN p0 = g->generator.raw, p1, r_batch, r_comb;
    g->meth->dbl(g, &p1, &p0);
    EC_PRECOMP t0, t1;
    failures += !g->meth->init_precomp(g, &t0, &p0);
    failures += !g->meth->init_precomp(g, &t1, &p1);
    const EC_SCALAR k0 = secret_scalar(g, 11), k1 = secret_scalar(g, 12);
    g->meth->mul_batch(g, &r_batch, &p0, &k0, &p1, &k1, nullptr, nullptr);
    g->meth->mul_precomp(g, &r_comb, &t0, &k0, &t1, &k1, nullptr, nullptr);
    declassify(&r_batch, sizeof(r_batch));
    declassify(&r_comb, sizeof(r_comb));
    failures += !klt_lc::ec::points_equal(g, &r_batch, &r_comb);
  }
  return failures;
}
