// The AVX-512 AES-GCM routines against the portable GCM. The same routines run twice: on the
// processor's own 512-bit AES and carry-less multiply (when it has them) and on a copy built over
// an emulation of those two instructions lane by lane, so the whole algorithm is exercised on any
// processor with AVX-512 F/BW/VL/DQ, AES-NI and PCLMULQDQ. Every buffer a routine reads or writes
// ends at an inaccessible page.

#include "fipsmodule/modes/gcm_avx512.h"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>
#include <klt_lc/aead.h>
#include <klt_lc/cpu.h>
#include <klt_lc/mem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "cipher_test_util.h"
#include "guarded_memory.h"

using namespace cipher_test;

namespace {
namespace emulated {

#define GCM_WIDE_TARGET __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,aes,pclmul,sse4.1,ssse3")))

// The two instructions this backend stands in for, one 128-bit lane at a time.
struct EmulatedOps {
  enum Op { kRound, kLastRound, kClmul };
  template <Op op, int Imm = 0>
  GCM_WIDE_TARGET static inline __m512i per_lane(__m512i x, __m512i y) {
    alignas(64) __m128i a[4], b[4];
    _mm512_store_si512(a, x);
    _mm512_store_si512(b, y);
    for (int i = 0; i < 4; i++) {
      if constexpr (op == kRound) {
        a[i] = _mm_aesenc_si128(a[i], b[i]);
      } else if constexpr (op == kLastRound) {
        a[i] = _mm_aesenclast_si128(a[i], b[i]);
      } else {
        a[i] = _mm_clmulepi64_si128(a[i], b[i], Imm);
      }
    }
    return _mm512_load_si512(a);
  }
  GCM_WIDE_TARGET static inline __m512i aesenc(__m512i x, __m512i k) { return per_lane<kRound>(x, k); }
  GCM_WIDE_TARGET static inline __m512i aesenclast(__m512i x, __m512i k) {
    return per_lane<kLastRound>(x, k);
  }
  template <int Imm>
  GCM_WIDE_TARGET static inline __m512i clmul(__m512i x, __m512i y) {
    return per_lane<kClmul, Imm>(x, y);
  }
};

#include "fipsmodule/modes/gcm_avx512_body.h"

#undef GCM_WIDE_TARGET

void init(uint8_t t[16][16], const uint64_t h[2]) { init_table<EmulatedOps>(t, h); }
void mult(uint8_t x[16], const uint8_t t[16][16]) { gmult<EmulatedOps>(x, t); }
void hash(uint8_t x[16], const uint8_t t[16][16], const uint8_t *in, size_t len) {
  ghash<EmulatedOps>(x, t, in, len);
}
void set_iv(const AES_KEY *key, GCM_CTX *ctx, const uint8_t *iv, size_t len) {
  setiv<EmulatedOps>(key, ctx, iv, len);
}
void enc(const AES_KEY *key, GCM_CTX *ctx, uint32_t *p, const uint8_t *in, size_t len, uint8_t *out) {
  aes_gcm_crypt<EmulatedOps, true>(key, ctx, p, in, len, out);
}
void dec(const AES_KEY *key, GCM_CTX *ctx, uint32_t *p, const uint8_t *in, size_t len, uint8_t *out) {
  aes_gcm_crypt<EmulatedOps, false>(key, ctx, p, in, len, out);
}

}  // namespace emulated

// ---- processor ----------------------------------------------------------------------------------

struct Cpu {
  bool avx512 = false;  // F, DQ, BW, VL with the register state saved by the system
  bool aesni = false, vaes = false;
  bool vaes256 = false;  // VAES and VPCLMULQDQ with AVX2 and the register state saved
};

Cpu probe_cpu() {
  Cpu c;
  unsigned a, b, cx, d;
  if (!__get_cpuid(1, &a, &b, &cx, &d)) return c;
  const bool osxsave = (cx >> 27) & 1;
  c.aesni = ((cx >> 25) & 1) && ((cx >> 1) & 1) && ((cx >> 19) & 1);
  if (!osxsave || __get_cpuid_max(0, nullptr) < 7) return c;
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  const bool zmm_state = (lo & 0xE6) == 0xE6;
  __cpuid_count(7, 0, a, b, cx, d);
  c.avx512 = zmm_state && (b & 0xC0030000u) == 0xC0030000u;
  c.vaes = c.avx512 && ((cx >> 9) & 1) && ((cx >> 10) & 1);
  c.vaes256 = (lo & 0x6) == 0x6 && ((b >> 5) & 1) && ((cx >> 9) & 1) && ((cx >> 10) & 1);
  return c;
}

const Cpu &cpu() {
  static const Cpu c = probe_cpu();
  return c;
}

typedef void (*crypt_fn)(const AES_KEY *, GCM_CTX *, uint32_t *, const uint8_t *, size_t, uint8_t *);
typedef int (*short_fn)(const AES_KEY *, const uint8_t[16][16], const uint8_t[12], const uint8_t *, size_t,
                        const uint8_t *, size_t, uint8_t *, uint8_t[16]);

struct Backend {
  const char *name;
  bool (*usable)();
  const char *missing;
  void (*init)(uint8_t[16][16], const uint64_t[2]);
  gmult_func mult;
  ghash_func hash;
  void (*setiv)(const AES_KEY *, GCM_CTX *, const uint8_t *, size_t);
  crypt_fn enc, dec;
  short_fn seal_short, open_short;  // null where the backend has no one-pass form
};

void PrintTo(const Backend &b, std::ostream *os) { *os << b.name; }

const Backend kBackends[] = {
    {"vector", [] { return cpu().vaes; }, "AVX-512 F/DQ/BW/VL with VAES and VPCLMULQDQ", gcm_init_avx512,
     gcm_gmult_avx512, gcm_ghash_avx512, gcm_setiv_avx512, aes_gcm_encrypt_avx512, aes_gcm_decrypt_avx512,
     aes_gcm_seal_short_avx512, aes_gcm_open_short_avx512},
    {"emulated", [] { return cpu().avx512 && cpu().aesni; }, "AVX-512 F/DQ/BW/VL with AES-NI and PCLMULQDQ",
     emulated::init, emulated::mult, emulated::hash, emulated::set_iv, emulated::enc, emulated::dec, nullptr,
     nullptr},
    {"vector256", [] { return cpu().vaes256; }, "AVX2 with VAES and VPCLMULQDQ", gcm_init_vaes_avx2,
     gcm_gmult_vaes_avx2, gcm_ghash_vaes_avx2, gcm_setiv_vaes_avx2, aes_gcm_encrypt_vaes_avx2,
     aes_gcm_decrypt_vaes_avx2, aes_gcm_seal_short_vaes_avx2, aes_gcm_open_short_vaes_avx2},
};

// ---- reference and AVX-512 contexts -------------------------------------------------------------

struct Key {
  AES_KEY aes;
  uint8_t h[16];
  uint64_t hw[2];
};

Key make_key(const Bytes &k) {
  Key key;
  aes_hw_set_encrypt_key(k.data(), unsigned(k.size() * 8), &key.aes);
  memset(key.h, 0, 16);
  aes_hw_encrypt(key.h, key.h, &key.aes);
  key.hw[0] = CRYPTO_load_u64_be(key.h);
  key.hw[1] = CRYPTO_load_u64_be(key.h + 8);
  return key;
}

// A message context with the key table it points at beside it.
struct Ctx : GCM_CTX {
  GCM_KEY table;
};

// The portable path: portable GHASH, one block at a time.
void ref_start(Ctx *ctx, const Key &key, const Bytes &iv) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->gcm_key = &ctx->table;
  ctx->table.block_fn = aes_hw_encrypt;
  int is_avx;
  CRYPTO_ghash_init_impl(GHASH_IMPL_NOHW, &ctx->table.mult_fn, &ctx->table.hash_fn, ctx->table.h_table,
                         &is_avx, key.h);
  CRYPTO_gcm128_setiv(ctx, &key.aes, iv.data(), iv.size());
}

