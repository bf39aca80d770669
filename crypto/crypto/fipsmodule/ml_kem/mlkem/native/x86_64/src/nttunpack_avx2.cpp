// Standard order to the AVX2 order: each half transposed in place by the forward transform's four
// interleaves, without its butterflies.

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

MLKEM_AVX2 void mlkem_nttunpack_avx2(mlk_poly *p) {
  using namespace avx2;
  for (int h = 0; h < 2; h++) {
    int16_t *half = p->coeffs + 128 * h;
    __m256i x0 = load(half), x1 = load(half + 16), x2 = load(half + 32), x3 = load(half + 48);
    __m256i x4 = load(half + 64), x5 = load(half + 80), x6 = load(half + 96), x7 = load(half + 112);
    il128(x0, x4);
    il128(x1, x5);
    il128(x2, x6);
    il128(x3, x7);
    il64(x0, x2);
    il64(x1, x3);
    il64(x4, x6);
    il64(x5, x7);
    il32(x0, x1);
    il32(x2, x3);
    il32(x4, x5);
    il32(x6, x7);
    il16(x0, x4);
    il16(x1, x5);
    il16(x2, x6);
    il16(x3, x7);
    store_interleaved_half(half, x0, x1, x2, x3, x4, x5, x6, x7);
  }
}

}  // namespace klt_lc::mlkem
