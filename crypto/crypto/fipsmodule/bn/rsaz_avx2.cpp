// Constant-time modular exponentiation for 1024-bit moduli on AVX2: values as 36 digits of 29 bits
// in 64-bit lanes (40 lanes, the last four zero), Montgomery radix 2^1044. Products of two digits
// take 58 bits, so a lane can take several of them between carry passes.

#include <immintrin.h>

#include <cstring>

#include "../../internal.h"
#include "internal.h"

namespace {

constexpr int kDigits = 36;
constexpr int kLanes = 40;
constexpr uint64_t kMask29 = (uint64_t{1} << 29) - 1;
constexpr size_t kVectors = 960;  // the three 320-byte vectors before the power table
constexpr size_t kRowBytes = 512;

alignas(32) const uint64_t kRsazOne[kLanes] = {1};
alignas(32) const uint64_t kRsazTwo80[kLanes] = {0, 0, uint64_t{1} << 22};

// One carry pass over lanes [from, to): every lane keeps 29 bits and hands the rest up. The top
// lane keeps its excess.
inline void carry_pass(uint64_t *acc, int from, int to) {
  for (int j = from; j + 1 < to; j++) {
    acc[j + 1] += acc[j] >> 29;
    acc[j] &= kMask29;
  }
}

// acc[i .. i + 36) += x * d for 36 digits x, four lanes at a time.
__attribute__((target("avx2"))) inline void add_mul_digit(uint64_t *acc, const uint64_t *x, uint64_t d) {
  const __m256i vd = _mm256_set1_epi64x(static_cast<long long>(d));
  for (int k = 0; k < kDigits / 4; k++) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc + 4 * k));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 4 * k));
    a = _mm256_add_epi64(a, _mm256_mul_epu32(v, vd));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(acc + 4 * k), a);
  }
}

}  // namespace

extern "C" {

__attribute__((target("avx2"))) void rsaz_1024_norm2red_avx2(uint64_t out[40],
                                                             const uint64_t in[16]) noexcept {
  for (int i = 0; i < kDigits; i++) {
    const int bit = 29 * i, w = bit / 64, sh = bit % 64;
    uint64_t v = in[w] >> sh;
    if (sh > 64 - 29 && w + 1 < 16) v |= in[w + 1] << (64 - sh);
    out[i] = v & kMask29;
  }
  for (int i = kDigits; i < kLanes; i++) out[i] = 0;
  _mm256_zeroupper();
}

__attribute__((target("avx2"))) uint64_t rsaz_1024_red2norm_avx2(uint64_t out[16],
                                                                 const uint64_t in[40]) noexcept {
  // Sum digit i * 2^(29 i) into 17 words (a digit may exceed 29 bits), then keep 1024 bits.
  uint64_t acc[20] = {};
  for (int i = 0; i < kLanes; i++) {
    const int bit = 29 * i, w = bit / 64, sh = bit % 64;
    const unsigned __int128 v = static_cast<unsigned __int128>(in[i]) << sh;
    unsigned char c =
        _addcarry_u64(0, acc[w], static_cast<uint64_t>(v), reinterpret_cast<unsigned long long *>(&acc[w]));
    c = _addcarry_u64(c, acc[w + 1], static_cast<uint64_t>(v >> 64),
                      reinterpret_cast<unsigned long long *>(&acc[w + 1]));
    for (int k = w + 2; k < 20; k++) {
      c = _addcarry_u64(c, acc[k], 0, reinterpret_cast<unsigned long long *>(&acc[k]));
    }
  }
  memcpy(out, acc, 16 * sizeof(uint64_t));
  _mm256_zeroupper();
  return acc[16];
}

// out = a b 2^-1044 mod m (redundant form; digits normalised, value below 2m).
__attribute__((target("avx2"))) void rsaz_1024_mul_avx2(uint64_t out[40], const uint64_t a[40],
                                                        const uint64_t b[40], const uint64_t m[40],
                                                        uint64_t n0) noexcept {
  uint64_t acc[2 * kDigits + 8] = {};
  const uint64_t k0 = n0 & kMask29;
  for (int i = 0; i < kDigits; i++) {
    // The digit that this step clears, and the multiple of m that clears it.
    const uint64_t low = acc[i] + a[0] * b[i];
    const uint64_t q = (low * k0) & kMask29;
    add_mul_digit(acc + i, a, b[i]);
    add_mul_digit(acc + i, m, q);
    acc[i + 1] += acc[i] >> 29;
    acc[i] = 0;
    // Lanes gain at most two 58-bit products per step: pass the carries up every eighth step.
    if (i % 8 == 7) carry_pass(acc, i + 1, i + 1 + kDigits + 1);
  }
  uint64_t r[kLanes] = {};
  memcpy(r, acc + kDigits, (kDigits + 1) * sizeof(uint64_t));
  // The value is below 2m < 2^1025: after a full pass nothing is left above digit 35.
  carry_pass(r, 0, kDigits + 1);
  r[kDigits - 1] += r[kDigits] << 29;
  r[kDigits] = 0;
  memcpy(out, r, sizeof(r));
  _mm256_zeroupper();
}

__attribute__((target("avx2"))) void rsaz_1024_sqr_avx2(uint64_t out[40], const uint64_t a[40],
                                                        const uint64_t m[40], uint64_t n0,
                                                        int times) noexcept {
  uint64_t t[kLanes];
  memcpy(t, a, sizeof(t));
  for (int i = 0; i < times; i++) rsaz_1024_mul_avx2(t, t, t, m, n0);
  memcpy(out, t, sizeof(t));
}

// Entry index's digits 4r .. 4r + 3 as 32-bit values at row r, 16 bytes per entry.
__attribute__((target("avx2"))) void rsaz_1024_scatter5_avx2(uint8_t *table, const uint64_t value[40],
                                                             int index) noexcept {
  for (int r = 0; r < kDigits / 4; r++) {
    uint32_t d[4];
    for (int k = 0; k < 4; k++) d[k] = static_cast<uint32_t>(value[4 * r + k]);
    memcpy(table + kRowBytes * size_t(r) + 16 * size_t(index), d, sizeof(d));
  }
  _mm256_zeroupper();
}

// Every row is read whole; the entry is kept by masks built from the index.
__attribute__((target("avx2"))) void rsaz_1024_gather5_avx2(uint64_t out[40], const uint8_t *table,
                                                            int index) noexcept {
  const __m256i idx = _mm256_set1_epi32(index);
  const __m256i pair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (int r = 0; r < kDigits / 4; r++) {
    __m256i acc = _mm256_setzero_si256();
    for (int j = 0; j < 16; j++) {
      const __m256i want = _mm256_add_epi32(pair, _mm256_set1_epi32(2 * j));
      const __m256i mask = _mm256_cmpeq_epi32(want, idx);
      const __m256i v = _mm256_load_si256(
          reinterpret_cast<const __m256i *>(table + kRowBytes * size_t(r) + 32 * size_t(j)));
      acc = _mm256_or_si256(acc, _mm256_and_si256(v, mask));
    }
    const __m128i both = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * r), _mm256_cvtepu32_epi64(both));
  }
  for (int i = kDigits; i < kLanes; i++) out[i] = 0;
  _mm256_zeroupper();
}

