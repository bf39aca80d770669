// The portable instantiation of the Montgomery kernels: 128-bit products and one carry flag.

#include <x86intrin.h>

#include "internal.h"
#include "mont_kernels.h"

namespace {

// Runs the Montgomery template on plain 64-bit hardware by forming products and sums in unsigned
// __int128. PortableOps keeps a column total in three words, and the two entry points hand it to
// mont_mul or mont_sqr with a stack buffer that is wiped afterwards. The buffer is sized for
// BN_MONTGOMERY_MAX_WORDS, so num must lie between 1 and that limit.
struct PortableOps {
  static inline uint64_t mul(uint64_t a, uint64_t b, uint64_t *hi) {
    const unsigned __int128 p = (unsigned __int128)a * b;
    *hi = uint64_t(p >> 64);
    return uint64_t(p);
  }
  static inline uint8_t adc(uint8_t c, uint64_t a, uint64_t b, uint64_t *out) {
    unsigned long long r;
    c = _addcarry_u64(c, a, b, &r);
    *out = r;
    return c;
  }
  // (c2:c1:c0) += (hi:lo).
  static inline void add3(uint64_t &c0, uint64_t &c1, uint64_t &c2, uint64_t lo, uint64_t hi) {
    const unsigned __int128 s = ((unsigned __int128)c1 << 64 | c0) + ((unsigned __int128)hi << 64 | lo);
    // A 128-bit sum that wrapped is smaller than either addend, so the comparison yields the
    // carry. With c1:c0 = 2^128 - 1 and an addend of 2, s is 1, which is below 2, and c2 goes up
    // by one.
    c2 += s < ((unsigned __int128)hi << 64 | lo);
    c0 = uint64_t(s);
    c1 = uint64_t(s >> 64);
  }
  // (c2:c1:c0) += x * y.
  static inline void muladd3(uint64_t &c0, uint64_t &c1, uint64_t &c2, uint64_t x, uint64_t y) {
    const unsigned __int128 p = (unsigned __int128)x * y;
    const unsigned __int128 s = ((unsigned __int128)c1 << 64 | c0) + p;
    c2 += s < p;
    c0 = uint64_t(s);
    c1 = uint64_t(s >> 64);
  }
};

}  // namespace

extern "C" {

void bn_mont_mul_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np,
                          BN_ULONG n0, size_t num) noexcept {
  LC_ASSERT(num >= 1 && num <= BN_MONTGOMERY_MAX_WORDS);
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  mont_kernels::mont_mul<PortableOps>(rp, ap, bp, np, n0, num, t);
  OPENSSL_cleanse(t, (2 * num + 1) * sizeof(uint64_t));
}

void bn_mont_sqr_portable(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *np, BN_ULONG n0,
                          size_t num) noexcept {
  LC_ASSERT(num >= 1 && num <= BN_MONTGOMERY_MAX_WORDS);
  uint64_t t[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  mont_kernels::mont_sqr<PortableOps>(rp, ap, np, n0, num, t);
  OPENSSL_cleanse(t, (2 * num + 1) * sizeof(uint64_t));
}

}  // extern "C"