void avx_key(Ctx *ctx, const Backend &b, const Key &key) {
  memset(ctx, 0, sizeof(*ctx));
  ctx->gcm_key = &ctx->table;
  ctx->table.block_fn = aes_hw_encrypt;
  ctx->table.mult_fn = b.mult;
  ctx->table.hash_fn = b.hash;
  ctx->table.use_hw_bulk = 1;
  b.init(ctx->table.h_table, key.hw);
}

// What the mode layer does around the AVX-512 routines.
void avx_start(Ctx *ctx, const Backend &b, const Key &key, const uint8_t *iv, size_t iv_len) {
  avx_key(ctx, b, key);
  b.setiv(&key.aes, ctx, iv, iv_len);
}
void avx_call(GCM_CTX *ctx, const Backend &b, const Key &key, const uint8_t *in, uint8_t *out, size_t len,
              bool encrypt) {
  ctx->msg_len += len;
  if (ctx->aad_partial) {
    ctx->gcm_key->mult_fn(ctx->ghash_acc, ctx->gcm_key->h_table);
    ctx->aad_partial = 0;
  }
  if (len) (encrypt ? b.enc : b.dec)(&key.aes, ctx, &ctx->msg_partial, in, len, out);
}

struct Sealed {
  Bytes out;
  Bytes tag;
};

