/*
 * Checks the SSSE3 shuffle-based AES at two levels. First its constant rows are compared with
 * plain GF(2^8) arithmetic, through a scalar model in which transform, invert and output stand for
 * the byte shuffles. Then the real routines run on known vectors and random data against the
 * portable AES code and independent oracles. Stored round keys use changed bases, shifted rows and
 * a folded-in 0x63, so the schedule test rebuilds the expected slots from the standard expansion
 * with the same helpers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "aes_vectors.h"
#include "cipher_oracle.h"
#include "cipher_test_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/aes/vpaes_tables.h"
#include "vpaes_oracle.h"

using namespace cipher_test;
namespace vp = klt_lc::vpaes;

namespace {

// ---- reference arithmetic, independent of how the rows were derived -----------------------------

uint8_t gmul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication modulo the AES polynomial: when doubling a pushes out its top
  // bit, 0x1b is folded back in. For gmul(0x80, 2) the low bit of b is clear, a becomes 0x1b, and
  // the next pass adds it, giving 0x1b.
  uint8_t r = 0;
  for (; b; b >>= 1) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return r;
}

// Builds the S-box from its definition, the field inverse followed by the affine map, so that it
// does not depend on the tables under test. Zero has no inverse and keeps y = 0, which gives
// fwd[0] = 0x63 and inv[0x63] = 0.
struct Sbox {
  uint8_t fwd[256], inv[256];
  Sbox() {
    for (int x = 0; x < 256; x++) {
      uint8_t y = 0;
      for (int c = 1; c < 256 && x; c++) {
        if (gmul(uint8_t(x), uint8_t(c)) == 1) y = uint8_t(c);
      }
      auto rotl = [](uint8_t v, int n) { return uint8_t((v << n) | (v >> (8 - n))); };
      fwd[x] = uint8_t(y ^ rotl(y, 1) ^ rotl(y, 2) ^ rotl(y, 3) ^ rotl(y, 4) ^ 0x63);
      inv[fwd[x]] = uint8_t(x);
    }
  }
};
const Sbox kSbox;

using State = std::array<uint8_t, 16>;

// Byte (r + 4c) of the result takes byte src(r, c) of x.
template <typename F>
State permute(const State &x, F src) {
  State y{};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) y[r + 4 * c] = x[src(r, c)];
  return y;
}
State shift_rows(const State &x, int n) {
  // The mask makes negative counts work: -1 becomes 3, which undoes a shift by 1. With n = 1, row
  // 1 takes its first byte from index 5.
  n &= 3;
  return permute(x, [n](int r, int c) { return r + 4 * ((c + n * r) % 4); });
}
State rot_column(const State &x) {
  return permute(x, [](int r, int c) { return (r + 1) % 4 + 4 * c; });
}
State inv_mix_columns(const State &x) {
  State y{};
  for (int c = 0; c < 4; c++) {
    const uint8_t *a = &x[4 * c];
    for (int r = 0; r < 4; r++) {
      y[r + 4 * c] =
          gmul(14, a[r]) ^ gmul(11, a[(r + 1) % 4]) ^ gmul(13, a[(r + 2) % 4]) ^ gmul(9, a[(r + 3) % 4]);
    }
  }
  return y;
}
State xor63(State x) {
  for (auto &b : x) b ^= 0x63;
  return x;
}
// z -> R1(z) ^ R1(R1(z)) ^ R1(R1(R1(z))).
State column_sum(const State &z) {
  State r1 = rot_column(z), r2 = rot_column(r1), r3 = rot_column(r2), y{};
  // z itself is left out, so each byte becomes the XOR of the other three bytes in its column.
  for (int k = 0; k < 16; k++) y[k] = r1[k] ^ r2[k] ^ r3[k];
  return y;
}

// ---- scalar model of the shuffle network over the rows ------------------------------------------

uint8_t shuf(size_t row, uint8_t idx) { return (idx & 0x80) ? 0 : vp::CONSTS.rows[row][idx & 15]; }
// A linear map on a byte needs just two 16-entry rows: the low nibble indexes the first, the high
// nibble the second, and the results are XORed.
uint8_t transform(size_t pair, uint8_t x) { return shuf(pair, x & 15) ^ shuf(pair + 1, x >> 4); }
State transform(size_t pair, const State &x) {
  State y{};
  for (int k = 0; k < 16; k++) y[k] = transform(pair, x[k]);
  return y;
}
// Models the nibble-wise inversion shared by both directions. Entry 0 of the two inversion rows is
// 0x80, which acts as infinity because shuf returns 0 for an index with the top bit set. For x =
// 0, a is 0x80, ia and ja cancel to 0, and the result is {0x80, 0x80}, which output turns into 0.
std::pair<uint8_t, uint8_t> invert(uint8_t x) {
  const uint8_t i = x >> 4, k = x & 15;
  const uint8_t a = shuf(vp::ROW_INVA, k), j = i ^ k;
  const uint8_t ia = shuf(vp::ROW_INV, i) ^ a, ja = shuf(vp::ROW_INV, j) ^ a;
  return {uint8_t(shuf(vp::ROW_INV, ia) ^ j), uint8_t(shuf(vp::ROW_INV, ja) ^ i)};
}
// The two halves of an inversion index different rows, so the order within the pair matters.
uint8_t output(size_t pair, std::pair<uint8_t, uint8_t> v) {
  return shuf(pair, v.first) ^ shuf(pair + 1, v.second);
}
uint8_t T(uint8_t x) { return transform(vp::ROW_T, x); }
uint8_t D(uint8_t x) { return transform(vp::ROW_D, x); }

TEST(VpaesRows, OutputPairsGiveTheSboxInEachBasis) {
  // Entry 0 must be the infinity marker, and the others must stay below 16 so that they can serve
  // as indexes in the next lookup.
  for (size_t r : {vp::ROW_INV, vp::ROW_INVA}) {
    EXPECT_EQ(0x80, vp::CONSTS.rows[r][0]);
    for (int n = 1; n < 16; n++) EXPECT_LT(vp::CONSTS.rows[r][n], 16);
  }
  bool seen[256] = {};
  for (int v = 0; v < 256; v++) {
    // The encryption output rows leave out the affine constant 0x63, so the S-box value is
    // compared without it; the round keys supply it instead.
    const uint8_t x = uint8_t(v), sx = kSbox.fwd[x] ^ 0x63;
    seen[T(x)] = true;
    ASSERT_EQ(x, transform(vp::ROW_TINV, T(x)));
    ASSERT_EQ(D(x), transform(vp::ROW_DESKEW, T(x)));
    // One inversion feeds three output pairs: the S-box value in the T basis, its double in that
    // basis, and the plain value for the last round.
    const auto e = invert(T(x));
    ASSERT_EQ(T(sx), output(vp::ROW_SB1, e)) << v;
    ASSERT_EQ(T(gmul(2, sx)), output(vp::ROW_SB2, e)) << v;
    ASSERT_EQ(sx, output(vp::ROW_SBO, e)) << v;
    const uint8_t is = kSbox.inv[x];
    // The inverse S-box removes 0x63 before inverting, hence the XOR ahead of D. The four DSB
    // pairs, two rows apart, hold the result times 9, 13, 11 and 14, the InvMixColumns
    // coefficients.
    const auto d = invert(D(x ^ 0x63));
    const uint8_t coef[4] = {0x09, 0x0d, 0x0b, 0x0e};
    for (int p = 0; p < 4; p++) ASSERT_EQ(D(gmul(coef[p], is)), output(vp::ROW_DSB + 2 * p, d)) << v;
    ASSERT_EQ(is, output(vp::ROW_DSBO, d)) << v;
  }
  // All 256 values were reached from 256 inputs, so T is a bijection.
  EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; }));
  // T and D are linear: the key schedule and the rounds move constants through them freely.
  for (int a = 0; a < 256; a += 7) {
    for (int b = 0; b < 256; b += 11) {
      ASSERT_EQ(T(uint8_t(a ^ b)), T(uint8_t(a)) ^ T(uint8_t(b)));
      ASSERT_EQ(D(uint8_t(a ^ b)), D(uint8_t(a)) ^ D(uint8_t(b)));
    }
  }
}

TEST(VpaesRows, DecryptionKeyPairsFoldInvMixColumns) {
  std::mt19937_64 rng(21);
  for (int trial = 0; trial < 64; trial++) {
    State z;
    for (auto &b : z) b = uint8_t(rng());
    State v{};
    for (int k = 0; k < 16; k++) v[k] = T(z[k]);
    // Horner-style folding: u is rotated before each new pair is added, so the first pair ends up
    // rotated three times and the last not at all. The outcome is InvMixColumns in the D basis
    // with one extra column rotation, and the rows absorb the 0x63.
    State u = transform(vp::ROW_DKS, v);
    for (size_t p = 1; p < 4; p++) {
      const State f = rot_column(u), t = transform(vp::ROW_DKS + 2 * p, v);
      for (int k = 0; k < 16; k++) u[k] = f[k] ^ t[k];
    }
    State expect = inv_mix_columns(xor63(z));
    for (auto &b : expect) b = D(b);
    ASSERT_EQ(rot_column(expect), u);
  }
}

TEST(VpaesRows, PermutationAndConstantRows) {
  const auto &rows = vp::CONSTS.rows;
  // Permuting the identity yields the index pattern itself, which is what a shuffle row stores.
  State id{};
  for (int k = 0; k < 16; k++) id[k] = uint8_t(k);
  // F[0] rotates each column by one row, F[n] also takes the column n places on, and B[n] undoes
  // F[n]: the rounds rely on all three.
  EXPECT_EQ(rot_column(id), rows[vp::ROW_FWD]);
  for (int n = 0; n < 4; n++) {
    EXPECT_EQ(shift_rows(id, n), rows[vp::ROW_SR + n]) << n;
    const State &f = rows[vp::ROW_FWD + n], &b = rows[vp::ROW_BWD + n];
    EXPECT_EQ(permute(rows[vp::ROW_FWD], [n](int r, int c) { return r + 4 * ((c + n) % 4); }), f) << n;
    EXPECT_EQ(id, permute(f, [&b](int r, int c) { return b[r + 4 * c]; })) << n;
  }
  uint8_t rc = 1;
  // The round constants are stored backwards: 1 sits at index 15 and 2 at index 14, and the ninth,
  // 0x80 doubled, is 0x1b at index 7.
  for (int m = 0; m < 16; m++, rc = gmul(rc, 2)) EXPECT_EQ(T(rc), rows[vp::ROW_RCON][15 - m]) << m;
  for (int k = 0; k < 16; k++) {
    EXPECT_EQ(0x0f, rows[vp::ROW_MASK][k]);
    EXPECT_EQ(T(0x63), rows[vp::ROW_T63][k]);
  }
  // This shuffle reverses the last four bytes only, turning the big-endian block counter into a
  // little-endian 32-bit lane. The two increment rows therefore have their 1 and 2 at byte 12, the
  // low end of that lane.
  EXPECT_EQ(hex("000102030405060708090a0b0f0e0d0c"),
            Bytes(rows[vp::ROW_REV_CTR].begin(), rows[vp::ROW_REV_CTR].end()));
  EXPECT_EQ(hex("00000000000000000000000001000000"),
            Bytes(rows[vp::ROW_INC1].begin(), rows[vp::ROW_INC1].end()));
  EXPECT_EQ(hex("00000000000000000000000002000000"),
            Bytes(rows[vp::ROW_INC2].begin(), rows[vp::ROW_INC2].end()));
}

// ---- the routines ---------------------------------------------------------------------------------

class Vpaes : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t raw[4];
    CRYPTO_raw_cpu_caps(raw);
    if (!((raw[1] >> 9) & 1)) GTEST_SKIP() << "no SSSE3 here";
  }
};

TEST_F(Vpaes, Fips197VectorsInPlace) {
  for (const auto &c : kFips197) {
    const Bytes key = hex(c.key);
    const unsigned bits = unsigned(key.size() * 8);
    AES_KEY ek, dk;
    ASSERT_EQ(0, vpaes_set_encrypt_key(key.data(), bits, &ek));
    ASSERT_EQ(0, vpaes_set_decrypt_key(key.data(), bits, &dk));
    // round_count is one less than the number of AES rounds: 9, 11 and 13 for 128-, 192- and
    // 256-bit keys.
    EXPECT_EQ(bits / 32 + 5, ek.round_count);
    EXPECT_EQ(bits / 32 + 5, dk.round_count);
    uint8_t buf[16];
    memcpy(buf, hex(c.pt).data(), 16);
    vpaes_encrypt(buf, buf, &ek);
    EXPECT_EQ(c.ct, to_hex(buf, 16)) << bits;
    vpaes_decrypt(buf, buf, &dk);
    EXPECT_EQ(c.pt, to_hex(buf, 16)) << bits;
  }
}

State slot_of(const AES_KEY &k, int i) {
  State s;
  memcpy(s.data(), reinterpret_cast<const uint8_t *>(k.round_keys) + 16 * i, 16);
  return s;
}

// Both schedules against their definitions over the standard expansion (taken from the portable
// code, which stores it as is).
TEST_F(Vpaes, SchedulesFollowTheirDefinitions) {
  std::mt19937_64 rng(17);
  for (unsigned bits : {128u, 192u, 256u}) {
    for (int trial = 0; trial < 3; trial++) {
      const Bytes key = random_bytes(rng, bits / 8);
      const int nr = int(bits / 32 + 6);
      AES_KEY std_key, ek, dk;
      ASSERT_EQ(0, aes_nohw_set_encrypt_key(key.data(), bits, &std_key));
      // The fill pattern lets the last loop of this test show that slots beyond the final round
      // key are not written.
      memset(&ek, 0xAA, sizeof(ek)), memset(&dk, 0xAA, sizeof(dk));
      vpaes_set_encrypt_key(key.data(), bits, &ek);
      vpaes_set_decrypt_key(key.data(), bits, &dk);
      auto rk = [&](int i) { return slot_of(std_key, i); };
      EXPECT_EQ(transform(vp::ROW_T, rk(0)), slot_of(ek, 0));
      for (int i = 1; i < nr; i++) {
        // Middle keys are stored with their rows shifted back by i, taken modulo 4, so round 5
        // uses the same shift as round 1.
        EXPECT_EQ(shift_rows(transform(vp::ROW_T, column_sum(xor63(rk(i)))), -i), slot_of(ek, i))
            << bits << " " << i;
      }
      // The last key stays in the standard basis because the final output rows already return to
      // it, and it carries the 0x63 those rows leave out.
      EXPECT_EQ(shift_rows(xor63(rk(nr)), -nr), slot_of(ek, nr));

      // Decryption keys are stored in order of use, so slot j comes from standard round key nr -
      // j.
      State first = xor63(rk(nr));
      for (auto &b : first) b = D(b);
      EXPECT_EQ(first, slot_of(dk, 0));
      for (int j = 1; j < nr; j++) {
        State s = inv_mix_columns(xor63(rk(nr - j)));
        for (auto &b : s) b = D(b);
        EXPECT_EQ(shift_rows(rot_column(s), j), slot_of(dk, j)) << bits << " " << j;
      }
      // Round key 0 lands shifted by SR^2 for 128- and 256-bit keys, unshifted for 192.
      EXPECT_EQ(shift_rows(rk(0), bits == 192 ? 0 : 2), slot_of(dk, nr));
      // With 128-bit keys this covers slots 11 to 14; with 256-bit keys nr equals AES_MAXNR and
      // nothing is left to check.
      for (int i = nr + 1; i <= AES_MAXNR; i++) {
        State untouched;
        untouched.fill(0xAA);
        EXPECT_EQ(untouched, slot_of(ek, i));
        EXPECT_EQ(untouched, slot_of(dk, i));
      }
    }
  }
}

TEST_F(Vpaes, RandomBlocksMatchOracleAndPortable) {
  std::mt19937_64 rng(23);
  for (int i = 0; i < 90; i++) {
    const Bytes key = random_bytes(rng, 16 + 8 * (i % 3)), pt = random_bytes(rng, 16);
    const unsigned bits = unsigned(key.size() * 8);
    AES_KEY ek, dk, portable;
    vpaes_set_encrypt_key(key.data(), bits, &ek);
    vpaes_set_decrypt_key(key.data(), bits, &dk);
    aes_nohw_set_encrypt_key(key.data(), bits, &portable);
    uint8_t ct[16], ref[16], back[16];
    vpaes_encrypt(pt.data(), ct, &ek);
    aes_nohw_encrypt(pt.data(), ref, &portable);
    ASSERT_EQ(to_hex(cipher_oracle::aes_encrypt_block(key, pt)), to_hex(ct, 16));
    ASSERT_EQ(to_hex(ref, 16), to_hex(ct, 16));
    vpaes_decrypt(ct, back, &dk);
    ASSERT_EQ(to_hex(pt), to_hex(back, 16));
  }
}

// Whole blocks only: a trailing partial block is neither read nor written, and lengths below 16
// leave the chaining value alone.
TEST_F(Vpaes, CbcMatchesOracle) {
  std::mt19937_64 rng(29);
  std::vector<size_t> lengths = {0, 1, 15, 16, 40, 48};
  for (int i = 0; i < 40; i++) lengths.push_back(rng() % 400);
  for (size_t n = 0; n < lengths.size(); n++) {
    const size_t len = lengths[n];
    const Bytes key = random_bytes(rng, 16 + 8 * (n % 3)), iv = random_bytes(rng, 16);
    const unsigned bits = unsigned(key.size() * 8);
    AES_KEY ek, dk;
    vpaes_set_encrypt_key(key.data(), bits, &ek);
    vpaes_set_decrypt_key(key.data(), bits, &dk);
    const size_t whole = len / 16 * 16;
    const Bytes pt = random_bytes(rng, len);
    Bytes ct(len + 16, 0xEE), chain = iv;
    vpaes_cbc_encrypt(pt.data(), ct.data(), len, &ek, chain.data(), 1);
    const Bytes expect = mode_oracle::aes_cbc(key, iv, Bytes(pt.begin(), pt.begin() + whole), true);
    ASSERT_EQ(to_hex(expect), to_hex(ct.data(), whole)) << len;
    // For a length of 40 whole is 32, so bytes 32 to 55 must keep the fill: the partial block and
    // the 16 spare bytes behind it.
    for (size_t k = whole; k < ct.size(); k++) ASSERT_EQ(0xEE, ct[k]) << len;
    ASSERT_EQ(whole ? Bytes(expect.end() - 16, expect.end()) : iv, chain) << len;

    // Appending the plaintext tail to the ciphertext means that one comparison with pt checks both
    // the decrypted blocks and an unchanged tail.
    Bytes buf(ct.begin(), ct.begin() + whole);
    buf.insert(buf.end(), pt.begin() + whole, pt.end());
    chain = iv;
    vpaes_cbc_encrypt(buf.data(), buf.data(), len, &dk, chain.data(), 0);
    ASSERT_EQ(to_hex(pt), to_hex(buf)) << "in place " << len;
    // The chaining value must be the last ciphertext block even though in-place decryption has
    // overwritten it, so the routine has to save it first.
    ASSERT_EQ(whole ? Bytes(expect.end() - 16, expect.end()) : iv, chain) << len;
  }
}

// Odd and even counts (the pairwise core plus the lone first block), counters that wrap in the
// middle, the caller's counter untouched, in place.
TEST_F(Vpaes, Ctr32MatchesOracleAndPortable) {
  std::mt19937_64 rng(31);
  const char *tails[] = {"fffffffe", "ffffffff", "00000000", nullptr};
  for (int i = 0; i < 48; i++) {
    const Bytes key = random_bytes(rng, 16 + 8 * (i % 3));
    const unsigned bits = unsigned(key.size() * 8);
    // The first eight rounds cover 0 to 7 blocks in turn. With the tail fffffffe, three blocks use
    // counters fffffffe, ffffffff and 00000000; a null tail keeps the random counter.
    const uint64_t blocks = i < 8 ? uint64_t(i) : rng() % 40;
    Bytes counter = random_bytes(rng, 16);
    if (const char *tail = tails[i % 4]) {
      const Bytes t = hex(tail);
      std::copy(t.begin(), t.end(), counter.begin() + 12);
    }
    const Bytes counter_copy = counter, in = random_bytes(rng, 16 * blocks);
    AES_KEY ek, portable;
    vpaes_set_encrypt_key(key.data(), bits, &ek);
    aes_nohw_set_encrypt_key(key.data(), bits, &portable);
    Bytes out(16 * blocks + 16, 0xEE), ref(16 * blocks, 0);
    vpaes_ctr32_encrypt_blocks(in.data(), out.data(), blocks, &ek, counter.data());
    aes_nohw_ctr32_encrypt_blocks(in.data(), ref.data(), blocks, &portable, counter.data());
    EXPECT_EQ(counter_copy, counter);
    ASSERT_EQ(to_hex(mode_oracle::aes_ctr32(key, counter, in)), to_hex(out.data(), 16 * blocks)) << blocks;
    ASSERT_EQ(to_hex(ref), to_hex(out.data(), 16 * blocks));
    for (size_t k = 16 * blocks; k < out.size(); k++) ASSERT_EQ(0xEE, out[k]);
    Bytes inplace = in;
    vpaes_ctr32_encrypt_blocks(inplace.data(), inplace.data(), blocks, &ek, counter.data());
    ASSERT_EQ(ref, inplace);
  }
}

// The SSSE3 row of the implementation choice leads to this family's functions, and the public
// interface takes it whenever the capability vector says so.
TEST_F(Vpaes, SelectorRowLeadsHere) {
  const aes_impl_funcs f = aes_impl_funcs_for(AES_IMPL_VPAES);
  EXPECT_EQ(reinterpret_cast<void *>(f.set_encrypt_key), reinterpret_cast<void *>(vpaes_set_encrypt_key));
  EXPECT_EQ(reinterpret_cast<void *>(f.encrypt), reinterpret_cast<void *>(vpaes_encrypt));
  EXPECT_EQ(reinterpret_cast<void *>(f.ctr32), reinterpret_cast<void *>(vpaes_ctr32_encrypt_blocks));
  // When another implementation is selected, the public functions lead elsewhere and the
  // comparison below would not apply.
  if (aes_select_impl(OPENSSL_ia32cap_P) != AES_IMPL_VPAES) return;
  const Bytes key = hex(kFips197[2].key);
  AES_KEY a, b;
  // memcmp covers the whole structure, so both keys start zeroed to keep unwritten bytes from
  // differing.
  memset(&a, 0, sizeof(a)), memset(&b, 0, sizeof(b));
  ASSERT_EQ(0, AES_set_encrypt_key(key.data(), 256, &a));
  vpaes_set_encrypt_key(key.data(), 256, &b);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
  ASSERT_EQ(0, AES_set_decrypt_key(key.data(), 256, &a));
  vpaes_set_decrypt_key(key.data(), 256, &b);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
}

}  // namespace