void RSAZ_1024_mod_exp_avx2(uint64_t result[16], const uint64_t base_norm[16], const uint64_t exponent[16],
                            const uint64_t m_norm[16], const uint64_t RR[16], uint64_t k0,
                            uint8_t storage[5568]) noexcept {
  LC_ASSERT((reinterpret_cast<uintptr_t>(storage) & 63) == 0);
  uint8_t *const p_str = storage;
  // The modulus vector never straddles a page.
  uint64_t *m, *acc, *base;
  if ((reinterpret_cast<uintptr_t>(p_str) & 4095) < 4096 - 320) {
    m = reinterpret_cast<uint64_t *>(p_str);
    acc = reinterpret_cast<uint64_t *>(p_str + 320);
    base = reinterpret_cast<uint64_t *>(p_str + 640);
  } else {
    acc = reinterpret_cast<uint64_t *>(p_str);
    base = reinterpret_cast<uint64_t *>(p_str + 320);
    m = reinterpret_cast<uint64_t *>(p_str + 640);
  }
  uint8_t *const table = p_str + kVectors;
  uint64_t *const r2 = reinterpret_cast<uint64_t *>(table);
  uint8_t exp_bytes[130] = {};
  memcpy(exp_bytes, exponent, 128);

  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(base, base_norm);
  rsaz_1024_norm2red_avx2(r2, RR);
  // From radix 2^1024 to 2^1044: 2^2048 -> 2^3052 -> 2^2088 = R'^2.
  rsaz_1024_mul_avx2(r2, r2, r2, m, k0);
  rsaz_1024_mul_avx2(r2, r2, kRsazTwo80, m, k0);
  rsaz_1024_mul_avx2(acc, r2, kRsazOne, m, k0);
  rsaz_1024_mul_avx2(base, base, r2, m, k0);

  rsaz_1024_scatter5_avx2(table, acc, 0);
  rsaz_1024_scatter5_avx2(table, base, 1);
  rsaz_1024_sqr_avx2(acc, base, m, k0, 1);
  rsaz_1024_scatter5_avx2(table, acc, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_1024_sqr_avx2(acc, acc, m, k0, 1);
    rsaz_1024_scatter5_avx2(table, acc, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_1024_gather5_avx2(acc, table, i - 1);
    rsaz_1024_mul_avx2(acc, acc, base, m, k0);
    rsaz_1024_scatter5_avx2(table, acc, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_1024_sqr_avx2(acc, acc, m, k0, 1);
      rsaz_1024_scatter5_avx2(table, acc, j);
    }
  }

  rsaz_1024_gather5_avx2(acc, table, exp_bytes[127] >> 3);
  for (int index = 1014; index >= 4; index -= 5) {
    rsaz_1024_sqr_avx2(acc, acc, m, k0, 5);
    const int wvalue = ((exp_bytes[index / 8] | (exp_bytes[index / 8 + 1] << 8)) >> (index % 8)) & 31;
    rsaz_1024_gather5_avx2(base, table, wvalue);
    rsaz_1024_mul_avx2(acc, acc, base, m, k0);
  }
  rsaz_1024_sqr_avx2(acc, acc, m, k0, 4);
  rsaz_1024_gather5_avx2(base, table, exp_bytes[0] & 15);
  rsaz_1024_mul_avx2(acc, acc, base, m, k0);
  rsaz_1024_mul_avx2(acc, acc, kRsazOne, m, k0);

  uint64_t out[16];
  rsaz_1024_red2norm_avx2(out, acc);
  bn_reduce_once_in_place(out, 0, m_norm, reinterpret_cast<uint64_t *>(exp_bytes), 16);
  memcpy(result, out, sizeof(out));
  OPENSSL_cleanse(exp_bytes, sizeof(exp_bytes));
  OPENSSL_cleanse(out, sizeof(out));
  OPENSSL_cleanse(storage, 5568);
}

}  // extern "C"