Sealed ref_crypt(const Key &key, const Bytes &iv, const Bytes &aad, const Bytes &in, bool encrypt) {
  Ctx ctx;
  ref_start(&ctx, key, iv);
  EXPECT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, aad.data(), aad.size()));
  Sealed s{Bytes(in.size()), Bytes(16)};
  encrypt ? CRYPTO_gcm128_encrypt(&ctx, &key.aes, in.data(), s.out.data(), in.size())
          : CRYPTO_gcm128_decrypt(&ctx, &key.aes, in.data(), s.out.data(), in.size());
  CRYPTO_gcm128_finish(&ctx, nullptr, 0);
  memcpy(s.tag.data(), ctx.ghash_acc, 16);
  return s;
}

// One message through the AVX-512 routines, cut at the given points, every call on guarded memory.
Sealed avx_crypt(const Backend &b, const Key &key, const Bytes &iv, const Bytes &aad, const Bytes &in,
                 const std::vector<size_t> &cuts, bool encrypt, bool in_place, Guarded &gin, Guarded &gout) {
  Ctx ctx;
  avx_start(&ctx, b, key, gin.put(iv.data(), iv.size()), iv.size());
  EXPECT_EQ(1, CRYPTO_gcm128_add_aad(&ctx, aad.data(), aad.size()));
  Sealed s{Bytes(in.size()), Bytes(16)};
  size_t at = 0;
  for (size_t i = 0; i <= cuts.size(); i++) {
    const size_t end = i < cuts.size() ? cuts[i] : in.size();
    const size_t n = end - at;
    uint8_t *src = gin.put(in.data() + at, n);
    uint8_t *dst = in_place ? src : gout.tail(n);
    avx_call(&ctx, b, key, src, dst, n, encrypt);
    if (n) memcpy(s.out.data() + at, dst, n);
    at = end;
  }
  CRYPTO_gcm128_finish(&ctx, nullptr, 0);
  memcpy(s.tag.data(), ctx.ghash_acc, 16);
  return s;
}

// Round trip against the portable path: same ciphertext and tag, and decryption gives back the
// plaintext with the same tag.
void check_message(const Backend &b, const Key &key, const Bytes &iv, const Bytes &aad, const Bytes &pt,
                   const std::vector<size_t> &cuts, bool in_place, Guarded &gin, Guarded &gout) {
  const Sealed want = ref_crypt(key, iv, aad, pt, true);
  const Sealed sealed = avx_crypt(b, key, iv, aad, pt, cuts, true, in_place, gin, gout);
  ASSERT_EQ(to_hex(want.out), to_hex(sealed.out));
  ASSERT_EQ(to_hex(want.tag), to_hex(sealed.tag));
  const Sealed opened = avx_crypt(b, key, iv, aad, want.out, cuts, false, in_place, gin, gout);
  ASSERT_EQ(to_hex(pt), to_hex(opened.out));
  ASSERT_EQ(to_hex(want.tag), to_hex(opened.tag));
}

typedef unsigned __int128 u128;

u128 load128_be(const uint8_t *p) { return u128(CRYPTO_load_u64_be(p)) << 64 | CRYPTO_load_u64_be(p + 8); }

// Key form of a field element as stored: its big-endian value shifted left by one with
// 0xC2000000000000000000000000000001 folded in when a bit falls out, little-endian in memory.
Bytes key_form(const uint8_t v[16]) {
  u128 x = load128_be(v);
  const bool carry = x >> 127;
  x <<= 1;
  if (carry) x ^= u128(0xC200000000000000u) << 64 | 1;
  Bytes out(16);
  for (int i = 0; i < 16; i++) out[i] = uint8_t(x >> (8 * i));
  return out;
}

class GcmAvx512 : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!GetParam().usable()) GTEST_SKIP() << "this processor lacks " << GetParam().missing;
  }
};

