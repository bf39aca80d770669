// mlkem_qdata, the AVX2 backend's constant table, built at compile time from the twiddles.

#include <array>

#include "arith_native_x86_64.h"

namespace klt_lc::mlkem {

namespace {

// c * q^-1 mod 2^16, signed: what the low product with x must give for the Montgomery step.
constexpr int16_t companion(int c) { return static_cast<int16_t>(static_cast<uint16_t>(c * 62209)); }

// Twiddle of lane l of the level-L vector of half h (levels 2..6), and of the two level-7 vectors.
constexpr int level_zeta_index(int level, int h, int l) {
  if (level == 7) return 64 + 32 * h + 2 * l;  // second vector: + 1
  const int step = 1 << (level - 2);
  return (1 << (level - 1)) + step * h + l * step / 16;
}

constexpr std::array<int16_t, MLKEM_QDATA_LEN> make_qdata() {
  std::array<int16_t, MLKEM_QDATA_LEN> t{};
  auto fill = [&](int at, int v) {
    for (int i = 0; i < 16; i++) t[at + i] = static_cast<int16_t>(v);
  };
  fill(MLKEM_QDATA_Q, Q);
  fill(MLKEM_QDATA_QINV, -3327);
  fill(MLKEM_QDATA_V, 20159);
  fill(MLKEM_QDATA_FQ, companion(1441));
  fill(MLKEM_QDATA_F, 1441);
  fill(MLKEM_QDATA_MONTSQQ, companion(1353));
  fill(MLKEM_QDATA_MONTSQ, 1353);
  fill(MLKEM_QDATA_MASK12, 4095);
  for (int half = 0; half < 2; half++)
    for (int w = 0; w < 8; w++) {
      const int src = 2 * (7 - w);  // byte pair of the mirrored word
      t[MLKEM_QDATA_REVW + 8 * half + w] = static_cast<int16_t>(src | (src + 1) << 8);
    }
  for (int d = 0; d < 8; d++) t[MLKEM_QDATA_REVD + 2 * d] = static_cast<int16_t>(7 - d);
  const int16_t z1 = mlk_zeta_value(1);
  for (int i = 0; i < 4; i++) {
    t[MLKEM_QDATA_ZETA1 + i] = companion(z1);
    t[MLKEM_QDATA_ZETA1 + 4 + i] = z1;
  }
  for (int h = 0; h < 2; h++) {
    int at = MLKEM_QDATA_LEVELS + MLKEM_QDATA_HALF * h;
    auto pair = [&](int level, int extra) {
      for (int l = 0; l < 16; l++) {
        const int16_t z = mlk_zeta_value(level_zeta_index(level, h, l) + extra);
        t[at + l] = companion(z);
        t[at + 16 + l] = z;
      }
      at += 32;
    };
    for (int level = 2; level <= 6; level++) pair(level, 0);
    pair(7, 0);
    pair(7, 1);
  }
  for (int v = 0; v < 4; v++)
    for (int l = 0; l < 16; l++) {
      const int16_t z = mlk_zeta_value(level_zeta_index(7, v / 2, l) + v % 2);
      t[MLKEM_QDATA_CACHE + 16 * v + l] = z;
      t[MLKEM_QDATA_CACHEQ + 16 * v + l] = companion(z);
    }
  return t;
}

constexpr std::array<int16_t, MLKEM_QDATA_LEN> kQdata = make_qdata();
static_assert(kQdata[MLKEM_QDATA_FQ] == -10079 && kQdata[MLKEM_QDATA_MONTSQQ] == 20553);
static_assert(kQdata[MLKEM_QDATA_REVW] == 0x0F0E && kQdata[MLKEM_QDATA_REVD] == 7);
// Level 2 of half 0 is zeta_2 everywhere; the cache reuses the level-7 vectors as they are.
static_assert(kQdata[MLKEM_QDATA_LEVELS + 16] == mlk_zeta_value(2));
static_assert(kQdata[MLKEM_QDATA_CACHE] == kQdata[MLKEM_QDATA_LEVELS + 11 * 16] &&
              kQdata[MLKEM_QDATA_CACHE + 16] == kQdata[MLKEM_QDATA_LEVELS + 13 * 16] &&
              kQdata[MLKEM_QDATA_CACHE + 32] == kQdata[MLKEM_QDATA_LEVELS + MLKEM_QDATA_HALF + 11 * 16]);

}  // namespace

alignas(32) const int16_t mlkem_qdata[MLKEM_QDATA_LEN] = {
#define R(i) kQdata[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),   R64(64),  R64(128), R64(192), R64(256), R64(320),
    R64(384), R64(448), R64(512), R64(576), R64(640), R64(704),
#undef R64
#undef R8
#undef R
};

}  // namespace klt_lc::mlkem
