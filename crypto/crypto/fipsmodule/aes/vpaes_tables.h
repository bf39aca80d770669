#pragma once
// Constant rows of the vector-permute AES, derived at compile time.
//
// Bytes are carried in a tower representation of GF(2^8): GF(16) = GF(2)[z]/(z^4 + z + 1) and
// GF(256) = GF(16)[t]/(t^2 + t + lambda). An internal byte (i, k) (high nibble i, low nibble k)
// stands for X = i*t + k/mu with lambda = 1/mu, which makes the inverse come out of five GF(16)
// inversions and additions only:
//   a = mu/k, j = i + k, io = 1/(1/i + a) + j, jo = 1/(1/j + a) + i,
//   1/X = u/io + v/jo   with u = ((1 + 1/mu)*t + 1)*mu and v = t.
// The output rows hold linear maps of u/n and v/n, so the last look-ups both invert the GF(16)
// halves and move the result into whatever basis the next step wants. Index 0 of an inversion row
// is 0x80, for which a byte shuffle yields 0: it plays 1/0 = infinity, and infinity + n stays
// infinity through the next XOR.

#include <stddef.h>
#include <stdint.h>

#include <array>

namespace klt_lc::vpaes {

using Row = std::array<uint8_t, 16>;
using ByteMap = std::array<uint8_t, 256>;

// Row numbers inside the table, in table order. A pair is a low-nibble row followed by its
// high-nibble row.
enum : size_t {
  ROW_INV = 0,       // 1/n in GF(16); 0x80 for n = 0
  ROW_INVA = 1,      // mu/n; 0x80 for n = 0
  ROW_MASK = 2,      // 0x0f in every byte
  ROW_T = 3,         // pair: standard basis to internal basis
  ROW_SB1 = 5,       // output pair: T(S(x) ^ 0x63)
  ROW_SB2 = 7,       // output pair: T({02} * (S(x) ^ 0x63))
  ROW_SBO = 9,       // output pair: S(x) ^ 0x63, standard basis
  ROW_FWD = 11,      // 4 rows: forward column patterns F[0..3]
  ROW_BWD = 15,      // 4 rows: backward column patterns B[0..3]
  ROW_SR = 19,       // 4 rows: ShiftRows applied 0..3 times
  ROW_RCON = 23,     // T of the first sixteen round constants, the first in the last byte
  ROW_T63 = 24,      // T(0x63) in every byte
  ROW_TINV = 25,     // pair: internal basis back to standard
  ROW_DESKEW = 27,   // pair: D after T^-1
  ROW_DKS = 29,      // 4 pairs: decryption key rows for {0d}, {0b}, {0e}, {09}
  ROW_D = 37,        // pair: standard basis to the decryption basis
  ROW_DSB = 39,      // 4 output pairs: D({09}, {0d}, {0b}, {0e} * InvS(s))
  ROW_DSBO = 47,     // output pair: InvS(s), standard basis
  ROW_REV_CTR = 49,  // keeps bytes 0..11, reverses bytes 12..15
  ROW_INC1 = 50,     // 1 in the last 32-bit lane
  ROW_INC2 = 51,     // 2 in the last 32-bit lane
  ROW_COUNT = 52,
};

namespace derive {

constexpr uint8_t gf16_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 4; i++) {
    if (b & (1 << i)) r ^= a;
    a = uint8_t(a << 1);
    if (a & 0x10) a ^= 0x13;
  }
  return r;
}

constexpr uint8_t gf16_inv(uint8_t a) {
  for (uint8_t b = 1; b < 16; b++) {
    if (gf16_mul(a, b) == 1) return b;
  }
  return 0;
}

constexpr uint8_t gf16_trace(uint8_t a) {
  const uint8_t a2 = gf16_mul(a, a), a4 = gf16_mul(a2, a2), a8 = gf16_mul(a4, a4);
  return uint8_t(a ^ a2 ^ a4 ^ a8);
}

// The smallest mu for which t^2 + t + 1/mu has no root in GF(16) (trace of 1/mu equal to 1).
constexpr uint8_t find_mu() {
  for (uint8_t m = 2; m < 16; m++) {
    if (gf16_trace(gf16_inv(m)) == 1) return m;
  }
  return 0;
}