const size_t kKeySizes[] = {16, 24, 32};

// ---- key table, multiply, hash ------------------------------------------------------------------

TEST_P(GcmAvx512, KeyTableHoldsDescendingPowers) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(3);
  Bytes one(16, 0), x(16, 0);
  one[0] = 0x80;  // the unit element
  x[0] = 0x40;    // the element x
  for (const Bytes &h : {one, x, random_bytes(rng, 16), random_bytes(rng, 16)}) {
    SCOPED_TRACE(to_hex(h));
    const uint64_t hw[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
    alignas(16) uint8_t table[16][16];
    b.init(table, hw);
    // Powers by the portable multiply: table entry i is H^(16 - i).
    uint8_t nohw[16][16] = {};
    gmult_func nm;
    ghash_func nh;
    int is_avx;
    CRYPTO_ghash_init_impl(GHASH_IMPL_NOHW, &nm, &nh, nohw, &is_avx, h.data());
    uint8_t p[16];
    memcpy(p, h.data(), 16);
    for (int k = 1; k <= 16; k++) {
      EXPECT_EQ(to_hex(key_form(p)), to_hex(table[16 - k], 16)) << "H^" << k;
      gcm_gmult_nohw(p, nohw);
    }
  }
}

// The multiply-reduce step on raw values: the multiply routine reduces its accumulator (taken as
// a big-endian number) times table entry 15 (a little-endian number).
TEST_P(GcmAvx512, MultiplyReduceKnownAnswers) {
  const Backend &b = GetParam();
  struct Case {
    const char *a, *key, *want;  // 128-bit values, most significant byte first
  };
  const Case cases[] = {
      {"00000000000000000000000000000001", "80000000000000000000000000000000",
       "e1000000000000000000000000000000"},
      {"00000000000000000000000000000001", "00000000000000000000000000000001",
       "92040000000000000000000000000001"},
      // The key form of the unit element leaves any value alone.
      {"0123456789abcdeffedcba9876543210", "c2000000000000000000000000000001",
       "0123456789abcdeffedcba9876543210"},
  };
  for (const Case &c : cases) {
    uint8_t table[16][16] = {};
    const Bytes k = hex(c.key);
    for (int i = 0; i < 16; i++) table[15][i] = k[15 - i];
    Bytes x = hex(c.a);
    b.mult(x.data(), table);
    EXPECT_EQ(c.want, to_hex(x)) << c.a << " * " << c.key;
  }
}

TEST_P(GcmAvx512, MultiplyAndHashEqualPortable) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(4);
  Guarded gtable(256), gdata(4096);
  const Bytes h = random_bytes(rng, 16);
  const uint64_t hw[2] = {CRYPTO_load_u64_be(h.data()), CRYPTO_load_u64_be(h.data() + 8)};
  alignas(16) uint8_t table[16][16];
  b.init(table, hw);
  // The table at the end of accessible memory: no routine reads past its last entry.
  auto *gt = reinterpret_cast<uint8_t(*)[16]>(gtable.put(table[0], 256));
  uint8_t nohw[16][16] = {};
  gmult_func nm;
  ghash_func nh;
  int is_avx;
  CRYPTO_ghash_init_impl(GHASH_IMPL_NOHW, &nm, &nh, nohw, &is_avx, h.data());

  for (int i = 0; i < 8; i++) {
    Bytes x = random_bytes(rng, 16), y = x;
    b.mult(x.data(), gt);
    gcm_gmult_nohw(y.data(), nohw);
    ASSERT_EQ(to_hex(y), to_hex(x));
  }
  const size_t lens[] = {0,   1,   15,  16,   17,   48,   255,  256,  257,  300,  511,  512,  513,
                         767, 768, 769, 1023, 1024, 1279, 1280, 1535, 1536, 1537, 2047, 2320, 4000};
  for (size_t len : lens) {
    SCOPED_TRACE(len);
    const Bytes data = random_bytes(rng, len);
    Bytes x = random_bytes(rng, 16), y = x;
    b.hash(x.data(), gt, gdata.put(data.data(), len), len);
    Bytes padded = data;
    padded.resize((len + 15) / 16 * 16, 0);
    if (!padded.empty()) gcm_ghash_nohw(y.data(), nohw, padded.data(), padded.size());
    ASSERT_EQ(to_hex(y), to_hex(x));
  }
}

