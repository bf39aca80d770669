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