constexpr uint8_t MU = find_mu();
constexpr uint8_t LAMBDA = gf16_inv(MU);
static_assert(MU != 0);

// A tower element a*t + b.
struct Tower {
  uint8_t a, b;
};

constexpr Tower add(Tower x, Tower y) { return {uint8_t(x.a ^ y.a), uint8_t(x.b ^ y.b)}; }

// (a t + b)(c t + d) with t^2 = t + lambda.
constexpr Tower mul(Tower x, Tower y) {
  const uint8_t ac = gf16_mul(x.a, y.a);
  return {uint8_t(ac ^ gf16_mul(x.a, y.b) ^ gf16_mul(x.b, y.a)),
          uint8_t(gf16_mul(ac, LAMBDA) ^ gf16_mul(x.b, y.b))};
}

constexpr uint8_t encode(Tower x) { return uint8_t((x.a << 4) | gf16_mul(x.b, MU)); }

// The AES field, GF(2)[x]/(x^8 + x^4 + x^3 + x + 1).
constexpr uint8_t gf256_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    if (b & (1 << i)) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return r;
}

// A root in the tower of the AES polynomial; x^m maps to beta^m, which makes T a field
// isomorphism.
constexpr Tower find_beta() {
  for (int e = 2; e < 256; e++) {
    const Tower beta{uint8_t(e >> 4), uint8_t(e & 15)};
    Tower pow[9] = {{0, 1}};
    for (int m = 1; m <= 8; m++) pow[m] = mul(pow[m - 1], beta);
    const Tower r = add(add(add(pow[8], pow[4]), add(pow[3], pow[1])), pow[0]);
    if (r.a == 0 && r.b == 0) return beta;
  }
  return {0, 0};
}

constexpr ByteMap make_t() {
  const Tower beta = find_beta();
  Tower pow[8] = {{0, 1}};
  for (int m = 1; m < 8; m++) pow[m] = mul(pow[m - 1], beta);
  ByteMap t{};
  for (int s = 0; s < 256; s++) {
    Tower x{0, 0};
    for (int m = 0; m < 8; m++) {
      if (s & (1 << m)) x = add(x, pow[m]);
    }
    t[s] = encode(x);
  }
  return t;
}

constexpr ByteMap invert(const ByteMap &f) {
  ByteMap g{};
  for (int s = 0; s < 256; s++) g[f[s]] = uint8_t(s);
  return g;
}

constexpr ByteMap T = make_t();
constexpr ByteMap T_INV = invert(T);

// The linear part of the S-box's affine map, and its inverse.
constexpr ByteMap make_affine() {
  ByteMap a{};
  for (int x = 0; x < 256; x++) {
    uint8_t y = 0;
    for (int i = 0; i < 8; i++) {
      const int bit = ((x >> i) ^ (x >> ((i + 4) % 8)) ^ (x >> ((i + 5) % 8)) ^ (x >> ((i + 6) % 8)) ^
                       (x >> ((i + 7) % 8))) &
                      1;
      y = uint8_t(y | (bit << i));
    }
    a[x] = y;
  }
  return a;
}
constexpr ByteMap AFFINE = make_affine();
constexpr ByteMap AFFINE_INV = invert(AFFINE);

// D = T after the inverse affine map: the network then inverts A^-1(s ^ 0x63), which is what
// InvS needs.
constexpr ByteMap make_d() {
  ByteMap d{};
  for (int s = 0; s < 256; s++) d[s] = T[AFFINE_INV[s]];
  return d;
}
constexpr ByteMap D = make_d();

// Nibble-transform pair of an affine byte map f: f(lo) ^ f(hi << 4) ^ f(0) = f(x).
template <typename F>
constexpr void put_pair(std::array<Row, ROW_COUNT> &rows, size_t at, F f) {
  for (int n = 0; n < 16; n++) {
    rows[at][n] = f(uint8_t(n));
    rows[at + 1][n] = uint8_t(f(uint8_t(n << 4)) ^ f(0));
  }
}