// ---- IV set-up ----------------------------------------------------------------------------------

TEST_P(GcmAvx512, IvSetUpGivesJ0AndItsEncryption) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(5);
  Guarded giv(2048);
  const size_t iv_lens[] = {0, 1, 11, 12, 13, 16, 17, 255, 256, 257, 300, 511, 512, 768, 1000, 1537};
  for (size_t ks : kKeySizes) {
    const Key key = make_key(random_bytes(rng, ks));
    for (size_t n : iv_lens) {
      SCOPED_TRACE(testing::Message() << "key " << ks << " iv " << n);
      const Bytes iv = random_bytes(rng, n);
      Ctx ref, avx;
      ref_start(&ref, key, iv);
      avx_start(&avx, b, key, giv.put(iv.data(), n), n);
      EXPECT_EQ(to_hex(ref.encrypted_j0, 16), to_hex(avx.encrypted_j0, 16));
      // The portable counter is inc32(J0) in block order; the AVX-512 one is J0 byte-reversed.
      uint8_t j0[16];
      for (int i = 0; i < 16; i++) j0[i] = avx.counter[15 - i];
      CRYPTO_store_u32_be(j0 + 12, CRYPTO_load_u32_be(j0 + 12) + 1);
      EXPECT_EQ(to_hex(ref.counter, 16), to_hex(j0, 16));
      // Nothing else of the context is written.
      EXPECT_EQ(to_hex(Bytes(16, 0)), to_hex(avx.ghash_acc, 16));
      EXPECT_EQ(to_hex(Bytes(16, 0)), to_hex(avx.partial_keystream, 16));
    }
  }
}

// ---- whole messages -----------------------------------------------------------------------------

