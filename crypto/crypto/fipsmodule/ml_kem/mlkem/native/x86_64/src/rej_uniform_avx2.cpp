// The matrix sampler's shuffle table, and the C++ twin of the assembly sampler: twelve input bytes
// give eight 12-bit candidates, the ones below q are packed forward with one table shuffle and
// stored into a staging area, and the count advances by their number.

#include <array>

#include "arith_native_x86_64.h"
#include "avx2_ops.h"

namespace klt_lc::mlkem {

namespace {
constexpr std::array<std::array<uint8_t, 16>, 256> kTable = [] {
  std::array<std::array<uint8_t, 16>, 256> t{};
  for (int m = 0; m < 256; m++) {
    int n = 0;
    for (int i = 0; i < 8; i++)
      if ((m >> i) & 1) {
        t[m][2 * n] = static_cast<uint8_t>(2 * i);
        t[m][2 * n + 1] = static_cast<uint8_t>(2 * i + 1);
        n++;
      }
    for (int j = 2 * n; j < 16; j++) t[m][j] = 0xFF;
  }
  return t;
}();
static_assert(kTable[1][0] == 0 && kTable[1][1] == 1 && kTable[1][2] == 0xFF && kTable[128][0] == 14 &&
              kTable[255][15] == 15 && kTable[0][0] == 0xFF);
}  // namespace

alignas(16) const uint8_t mlkem_rej_uniform_table[256][16] = {
#define E(m)                                                                                          \
  {                                                                                                   \
    kTable[m][0], kTable[m][1], kTable[m][2], kTable[m][3], kTable[m][4], kTable[m][5], kTable[m][6], \
        kTable[m][7], kTable[m][8], kTable[m][9], kTable[m][10], kTable[m][11], kTable[m][12],        \
        kTable[m][13], kTable[m][14], kTable[m][15]                                                   \
  }
#define E8(m) E(m), E(m + 1), E(m + 2), E(m + 3), E(m + 4), E(m + 5), E(m + 6), E(m + 7)
#define E64(m) E8(m), E8(m + 8), E8(m + 16), E8(m + 24), E8(m + 32), E8(m + 40), E8(m + 48), E8(m + 56)
    E64(0),
    E64(64),
    E64(128),
    E64(192),
#undef E64
#undef E8
#undef E
};

__attribute__((target("avx2,bmi2,popcnt"))) unsigned mlkem_rej_uniform_avx2(int16_t *r, const uint8_t *buf,
                                                                            unsigned buflen,
                                                                            const uint8_t *table) {
  alignas(16) int16_t stage[264];
  const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m128i low12 = _mm_set1_epi16(0x0FFF), q = _mm_set1_epi16(Q);
  unsigned n = 0, pos = 0;
  do {
    // Bytes b0 b1 b2 of each group become the words b0 | b1 << 8 and b1 | b2 << 8: the first
    // candidate is the low 12 bits of one, the second the high 12 bits of the other.
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + pos)), spread);
    const __m128i d = _mm_blend_epi16(_mm_and_si128(v, low12), _mm_srli_epi16(v, 4), 0xAA);
    const unsigned m = static_cast<unsigned>(
        _pext_u32(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(q, d))), 0x5555u));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(stage + n),
                     _mm_shuffle_epi8(d, _mm_load_si128(reinterpret_cast<const __m128i *>(table + 16 * m))));
    n += static_cast<unsigned>(_mm_popcnt_u32(m));
    pos += 12;
  } while (n < N && pos < buflen);
  if (n > N) n = N;
  __builtin_memcpy(r, stage, n * sizeof(int16_t));
  return n;
}

}  // namespace klt_lc::mlkem