// Output pair of a linear map g of the inverse: the first row takes io, the second jo.
template <typename G>
constexpr void put_output_pair(std::array<Row, ROW_COUNT> &rows, size_t at, G g) {
  const Tower t{1, 0};
  const Tower u = mul(add(mul({0, uint8_t(1 ^ LAMBDA)}, t), Tower{0, 1}), Tower{0, MU});
  const Tower v = t;
  const ByteMap &from_tower = T_INV;
  for (int n = 0; n < 16; n++) {
    if (n == 0) {
      rows[at][0] = rows[at + 1][0] = 0;
      continue;
    }
    const Tower inv{0, gf16_inv(uint8_t(n))};
    rows[at][n] = g(from_tower[encode(mul(u, inv))]);
    rows[at + 1][n] = g(from_tower[encode(mul(v, inv))]);
  }
}

constexpr std::array<Row, ROW_COUNT> make_rows() {
  std::array<Row, ROW_COUNT> rows{};
  for (int n = 0; n < 16; n++) {
    rows[ROW_INV][n] = n == 0 ? 0x80 : gf16_inv(uint8_t(n));
    rows[ROW_INVA][n] = n == 0 ? 0x80 : gf16_mul(MU, gf16_inv(uint8_t(n)));
    rows[ROW_MASK][n] = 0x0f;
  }
  put_pair(rows, ROW_T, [](uint8_t x) { return T[x]; });
  put_output_pair(rows, ROW_SB1, [](uint8_t y) { return T[AFFINE[y]]; });
  put_output_pair(rows, ROW_SB2, [](uint8_t y) { return T[gf256_mul(2, AFFINE[y])]; });
  put_output_pair(rows, ROW_SBO, [](uint8_t y) { return AFFINE[y]; });
  for (int n = 0; n < 4; n++) {
    for (int r = 0; r < 4; r++) {
      for (int c = 0; c < 4; c++) {
        rows[ROW_FWD + n][r + 4 * c] = uint8_t((r + 1) % 4 + 4 * ((c + n) % 4));
        rows[ROW_BWD + n][r + 4 * c] = uint8_t((r + 3) % 4 + 4 * ((c + 4 - n) % 4));
        rows[ROW_SR + n][r + 4 * c] = uint8_t(r + 4 * ((c + n * r) % 4));
      }
    }
  }
  uint8_t rcon = 1;
  for (int m = 0; m < 16; m++) {
    rows[ROW_RCON][15 - m] = T[rcon];
    rcon = gf256_mul(rcon, 2);
  }
  for (int n = 0; n < 16; n++) rows[ROW_T63][n] = T[0x63];
  put_pair(rows, ROW_TINV, [](uint8_t x) { return T_INV[x]; });
  put_pair(rows, ROW_DESKEW, [](uint8_t x) { return D[T_INV[x]]; });
  // Applied to T(z) and folded with three column rotations these give R1(D(InvMixColumns(z ^
  // 0x63))): the first pair ends up three rows away from its output byte, the last in place.
  const uint8_t dks_coef[4] = {0x0d, 0x0b, 0x0e, 0x09};
  for (int p = 0; p < 4; p++) {
    const uint8_t m = dks_coef[p];
    put_pair(rows, ROW_DKS + 2 * p, [m](uint8_t x) { return D[gf256_mul(m, uint8_t(T_INV[x] ^ 0x63))]; });
  }
  put_pair(rows, ROW_D, [](uint8_t x) { return D[x]; });
  const uint8_t dsb_coef[4] = {0x09, 0x0d, 0x0b, 0x0e};
  for (int p = 0; p < 4; p++) {
    const uint8_t m = dsb_coef[p];
    put_output_pair(rows, ROW_DSB + 2 * p, [m](uint8_t y) { return D[gf256_mul(m, y)]; });
  }
  put_output_pair(rows, ROW_DSBO, [](uint8_t y) { return y; });
  for (int n = 0; n < 16; n++) rows[ROW_REV_CTR][n] = uint8_t(n < 12 ? n : 27 - n);
  rows[ROW_INC1][12] = 1;
  rows[ROW_INC2][12] = 2;
  return rows;
}

}  // namespace derive

struct alignas(16) Consts {
  std::array<Row, ROW_COUNT> rows;
};

inline constexpr Consts CONSTS{derive::make_rows()};

}  // namespace klt_lc::vpaes