// Every length up to past the first main-loop iteration in one call, behind a first call that
// leaves the message at several offsets inside or at the end of a block.
TEST_P(GcmAvx512, EveryLengthAndOffsetEqualsPortable) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(6);
  Guarded gin(8192), gout(8192);
  const Bytes iv = random_bytes(rng, 12), aad = random_bytes(rng, 13);
  struct Case {
    size_t key_size;
    size_t first;  // bytes of the first call
    size_t max;    // the second call runs over every length up to this
  };
  const Case cases[] = {{16, 0, 1300},  {16, 5, 1100}, {16, 16, 1100}, {16, 17, 1100},
                        {16, 256, 800}, {24, 0, 1300}, {32, 0, 1300},  {32, 11, 1100}};
  for (const Case &c : cases) {
    const Key key = make_key(random_bytes(rng, c.key_size));
    for (size_t len = 0; len <= c.max; len++) {
      SCOPED_TRACE(testing::Message() << "key " << c.key_size << " first " << c.first << " then " << len);
      const Bytes pt = random_bytes(rng, c.first + len);
      check_message(b, key, iv, aad, pt, {c.first}, len % 3 == 0, gin, gout);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_P(GcmAvx512, LongMessagesAndRandomSplitsEqualPortable) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(7);
  Guarded gin(70000), gout(70000);
  std::vector<size_t> lens = {1535, 1536, 1537, 2047, 2048, 2303, 2304, 3072, 4113, 16384, 65541};
  // Past the first two groups and five 48-block iterations, every way the bulk road can end: with
  // nothing left, a partial or whole block, one more group (plus a block) or two (plus a block).
  for (size_t e : {0, 1, 16, 255, 256, 257, 272, 511, 512, 513, 528, 767}) lens.push_back(512 + 5 * 768 + e);
  for (size_t len : lens) {
    SCOPED_TRACE(len);
    const Key key = make_key(random_bytes(rng, kKeySizes[len % 3]));
    check_message(b, key, random_bytes(rng, 12), {}, random_bytes(rng, len), {}, false, gin, gout);
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < 300; i++) {
    const Key key = make_key(random_bytes(rng, kKeySizes[rng() % 3]));
    const size_t len = rng() % 5000;
    std::vector<size_t> cuts;
    for (size_t k = rng() % 6; k > 0; k--) cuts.push_back(len ? rng() % (len + 1) : 0);
    std::sort(cuts.begin(), cuts.end());
    SCOPED_TRACE(testing::Message() << "message " << i << " length " << len);
    const Bytes iv = random_bytes(rng, rng() % 2 ? 12 : 1 + rng() % 40);
    check_message(b, key, iv, random_bytes(rng, rng() % 40), random_bytes(rng, len), cuts, rng() % 2, gin,
                  gout);
    if (HasFatalFailure()) return;
  }
}

// A whole message in one pass (J0 with the message's counter blocks, one reduction) equals the
// portable path for every message length that fits beside each AD length, at every key size and in
// place; AD and message are read up to their last byte only. What does not fit is left alone.
TEST_P(GcmAvx512, ShortMessagesInOnePassEqualPortable) {
  const Backend &b = GetParam();
  if (b.seal_short == nullptr) GTEST_SKIP() << "no one-pass form";
  std::mt19937_64 rng(10);
  Guarded gad(256), gin(256), gout(256);
  for (size_t key_size : kKeySizes) {
    const Key key = make_key(random_bytes(rng, key_size));
    Ctx ctx;
    avx_key(&ctx, b, key);
    const Bytes iv = random_bytes(rng, 12);
    for (size_t ad_len : {0, 1, 13, 16, 17, 31, 100, 128, 224, 239, 240}) {
      const size_t ad_blocks = (ad_len + 15) / 16;
      for (size_t len = 0; ad_blocks + (len + 15) / 16 <= 15; len++) {
        SCOPED_TRACE(testing::Message() << "key " << key_size << " ad " << ad_len << " length " << len);
        const Bytes aad = random_bytes(rng, ad_len), pt = random_bytes(rng, len);
        const Sealed want = ref_crypt(key, iv, aad, pt, true);
        const bool in_place = len % 3 == 0;
        uint8_t tag[16];
        for (bool seal : {true, false}) {
          uint8_t *src = gin.put(seal ? pt.data() : want.out.data(), len);
          uint8_t *dst = in_place ? src : gout.tail(len);
          ASSERT_EQ(1, (seal ? b.seal_short : b.open_short)(&key.aes, ctx.table.h_table, iv.data(),
                                                            gad.put(aad.data(), ad_len), ad_len, src, len,
                                                            dst, tag));
          ASSERT_EQ(to_hex(seal ? want.out : pt), to_hex(dst, len));
          ASSERT_EQ(to_hex(want.tag), to_hex(tag, 16));
        }
      }
    }
    struct TooLong {
      size_t ad_len, len;
    };
    for (const TooLong &t : {TooLong{0, 241}, TooLong{241, 0}, TooLong{128, 113}, TooLong{240, 1}}) {
      Bytes out(t.len + 1, 0xAA), aad(t.ad_len, 1), in(t.len, 2);
      uint8_t tag[16];
      memset(tag, 0xAA, sizeof(tag));
      EXPECT_EQ(0, b.seal_short(&key.aes, ctx.table.h_table, iv.data(), aad.data(), t.ad_len, in.data(),
                                t.len, out.data(), tag));
      EXPECT_EQ(to_hex(Bytes(t.len + 1, 0xAA)), to_hex(out));
      EXPECT_EQ(to_hex(Bytes(16, 0xAA)), to_hex(tag, 16));
    }
  }
}

// The 32-bit block counter wraps to 0 without touching the other 96 bits of the block, wherever in
// a group, a tail or a short message the wrap falls.
TEST_P(GcmAvx512, BlockCounterWrapsModulo32Bits) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(8);
  Guarded gin(2048), gout(2048);
  const Key key = make_key(random_bytes(rng, 16));
  const uint32_t starts[] = {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF0u, 0xFFFFFFEFu,
                             0xFFFFFFD0u, 0xFFFFFFC3u, 0x000000EFu};
  const size_t lens[] = {1, 64, 200, 256, 300, 600, 1100, 1500};
  for (uint32_t c0 : starts) {
    for (size_t len : lens) {
      SCOPED_TRACE(testing::Message() << std::hex << c0 << std::dec << " length " << len);
      const Bytes pt = random_bytes(rng, len);
      uint8_t j0[16];
      for (int i = 0; i < 12; i++) j0[i] = uint8_t(rng());
      CRYPTO_store_u32_be(j0 + 12, c0);
      Ctx ref, avx;
      ref_start(&ref, key, Bytes(12, 0));
      memcpy(ref.counter, j0, 16);
      CRYPTO_store_u32_be(ref.counter + 12, c0 + 1);
      avx_key(&avx, b, key);
      for (int i = 0; i < 16; i++) avx.counter[i] = j0[15 - i];
      memcpy(avx.encrypted_j0, ref.encrypted_j0, 16);
      Bytes want(len);
      CRYPTO_gcm128_encrypt(&ref, &key.aes, pt.data(), want.data(), len);
      CRYPTO_gcm128_finish(&ref, nullptr, 0);
      const size_t cut = len / 3;
      uint8_t *out = gout.tail(len);
      avx_call(&avx, b, key, gin.put(pt.data(), cut), out, cut, true);
      Bytes got(out, out + cut);
      uint8_t *out2 = gout.tail(len - cut);
      avx_call(&avx, b, key, gin.put(pt.data() + cut, len - cut), out2, len - cut, true);
      got.insert(got.end(), out2, out2 + (len - cut));
      CRYPTO_gcm128_finish(&avx, nullptr, 0);
      ASSERT_EQ(to_hex(want), to_hex(got));
      ASSERT_EQ(to_hex(ref.ghash_acc, 16), to_hex(avx.ghash_acc, 16));
      // The stored counter is the last block used, first 96 bits untouched.
      uint8_t last[16];
      for (int i = 0; i < 16; i++) last[i] = avx.counter[15 - i];
      EXPECT_EQ(to_hex(j0, 12), to_hex(last, 12));
      EXPECT_EQ(uint32_t(c0 + (len + 15) / 16), CRYPTO_load_u32_be(last + 12));
    }
  }
}

