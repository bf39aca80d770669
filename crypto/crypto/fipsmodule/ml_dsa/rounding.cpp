// ML-DSA rounding: power-of-two split of t, high/low decomposition of w, hints and norm checks.

#include "../../internal.h"
#include "ml_dsa.h"

namespace klt_lc::mldsa {

int32_t ml_dsa_power2round(int32_t *a0, int32_t a) {
  const int32_t a1 = (a + (1 << (D - 1)) - 1) >> D;
  *a0 = a - (a1 << D);
  return a1;
}

int32_t ml_dsa_decompose(const ml_dsa_params *params, int32_t *a0, int32_t a) {
  LC_ASSERT(params->gamma2 == (Q - 1) / 32 || params->gamma2 == (Q - 1) / 88);
  int32_t a1 = (a + 127) >> 7;
  if (params->gamma2 == (Q - 1) / 32) {
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    a1 &= 15;
  } else {
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    a1 ^= ((43 - a1) >> 31) & a1;
  }
  int32_t r0 = a - a1 * 2 * params->gamma2;
  r0 -= (((Q - 1) / 2 - r0) >> 31) & Q;
  *a0 = r0;
  return a1;
}

int32_t ml_dsa_make_hint(const ml_dsa_params *params, int32_t a0, int32_t a1) {
  // a0 > gamma2, a0 < -gamma2, or a0 == -gamma2 with a1 != 0; branch-free since a0 is secret.
  const int32_t g = params->gamma2;
  const uint32_t gt = static_cast<uint32_t>(g - a0) >> 31;
  const uint32_t lt = static_cast<uint32_t>(a0 + g) >> 31;
  const uint32_t x = static_cast<uint32_t>(a0 + g);
  const uint32_t eq = (~x & (x - 1)) >> 31;
  const uint32_t nz = (static_cast<uint32_t>(a1) | (0u - static_cast<uint32_t>(a1))) >> 31;
  return static_cast<int32_t>(gt | lt | (eq & nz));
}

int32_t ml_dsa_use_hint(const ml_dsa_params *params, int32_t a, int32_t hint) {
  LC_ASSERT(params->gamma2 == (Q - 1) / 32 || params->gamma2 == (Q - 1) / 88);
  int32_t a0;
  const int32_t a1 = ml_dsa_decompose(params, &a0, a);
  if (hint == 0) return a1;
  if (params->gamma2 == (Q - 1) / 32) {
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  }
  if (a0 > 0) return a1 == 43 ? 0 : a1 + 1;
  return a1 == 0 ? 43 : a1 - 1;
}

int ml_dsa_poly_chknorm(const ml_dsa_poly *a, int32_t B) {
  if (B > (Q - 1) / 8) return 1;
  // The whole polynomial is scanned without a branch on a coefficient; the signer declassifies
  // only the verdict (a rejected candidate is discarded anyway).
  uint32_t bad = 0;
  for (int i = 0; i < N; i++) {
    int32_t t = a->coeffs[i] >> 31;
    t = a->coeffs[i] - (t & 2 * a->coeffs[i]);
    bad |= static_cast<uint32_t>(B - 1 - t) >> 31;
  }
  return static_cast<int>(bad);
}

}  // namespace klt_lc::mldsa
