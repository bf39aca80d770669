// The ML-KEM AVX2 routines on outside bytes against the portable code: 12-bit decoding and encoding,
// the assembly sampler and its twin, compression both ways, and both transforms.

#include <klt_lc/cpu.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fipsmodule/ml_kem/mlkem/native/x86_64/src/arith_native_x86_64.h"
#include "internal.h"

namespace mk = klt_lc::mlkem;

namespace {

// Maps a position in the AVX2 coefficient layout to its index in standard order. Each half of 128
// is an 8 by 16 transpose, so p = 1 gives 8, p = 17 gives 9 and p = 130 gives 144.
int avx2_source(int p) { return 128 * (p / 128) + 8 * (p % 16) + (p % 128) / 16; }
// The second addition handles C++ remainders of negative values: -1 becomes 3328.
int canon(int x) { return ((x % 3329) + 3329) % 3329; }
void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!CRYPTO_is_AVX2_capable(OPENSSL_ia32cap_P)) return 0;
  std::vector<uint8_t> in(data, data + size);
  // Pads or cuts to 512 bytes, so the fixed-size reads below stay in bounds whatever the input
  // length.
  in.resize(512, 0);

  mk::mlk_poly std_order, got;
  mk::poly_frombytes(&std_order, in.data());
  mk::mlkem_nttfrombytes_avx2(&got, in.data(), mk::mlkem_qdata);
  for (int p = 0; p < 256; p++) check(got.coeffs[p] == std_order.coeffs[avx2_source(p)]);
  uint8_t bytes[384];
  mk::mlkem_ntttobytes_avx2(bytes, &got, mk::mlkem_qdata);
  // Encoding takes the AVX2 order straight from the decoder, and 12-bit values of 3329 and above
  // must survive it unreduced.
  check(memcmp(bytes, in.data(), 384) == 0);

  // Canonical coefficients from the input: compression and the forward transform.
  mk::mlk_poly c = std_order;
  mk::poly_reduce_portable(&c);
  std::vector<uint8_t> a10(320), w10(320), a11(352), w11(352);
  mk::mlkem_poly_compress_d10_avx2(a10.data(), &c);
  mk::poly_compress_d10_portable(w10.data(), &c);
  mk::mlkem_poly_compress_d11_avx2(a11.data(), &c);
  mk::poly_compress_d11_portable(w11.data(), &c);
  check(a10 == w10 && a11 == w11);
  mk::mlk_poly g, w;
  mk::mlkem_poly_decompress_d10_avx2(&g, in.data());
  mk::poly_decompress_d10_portable(&w, in.data());
  check(memcmp(&g, &w, sizeof(g)) == 0);
  mk::mlkem_poly_decompress_d11_avx2(&g, in.data());
  mk::poly_decompress_d11_portable(&w, in.data());
  check(memcmp(&g, &w, sizeof(g)) == 0);

  mk::mlk_poly t = c, tw = c;
  // Reduced values 0 to 3328 shift to -1664 to 1664, giving the transforms signed input.
  for (auto &x : t.coeffs) x = static_cast<int16_t>(x - 1664);  // |x| < q
  tw = t;
  mk::mlkem_ntt_avx2(&t, mk::mlkem_qdata);
  mk::poly_ntt_portable(&tw);
  for (int p = 0; p < 256; p++) check(t.coeffs[p] == tw.coeffs[avx2_source(p)]);
  mk::mlk_poly raw, rawp;
  memcpy(raw.coeffs, in.data(), 512);  // any 16-bit values
  // This scatters from AVX2 to standard order, the reverse of the lookups above, so both inverse
  // transforms start from the same polynomial.
  for (int p = 0; p < 256; p++) rawp.coeffs[avx2_source(p)] = raw.coeffs[p];
  mk::mlkem_invntt_avx2(&raw, mk::mlkem_qdata);
  mk::poly_invntt_tomont_portable(&rawp);
  // Outputs need only agree modulo 3329, hence canon; the magnitude bound applies to the AVX2
  // result alone.
  for (int i = 0; i < 256; i++)
    check(canon(raw.coeffs[i]) == canon(rawp.coeffs[i]) && abs(raw.coeffs[i]) <= 14935);

  if (CRYPTO_is_BMI2_capable(OPENSSL_ia32cap_P) && CRYPTO_cap_bit(OPENSSL_ia32cap_P, 1, 23)) {
    // Whole multiples of 12 from 12 to 504: size 100 gives 96. The four extra bytes copied next
    // end at 508 at most, inside the 512.
    const unsigned len = static_cast<unsigned>(size < 12 ? 12 : size > 504 ? 504 : size / 12 * 12);
    std::vector<uint8_t> buf(in.begin(), in.begin() + len + 4);
    int16_t r1[256], r2[256], r3[256];
    // Zeroed because the comparison covers all 256 entries, including those past the accepted
    // count.
    memset(r1, 0, sizeof(r1));
    memset(r2, 0, sizeof(r2));
    memset(r3, 0, sizeof(r3));
    const unsigned n1 = mlkem_rej_uniform_asm(r1, buf.data(), len, &mk::mlkem_rej_uniform_table[0][0]);
    const unsigned n2 = mk::mlkem_rej_uniform_avx2(r2, buf.data(), len, &mk::mlkem_rej_uniform_table[0][0]);
    const unsigned n3 = mk::mlk_rej_uniform_portable(r3, 0, buf.data(), len);
    check(n1 == n3 && n2 == n3 && memcmp(r1, r3, sizeof(r1)) == 0 && memcmp(r2, r3, sizeof(r2)) == 0);
  }
  return 0;
}