// ---- state carried between calls ----------------------------------------------------------------

struct Snapshot {
  Bytes counter, keystream, acc;
  uint32_t partial;
};
Snapshot snap(const GCM_CTX &c) {
  return {Bytes(c.counter, c.counter + 16), Bytes(c.partial_keystream, c.partial_keystream + 16),
          Bytes(c.ghash_acc, c.ghash_acc + 16), c.msg_partial};
}

TEST_P(GcmAvx512, PartialBlockStateBetweenCalls) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(9);
  Guarded gin(512), gout(512);
  const Key key = make_key(random_bytes(rng, 16));
  const Bytes iv = random_bytes(rng, 12), pt = random_bytes(rng, 600);
  Ctx ctx;
  uint8_t out[600];

  // Exactly 256 bytes from a block boundary: the last block is complete but its multiplication is
  // owed, and partial_keystream holds that block's output.
  avx_start(&ctx, b, key, iv.data(), 12);
  avx_call(&ctx, b, key, gin.put(pt.data(), 256), gout.tail(256), 256, true);
  EXPECT_EQ(16u, ctx.msg_partial);
  EXPECT_EQ(to_hex(gout.tail(16), 16), to_hex(ctx.partial_keystream, 16));

  // A call that ends inside the carried block moves only the count and the accumulator.
  for (size_t first : {5, 21}) {
    avx_start(&ctx, b, key, iv.data(), 12);
    avx_call(&ctx, b, key, pt.data(), out, first, true);
    ASSERT_EQ(5u, ctx.msg_partial);
    const Snapshot before = snap(ctx);
    avx_call(&ctx, b, key, gin.put(pt.data() + first, 3), gout.tail(3), 3, true);
    const Snapshot after = snap(ctx);
    EXPECT_EQ(8u, after.partial);
    EXPECT_EQ(to_hex(before.counter), to_hex(after.counter));
    EXPECT_EQ(to_hex(before.keystream), to_hex(after.keystream));
    EXPECT_NE(to_hex(before.acc), to_hex(after.acc));
    // Completing it exactly multiplies once and still makes no new counter block.
    avx_call(&ctx, b, key, gin.put(pt.data() + first + 3, 8), gout.tail(8), 8, true);
    EXPECT_EQ(0u, ctx.msg_partial);
    EXPECT_EQ(to_hex(before.counter), to_hex(snap(ctx).counter));
  }
}

// Calls that must leave the context and the output alone: a round count of another AES schedule,
// or no bytes at all while a block is open.
TEST_P(GcmAvx512, CallsThatChangeNothing) {
  const Backend &b = GetParam();
  std::mt19937_64 rng(10);
  const Key good = make_key(random_bytes(rng, 16));
  Ctx ctx;
  avx_start(&ctx, b, good, Bytes(12, 7).data(), 12);
  ctx.msg_partial = 5;
  const Bytes in = random_bytes(rng, 700);
  struct Case {
    uint32_t rounds;
    size_t len;
  };
  const Case cases[] = {{0, 700}, {10, 700}, {12, 700}, {14, 700}, {15, 700}, {9, 0}};
  for (const Case &c : cases) {
    Key key = good;
    key.aes.round_count = c.rounds;
    Bytes out(700, 0xAB);
    Ctx before;
    memcpy(&before, &ctx, sizeof(ctx));
    b.enc(&key.aes, &ctx, &ctx.msg_partial, in.data(), c.len, out.data());
    b.dec(&key.aes, &ctx, &ctx.msg_partial, in.data(), c.len, out.data());
    EXPECT_EQ(0, memcmp(&before, &ctx, sizeof(ctx))) << c.rounds << " " << c.len;
    EXPECT_EQ(to_hex(Bytes(700, 0xAB)), to_hex(out)) << c.rounds << " " << c.len;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, GcmAvx512, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<Backend> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace

// The mode layer hands whole messages to these routines when the capability vector allows it.
// Seals and opens messages under caps[0] (the routines not selected) and caps[1] (selected, as
// `selected` must confirm): both give the same bytes.
static void check_paths_agree(const uint32_t (&caps)[2][4], int (*selected)(const uint32_t *)) {
  std::mt19937 rng(512);
  const uint32_t saved[4] = {OPENSSL_ia32cap_P[0], OPENSSL_ia32cap_P[1], OPENSSL_ia32cap_P[2],
                             OPENSSL_ia32cap_P[3]};
  for (const EVP_AEAD *aead : {EVP_aead_aes_128_gcm(), EVP_aead_aes_256_gcm()}) {
    for (size_t len : {size_t(0), size_t(1), size_t(16), size_t(255), size_t(256), size_t(257), size_t(777),
                       size_t(4096 + 13)}) {
      Bytes key(aead->key_len), nonce(12), ad(rng() % 40), msg(len);
      for (Bytes *b : {&key, &nonce, &ad, &msg}) {
        for (uint8_t &x : *b) x = uint8_t(rng());
      }
      Bytes sealed[2];
      for (int wide = 0; wide < 2; wide++) {
        memcpy(OPENSSL_ia32cap_P, caps[wide], sizeof(caps[wide]));
        ASSERT_EQ(selected(OPENSSL_ia32cap_P), wide);
        EVP_AEAD_CTX ctx;
        ASSERT_TRUE(
            EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr));
        Bytes out(len + 16), back(len + 1);
        size_t out_len = 0, back_len = 0;
        ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), nonce.data(), nonce.size(),
                                      msg.data(), len, ad.data(), ad.size()));
        out.resize(out_len);
        ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, back.data(), &back_len, back.size(), nonce.data(), nonce.size(),
                                      out.data(), out.size(), ad.data(), ad.size()));
        back.resize(back_len);
        EXPECT_EQ(back, msg);
        ctx.aead->cleanup(&ctx);
        sealed[wide] = out;
      }
      EXPECT_EQ(sealed[0], sealed[1]) << "length " << len;
    }
  }
  memcpy(OPENSSL_ia32cap_P, saved, sizeof(saved));
}

// Detection never sets AVX512F, so the test sets it by hand where the processor has the features;
// the other side has no VAES, so it takes the 128-bit routines.
TEST(GcmAvx512ModeLayer, AeadSealAndOpenMatchTheOtherPaths) {
  if (!cpu().vaes) GTEST_SKIP() << "this processor lacks AVX-512 F/DQ/BW/VL with VAES and VPCLMULQDQ";
  const uint32_t *c = OPENSSL_ia32cap_P;
  const uint32_t caps[2][4] = {{c[0], c[1], c[2], c[3] & ~0x600u},
                               {c[0], c[1], c[2] | 0xC0030000u, c[3] | 0x600u}};
  check_paths_agree(caps, gcm_avx512_selected);
}

// The 256-bit routines are what detection selects on a processor with VAES but no AVX-512 in use.
TEST(GcmAvx512ModeLayer, AeadSealAndOpenOn256BitVectorsMatchTheOtherPaths) {
  if (!cpu().vaes256) GTEST_SKIP() << "this processor lacks AVX2 with VAES and VPCLMULQDQ";
  const uint32_t *c = OPENSSL_ia32cap_P;
  const uint32_t caps[2][4] = {{c[0], c[1], c[2] & ~0xC0030000u, c[3] & ~0x600u},
                               {c[0], c[1], (c[2] & ~0xC0030000u) | 0x20u, c[3] | 0x600u}};
  check_paths_agree(caps, gcm_vaes_avx2_selected);
}
