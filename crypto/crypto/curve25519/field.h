// Arithmetic modulo p = 2^255 - 19 on four 64-bit words, least significant first, shared by the
// ladder, the base-point multiplications, the point decoder and the double-scalar multiplication.
//
// Inside a routine a value is any representative below 2^256; products and squares come out below
// 2^255 + 2^11 (the high half folds as 38 per unit, then the bits at 2^255 and above as 19), so
// every product is at most 2p and can be negated as 2p - v. Only results leave fully reduced.
//
// The multiplying operations come in two forms with identical results: MulxForm uses the MULX,
// ADCX and ADOX instructions (inline assembly, so that no translation unit needs processor flags
// and no inline function can be merged into the wrong form), AltForm the base instruction set.
// Every algorithm is a template over the form, so the two can never differ in anything but the
// multiply instructions.
#pragma once

#include <stdint.h>
#include <string.h>
#include <x86intrin.h>

namespace klt_lc::f25519 {

typedef uint64_t fe[4];
typedef unsigned __int128 u128;

constexpr uint64_t kMask63 = 0x7fffffffffffffffULL;

// ---- one form: additions, subtractions, selection, reduction -------------------------------------

static inline void fe_copy(fe z, const fe x) {
  z[0] = x[0];
  z[1] = x[1];
  z[2] = x[2];
  z[3] = x[3];
}

static inline void fe_set(fe z, uint64_t v) {
  z[0] = v;
  z[1] = 0;
  z[2] = 0;
  z[3] = 0;
}

// z = x + y; a carry out of 2^256 comes back as 38 (at most twice, the second time only when the
// first wrapped to a small value).
static inline void fe_add(fe z, const fe x, const fe y) {
  unsigned long long c0, c1, c2, c3;
  uint64_t r0, r1, r2, r3;
  uint8_t c = 0;
  c = _addcarry_u64(c, x[0], y[0], &c0);
  c = _addcarry_u64(c, x[1], y[1], &c1);
  c = _addcarry_u64(c, x[2], y[2], &c2);
  c = _addcarry_u64(c, x[3], y[3], &c3);
  uint64_t add = uint64_t(0) - c;
  add &= 38;
  c = _addcarry_u64(0, c0, add, &c0);
  c = _addcarry_u64(c, c1, 0, &c1);
  c = _addcarry_u64(c, c2, 0, &c2);
  c = _addcarry_u64(c, c3, 0, &c3);
  r0 = c0 + ((uint64_t(0) - c) & 38);
  r1 = c1;
  r2 = c2;
  r3 = c3;
  z[0] = r0;
  z[1] = r1;
  z[2] = r2;
  z[3] = r3;
}

// z = x - y; a borrow comes back as -38 (adding 2p), at most twice.
static inline void fe_sub(fe z, const fe x, const fe y) {
  unsigned long long c0, c1, c2, c3;
  uint8_t b = 0;
  b = _subborrow_u64(b, x[0], y[0], &c0);
  b = _subborrow_u64(b, x[1], y[1], &c1);
  b = _subborrow_u64(b, x[2], y[2], &c2);
  b = _subborrow_u64(b, x[3], y[3], &c3);
  uint64_t sub = (uint64_t(0) - b) & 38;
  b = _subborrow_u64(0, c0, sub, &c0);
  b = _subborrow_u64(b, c1, 0, &c1);
  b = _subborrow_u64(b, c2, 0, &c2);
  b = _subborrow_u64(b, c3, 0, &c3);
  z[0] = c0 - ((uint64_t(0) - b) & 38);
  z[1] = c1;
  z[2] = c2;
  z[3] = c3;
}

// 2p - x for x <= 2p when mask is all ones, x itself when mask is 0: (x XOR mask) - (mask AND 37)
// is 2^256 - 1 - x - 37 for the full mask.
static inline void fe_cneg2p(fe z, const fe x, uint64_t mask) {
  unsigned long long r0, r1, r2, r3;
  uint8_t b = 0;
  b = _subborrow_u64(b, x[0] ^ mask, mask & 37, &r0);
  b = _subborrow_u64(b, x[1] ^ mask, 0, &r1);
  b = _subborrow_u64(b, x[2] ^ mask, 0, &r2);
  b = _subborrow_u64(b, x[3] ^ mask, 0, &r3);
  (void)b;
  z[0] = r0;
  z[1] = r1;
  z[2] = r2;
  z[3] = r3;
}

// z = mask ? x : z, for an all-ones or all-zero mask.
static inline void fe_cmov(fe z, const fe x, uint64_t mask) {
  for (int i = 0; i < 4; i++) z[i] ^= mask & (z[i] ^ x[i]);
}

// Exchanges a and b when mask is all ones.
static inline void fe_cswap(fe a, fe b, uint64_t mask) {
  for (int i = 0; i < 4; i++) {
    const uint64_t t = mask & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

// All ones when v is non-zero, without a branch.
static inline uint64_t nonzero_mask(uint64_t v) {
  __asm__("" : "+r"(v));
  return uint64_t(0) - ((v | (uint64_t(0) - v)) >> 63);
}

// z = x mod p, the unique representative below p, for any x below 2^256.
static inline void fe_reduce(fe z, const fe x) {
  // Fold bit 255 as 19, giving a value below 2^255 + 19.
  const uint64_t h = x[3] >> 63;
  u128 t = u128(x[0]) + 19 * h;
  uint64_t v0 = uint64_t(t);
  t = u128(x[1]) + uint64_t(t >> 64);
  uint64_t v1 = uint64_t(t);
  t = u128(x[2]) + uint64_t(t >> 64);
  uint64_t v2 = uint64_t(t);
  uint64_t v3 = (x[3] & kMask63) + uint64_t(t >> 64);
  // v >= p exactly when v + 19 reaches 2^255.
  t = u128(v0) + 19;
  const uint64_t w0 = uint64_t(t);
  t = u128(v1) + uint64_t(t >> 64);
  const uint64_t w1 = uint64_t(t);
  t = u128(v2) + uint64_t(t >> 64);
  const uint64_t w2 = uint64_t(t);
  const uint64_t w3 = v3 + uint64_t(t >> 64);
  const uint64_t ge = uint64_t(0) - (w3 >> 63);
  v0 ^= ge & (v0 ^ w0);
  v1 ^= ge & (v1 ^ w1);
  v2 ^= ge & (v2 ^ w2);
  v3 ^= ge & (v3 ^ (w3 & kMask63));
  z[0] = v0;
  z[1] = v1;
  z[2] = v2;
  z[3] = v3;
}

// z = x * c + a for a small constant c (below 2^32), folded below 2^256.
static inline void fe_mul_small_add(fe z, const fe x, uint64_t c, const fe a) {
  u128 t = u128(x[0]) * c + a[0];
  uint64_t r0 = uint64_t(t);
  t = u128(x[1]) * c + a[1] + uint64_t(t >> 64);
  uint64_t r1 = uint64_t(t);
  t = u128(x[2]) * c + a[2] + uint64_t(t >> 64);
  uint64_t r2 = uint64_t(t);
  t = u128(x[3]) * c + a[3] + uint64_t(t >> 64);
  uint64_t r3 = uint64_t(t);
  const uint64_t top = uint64_t(t >> 64);
  // Everything at 2^255 and above folds as 19 per unit.
  const uint64_t h = (top << 1) | (r3 >> 63);
  r3 &= kMask63;
  t = u128(r0) + u128(h) * 19;
  z[0] = uint64_t(t);
  t = u128(r1) + uint64_t(t >> 64);
  z[1] = uint64_t(t);
  t = u128(r2) + uint64_t(t >> 64);
  z[2] = uint64_t(t);
  z[3] = r3 + uint64_t(t >> 64);
}

static inline bool fe_is_zero_reduced(const fe x) { return (x[0] | x[1] | x[2] | x[3]) == 0; }

// ---- the two forms of the multiplication ---------------------------------------------------------

// The fold after a product: high four words times 38 onto the low four, then the part at 2^255 and
// above as 19 per unit. Shared by both forms; only the 8-word product differs.
static inline void fold_product(fe z, const uint64_t r[8]) {
  u128 t = u128(r[4]) * 38 + r[0];
  uint64_t v0 = uint64_t(t);
  t = u128(r[5]) * 38 + r[1] + uint64_t(t >> 64);
  uint64_t v1 = uint64_t(t);
  t = u128(r[6]) * 38 + r[2] + uint64_t(t >> 64);
  uint64_t v2 = uint64_t(t);
  t = u128(r[7]) * 38 + r[3] + uint64_t(t >> 64);
  uint64_t v3 = uint64_t(t);
  const uint64_t top = uint64_t(t >> 64);
  const uint64_t h = (top << 1) | (v3 >> 63);
  v3 &= kMask63;
  t = u128(v0) + u128(h) * 19;
  z[0] = uint64_t(t);
  t = u128(v1) + uint64_t(t >> 64);
  z[1] = uint64_t(t);
  t = u128(v2) + uint64_t(t >> 64);
  z[2] = uint64_t(t);
  z[3] = v3 + uint64_t(t >> 64);
}

struct AltForm {
  // r = x * y, 4 x 4 words into 8, schoolbook with MUL and ADC.
  static inline void mul_wide(uint64_t r[8], const uint64_t x[4], const uint64_t y[4]) {
    uint64_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
      uint64_t carry = 0;
      for (int j = 0; j < 4; j++) {
        const u128 t = u128(x[i]) * y[j] + acc[i + j] + carry;
        acc[i + j] = uint64_t(t);
        carry = uint64_t(t >> 64);
      }
      acc[i + 4] = carry;
    }
    memcpy(r, acc, sizeof(acc));
  }
  static inline void mul(fe z, const fe x, const fe y) {
    uint64_t r[8];
    mul_wide(r, x, y);
    fold_product(z, r);
  }
  static inline void sqr(fe z, const fe x) {
    // Off-diagonal products once, doubled, then the squares of the words.
    uint64_t a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    u128 t;
    uint64_t c;
    t = u128(x[0]) * x[1];
    a[1] = uint64_t(t);
    c = uint64_t(t >> 64);
    t = u128(x[0]) * x[2] + c;
    a[2] = uint64_t(t);
    c = uint64_t(t >> 64);
    t = u128(x[0]) * x[3] + c;
    a[3] = uint64_t(t);
    a[4] = uint64_t(t >> 64);
    t = u128(x[1]) * x[2] + a[3];
    a[3] = uint64_t(t);
    c = uint64_t(t >> 64);
    t = u128(x[1]) * x[3] + a[4] + c;
    a[4] = uint64_t(t);
    a[5] = uint64_t(t >> 64);
    t = u128(x[2]) * x[3] + a[5];
    a[5] = uint64_t(t);
    a[6] = uint64_t(t >> 64);
    a[7] = a[6] >> 63;
    a[6] = (a[6] << 1) | (a[5] >> 63);
    a[5] = (a[5] << 1) | (a[4] >> 63);
    a[4] = (a[4] << 1) | (a[3] >> 63);
    a[3] = (a[3] << 1) | (a[2] >> 63);
    a[2] = (a[2] << 1) | (a[1] >> 63);
    a[1] = a[1] << 1;
    uint64_t carry = 0;
    for (int i = 0; i < 4; i++) {
      const u128 s = u128(x[i]) * x[i];
      t = u128(a[2 * i]) + uint64_t(s) + carry;
      a[2 * i] = uint64_t(t);
      t = u128(a[2 * i + 1]) + uint64_t(s >> 64) + uint64_t(t >> 64);
      a[2 * i + 1] = uint64_t(t);
      carry = uint64_t(t >> 64);
    }
    fold_product(z, a);
  }
};

// One row of the MULX product: adds x_i * y into r[i..i+4] with two carry chains, ADOX for the low
// halves and ADCX for the high halves.
#define F25519_MULX_PRODUCT            \
  "movq (%[x]), %%rdx\n\t"             \
  "mulxq (%[y]), %%r8, %%r9\n\t"       \
  "mulxq 8(%[y]), %%rax, %%r10\n\t"    \
  "addq %%rax, %%r9\n\t"               \
  "mulxq 16(%[y]), %%rax, %%r11\n\t"   \
  "adcq %%rax, %%r10\n\t"              \
  "mulxq 24(%[y]), %%rax, %%r12\n\t"   \
  "adcq %%rax, %%r11\n\t"              \
  "adcq $0, %%r12\n\t" /* row 1 */     \
  "xorl %%r13d, %%r13d\n\t"            \
  "movq 8(%[x]), %%rdx\n\t"            \
  "mulxq (%[y]), %%rax, %%rcx\n\t"     \
  "adoxq %%rax, %%r9\n\t"              \
  "adcxq %%rcx, %%r10\n\t"             \
  "mulxq 8(%[y]), %%rax, %%rcx\n\t"    \
  "adoxq %%rax, %%r10\n\t"             \
  "adcxq %%rcx, %%r11\n\t"             \
  "mulxq 16(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r11\n\t"             \
  "adcxq %%rcx, %%r12\n\t"             \
  "mulxq 24(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r12\n\t"             \
  "adcxq %%rcx, %%r13\n\t"             \
  "movl $0, %%eax\n\t"                 \
  "adoxq %%rax, %%r13\n\t" /* row 2 */ \
  "xorl %%r14d, %%r14d\n\t"            \
  "movq 16(%[x]), %%rdx\n\t"           \
  "mulxq (%[y]), %%rax, %%rcx\n\t"     \
  "adoxq %%rax, %%r10\n\t"             \
  "adcxq %%rcx, %%r11\n\t"             \
  "mulxq 8(%[y]), %%rax, %%rcx\n\t"    \
  "adoxq %%rax, %%r11\n\t"             \
  "adcxq %%rcx, %%r12\n\t"             \
  "mulxq 16(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r12\n\t"             \
  "adcxq %%rcx, %%r13\n\t"             \
  "mulxq 24(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r13\n\t"             \
  "adcxq %%rcx, %%r14\n\t"             \
  "movl $0, %%eax\n\t"                 \
  "adoxq %%rax, %%r14\n\t" /* row 3 */ \
  "xorl %%r15d, %%r15d\n\t"            \
  "movq 24(%[x]), %%rdx\n\t"           \
  "mulxq (%[y]), %%rax, %%rcx\n\t"     \
  "adoxq %%rax, %%r11\n\t"             \
  "adcxq %%rcx, %%r12\n\t"             \
  "mulxq 8(%[y]), %%rax, %%rcx\n\t"    \
  "adoxq %%rax, %%r12\n\t"             \
  "adcxq %%rcx, %%r13\n\t"             \
  "mulxq 16(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r13\n\t"             \
  "adcxq %%rcx, %%r14\n\t"             \
  "mulxq 24(%[y]), %%rax, %%rcx\n\t"   \
  "adoxq %%rax, %%r14\n\t"             \
  "adcxq %%rcx, %%r15\n\t"             \
  "movl $0, %%eax\n\t"                 \
  "adoxq %%rax, %%r15\n\t"

// The assembly names the words it reads and writes so that the compiler keeps other values in
// registers across it; with the address sanitizer (and its frame pointer), or without optimisation
// (where each memory operand takes a register of its own), too few registers remain for those extra
// operands, and a general memory clobber says the same more coarsely.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
#define F25519_COARSE_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define F25519_COARSE_MEMORY 1
#endif
#endif
#if defined(F25519_COARSE_MEMORY)
#define F25519_OUT(p, n)
#define F25519_IN(p)
#define F25519_CLOBBERS \
  "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"
#else
#define F25519_OUT(p, n) "=m"(*reinterpret_cast<uint64_t(*)[n]>(p))
#define F25519_IN(p) , "m"(*reinterpret_cast<const uint64_t(*)[4]>(p))
#define F25519_CLOBBERS "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc"
#endif

struct MulxForm {
  static inline void mul_wide(uint64_t r[8], const uint64_t x[4], const uint64_t y[4]) {
    __asm__(F25519_MULX_PRODUCT
            "movq %%r8, (%[z])\n\t"
            "movq %%r9, 8(%[z])\n\t"
            "movq %%r10, 16(%[z])\n\t"
            "movq %%r11, 24(%[z])\n\t"
            "movq %%r12, 32(%[z])\n\t"
            "movq %%r13, 40(%[z])\n\t"
            "movq %%r14, 48(%[z])\n\t"
            "movq %%r15, 56(%[z])\n\t"
            : F25519_OUT(r, 8)
            : [z] "r"(r), [x] "r"(x), [y] "r"(y)F25519_IN(x) F25519_IN(y)
            : F25519_CLOBBERS);
  }
  // z = x * y folded below 2^255 + 2^11: the same fold as fold_product, with MULX by 38.
  static inline void mul(fe z, const fe x, const fe y) {
    __asm__(F25519_MULX_PRODUCT
            // high words times 38 onto the low words, two carry chains again
            "movl $38, %%edx\n\t"
            "xorl %%eax, %%eax\n\t"
            "mulxq %%r12, %%rax, %%rcx\n\t"
            "adcxq %%rax, %%r8\n\t"
            "adoxq %%rcx, %%r9\n\t"
            "mulxq %%r13, %%rax, %%rcx\n\t"
            "adcxq %%rax, %%r9\n\t"
            "adoxq %%rcx, %%r10\n\t"
            "mulxq %%r14, %%rax, %%rcx\n\t"
            "adcxq %%rax, %%r10\n\t"
            "adoxq %%rcx, %%r11\n\t"
            "mulxq %%r15, %%rax, %%r12\n\t"
            "adcxq %%rax, %%r11\n\t"
            "movl $0, %%eax\n\t"
            "adoxq %%rax, %%r12\n\t"
            "adcxq %%rax, %%r12\n\t"
            // the part at 2^255 and above, times 19
            "shldq $1, %%r11, %%r12\n\t"
            "btrq $63, %%r11\n\t"
            "imulq $19, %%r12, %%r12\n\t"
            "addq %%r12, %%r8\n\t"
            "adcq $0, %%r9\n\t"
            "adcq $0, %%r10\n\t"
            "adcq $0, %%r11\n\t"
            "movq %%r8, (%[z])\n\t"
            "movq %%r9, 8(%[z])\n\t"
            "movq %%r10, 16(%[z])\n\t"
            "movq %%r11, 24(%[z])\n\t"
            : F25519_OUT(z, 4)
            : [z] "r"(z), [x] "r"(x), [y] "r"(y)F25519_IN(x) F25519_IN(y)
            : F25519_CLOBBERS);
  }
  // z = x^2 with the same fold: the six cross products once, doubled, plus the four squares.
  static inline void sqr(fe z, const fe x) {
    __asm__(
        // x0 * (x1, x2, x3) into r9..r12
        "movq (%[x]), %%rdx\n\t"
        "mulxq 8(%[x]), %%r9, %%r10\n\t"
        "mulxq 16(%[x]), %%rax, %%r11\n\t"
        "addq %%rax, %%r10\n\t"
        "mulxq 24(%[x]), %%rax, %%r12\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"
        // x1 * (x2, x3) at words 3..5
        "xorl %%r13d, %%r13d\n\t"
        "movq 8(%[x]), %%rdx\n\t"
        "mulxq 16(%[x]), %%rax, %%rcx\n\t"
        "adcxq %%rax, %%r11\n\t"
        "adoxq %%rcx, %%r12\n\t"
        "mulxq 24(%[x]), %%rax, %%r13\n\t"
        "adcxq %%rax, %%r12\n\t"
        "movl $0, %%eax\n\t"
        "adoxq %%rax, %%r13\n\t"
        "adcxq %%rax, %%r13\n\t"
        // x2 * x3 at words 5..6
        "movq 16(%[x]), %%rdx\n\t"
        "mulxq 24(%[x]), %%rax, %%r14\n\t"
        "addq %%rax, %%r13\n\t"
        "adcq $0, %%r14\n\t"
        // double
        "xorl %%r15d, %%r15d\n\t"
        "addq %%r9, %%r9\n\t"
        "adcq %%r10, %%r10\n\t"
        "adcq %%r11, %%r11\n\t"
        "adcq %%r12, %%r12\n\t"
        "adcq %%r13, %%r13\n\t"
        "adcq %%r14, %%r14\n\t"
        "adcq %%r15, %%r15\n\t"
        // plus the squares of the words, one carry chain
        "movq (%[x]), %%rdx\n\t"
        "mulxq %%rdx, %%r8, %%rax\n\t"
        "addq %%rax, %%r9\n\t"
        "movq 8(%[x]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r10\n\t"
        "adcq %%rcx, %%r11\n\t"
        "movq 16(%[x]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r12\n\t"
        "adcq %%rcx, %%r13\n\t"
        "movq 24(%[x]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcq %%rax, %%r14\n\t"
        "adcq %%rcx, %%r15\n\t"
        // high words times 38 onto the low words, two carry chains again
        "movl $38, %%edx\n\t"
        "xorl %%eax, %%eax\n\t"
        "mulxq %%r12, %%rax, %%rcx\n\t"
        "adcxq %%rax, %%r8\n\t"
        "adoxq %%rcx, %%r9\n\t"
        "mulxq %%r13, %%rax, %%rcx\n\t"
        "adcxq %%rax, %%r9\n\t"
        "adoxq %%rcx, %%r10\n\t"
        "mulxq %%r14, %%rax, %%rcx\n\t"
        "adcxq %%rax, %%r10\n\t"
        "adoxq %%rcx, %%r11\n\t"
        "mulxq %%r15, %%rax, %%r12\n\t"
        "adcxq %%rax, %%r11\n\t"
        "movl $0, %%eax\n\t"
        "adoxq %%rax, %%r12\n\t"
        "adcxq %%rax, %%r12\n\t"
        // the part at 2^255 and above, times 19
        "shldq $1, %%r11, %%r12\n\t"
        "btrq $63, %%r11\n\t"
        "imulq $19, %%r12, %%r12\n\t"
        "addq %%r12, %%r8\n\t"
        "adcq $0, %%r9\n\t"
        "adcq $0, %%r10\n\t"
        "adcq $0, %%r11\n\t"
        "movq %%r8, (%[z])\n\t"
        "movq %%r9, 8(%[z])\n\t"
        "movq %%r10, 16(%[z])\n\t"
        "movq %%r11, 24(%[z])\n\t"
        : F25519_OUT(z, 4)
        : [z] "r"(z), [x] "r"(x)F25519_IN(x)
        : F25519_CLOBBERS);
  }
};

#undef F25519_MULX_PRODUCT
#undef F25519_OUT
#undef F25519_IN
#undef F25519_CLOBBERS
#undef F25519_COARSE_MEMORY

// ---- exponentiations, over either form -----------------------------------------------------------

template <class F>
static inline void fe_sqr_n(fe z, const fe x, int n) {
  F::sqr(z, x);
  for (int i = 1; i < n; i++) F::sqr(z, z);
}

// out = z^(2^250 - 1); z11 = z^11.
template <class F>
static inline void fe_pow_2_250_1(fe out, fe z11, const fe z) {
  fe t0, t1, t2, t3;
  F::sqr(t0, z);           // 2
  fe_sqr_n<F>(t1, t0, 2);  // 8
  F::mul(t1, z, t1);       // 9
  F::mul(z11, t0, t1);     // 11
  F::sqr(t2, z11);         // 22
  F::mul(t1, t1, t2);      // 31 = 2^5 - 1
  fe_sqr_n<F>(t2, t1, 5);
  F::mul(t1, t2, t1);  // 2^10 - 1
  fe_sqr_n<F>(t2, t1, 10);
  F::mul(t2, t2, t1);  // 2^20 - 1
  fe_sqr_n<F>(t3, t2, 20);
  F::mul(t2, t3, t2);  // 2^40 - 1
  fe_sqr_n<F>(t2, t2, 10);
  F::mul(t1, t2, t1);  // 2^50 - 1
  fe_sqr_n<F>(t2, t1, 50);
  F::mul(t2, t2, t1);  // 2^100 - 1
  fe_sqr_n<F>(t3, t2, 100);
  F::mul(t2, t3, t2);  // 2^200 - 1
  fe_sqr_n<F>(t2, t2, 50);
  F::mul(out, t2, t1);  // 2^250 - 1
}

// z = x^-1 mod p as x^(p - 2), fully reduced; 0 gives 0. Kept as the reference for fe_invert.
template <class F>
static inline void fe_invert_fermat(fe z, const fe x) {
  fe a, z11;
  fe_pow_2_250_1<F>(a, z11, x);
  fe_sqr_n<F>(a, a, 5);  // 2^255 - 32
  F::mul(a, a, z11);     // 2^255 - 21 = p - 2
  fe_reduce(z, a);
}

// ---- inversion by constant-time divsteps (Bernstein and Yang) -----------------------------------
//
// Numbers in five signed limbs of 62 bits. f starts at p and g at x; ten passes of 59 divsteps
// (590 in all, enough for 256-bit inputs) each work out a 2x2 transition matrix from the low bits
// of f and g alone, then apply it to f, g and, modulo p, to the pair (d, e) that starts at (0, 1).
// At the end f is +1 or -1 (0 for x = 0) and d * f is the inverse. One form: the products are
// 64 x 64-bit multiplications of limbs, the same in both.

namespace divstep {

typedef __int128 i128;
constexpr int64_t kM62 = int64_t((uint64_t(1) << 62) - 1);
// p = 2^255 - 19 in signed 62-bit limbs, and p^-1 mod 2^62.
constexpr int64_t kP[5] = {-19, 0, 0, 0, 128};
constexpr uint64_t kPInv62 = 0x39435e50d79435e5ULL;

struct Trans {
  int64_t u, v, q, r;
};

// 59 divsteps on the low 64 bits of f and g; zeta = -(delta + 1/2). The matrix comes out scaled by
// 2^62 (it starts at 8 = 2^3 and doubles in each of the 59 steps).
static inline int64_t divsteps_59(int64_t zeta, uint64_t f, uint64_t g, Trans *t) {
  uint64_t u = 8, v = 0, q = 0, r = 8;
  for (int i = 3; i < 62; ++i) {
    uint64_t c1 = uint64_t(zeta >> 63);  // all ones when zeta < 0, i.e. delta > 0
    const uint64_t c2 = uint64_t(0) - (g & 1);
    const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
    g += x & c2;
    q += y & c2;
    r += z & c2;
    c1 &= c2;  // the step swaps exactly when delta > 0 and g is odd
    zeta = int64_t((uint64_t(zeta) ^ c1) - 1);
    f += g & c1;
    u += q & c1;
    v += r & c1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t->u = int64_t(u);
  t->v = int64_t(v);
  t->q = int64_t(q);
  t->r = int64_t(r);
  return zeta;
}

// (d, e) = t * (d, e) / 2^62 mod p, keeping both in (-2p, p).
static inline void update_de(int64_t d[5], int64_t e[5], const Trans &t) {
  const int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  const int64_t sd = d[4] >> 63, se = e[4] >> 63;
  int64_t md = (u & sd) + (v & se);
  int64_t me = (q & sd) + (r & se);
  i128 cd = i128(u) * d[0] + i128(v) * e[0];
  i128 ce = i128(q) * d[0] + i128(r) * e[0];
  // Multiples of p that clear the low 62 bits, so that the division by 2^62 is exact.
  md -= int64_t((kPInv62 * uint64_t(cd) + uint64_t(md)) & uint64_t(kM62));
  me -= int64_t((kPInv62 * uint64_t(ce) + uint64_t(me)) & uint64_t(kM62));
  cd += i128(kP[0]) * md;
  ce += i128(kP[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; i++) {
    cd += i128(u) * d[i] + i128(v) * e[i] + i128(kP[i]) * md;
    ce += i128(q) * d[i] + i128(r) * e[i] + i128(kP[i]) * me;
    d[i - 1] = int64_t(cd) & kM62;
    e[i - 1] = int64_t(ce) & kM62;
    cd >>= 62;
    ce >>= 62;
  }
  d[4] = int64_t(cd);
  e[4] = int64_t(ce);
}

// (f, g) = t * (f, g) / 2^62, exact.
static inline void update_fg(int64_t f[5], int64_t g[5], const Trans &t) {
  const int64_t u = t.u, v = t.v, q = t.q, r = t.r;
  i128 cf = i128(u) * f[0] + i128(v) * g[0];
  i128 cg = i128(q) * f[0] + i128(r) * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < 5; i++) {
    cf += i128(u) * f[i] + i128(v) * g[i];
    cg += i128(q) * f[i] + i128(r) * g[i];
    f[i - 1] = int64_t(cf) & kM62;
    g[i - 1] = int64_t(cg) & kM62;
    cf >>= 62;
    cg >>= 62;
  }
  f[4] = int64_t(cf);
  g[4] = int64_t(cg);
}

// r in (-2p, p) to r * sign(f) mod p in [0, p).
static inline void normalize(int64_t r[5], int64_t f_top) {
  int64_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
  int64_t add = r4 >> 63;  // r < 0: add p
  r0 += kP[0] & add;
  r1 += kP[1] & add;
  r2 += kP[2] & add;
  r3 += kP[3] & add;
  r4 += kP[4] & add;
  const int64_t neg = f_top >> 63;  // f = -1: negate
  r0 = (r0 ^ neg) - neg;
  r1 = (r1 ^ neg) - neg;
  r2 = (r2 ^ neg) - neg;
  r3 = (r3 ^ neg) - neg;
  r4 = (r4 ^ neg) - neg;
  r1 += r0 >> 62;
  r0 &= kM62;
  r2 += r1 >> 62;
  r1 &= kM62;
  r3 += r2 >> 62;
  r2 &= kM62;
  r4 += r3 >> 62;
  r3 &= kM62;
  add = r4 >> 63;
  r0 += kP[0] & add;
  r1 += kP[1] & add;
  r2 += kP[2] & add;
  r3 += kP[3] & add;
  r4 += kP[4] & add;
  r1 += r0 >> 62;
  r0 &= kM62;
  r2 += r1 >> 62;
  r1 &= kM62;
  r3 += r2 >> 62;
  r2 &= kM62;
  r4 += r3 >> 62;
  r3 &= kM62;
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
  r[3] = r3;
  r[4] = r4;
}

}  // namespace divstep

// z = x^-1 mod p, fully reduced; 0 gives 0. The input is reduced below p first.
template <class F>
static inline void fe_invert(fe z, const fe x) {
  using namespace divstep;
  fe a;
  fe_reduce(a, x);
  int64_t f[5] = {kP[0], kP[1], kP[2], kP[3], kP[4]};
  int64_t g[5] = {int64_t(a[0] & uint64_t(kM62)), int64_t(((a[0] >> 62) | (a[1] << 2)) & uint64_t(kM62)),
                  int64_t(((a[1] >> 60) | (a[2] << 4)) & uint64_t(kM62)),
                  int64_t(((a[2] >> 58) | (a[3] << 6)) & uint64_t(kM62)), int64_t(a[3] >> 56)};
  int64_t d[5] = {0, 0, 0, 0, 0}, e[5] = {1, 0, 0, 0, 0};
  int64_t zeta = -1;
  for (int i = 0; i < 10; i++) {
    Trans t;
    zeta = divsteps_59(zeta, uint64_t(f[0]), uint64_t(g[0]), &t);
    update_de(d, e, t);
    update_fg(f, g, t);
  }
  normalize(d, f[4]);
  z[0] = uint64_t(d[0]) | (uint64_t(d[1]) << 62);
  z[1] = (uint64_t(d[1]) >> 2) | (uint64_t(d[2]) << 60);
  z[2] = (uint64_t(d[2]) >> 4) | (uint64_t(d[3]) << 58);
  z[3] = (uint64_t(d[3]) >> 6) | (uint64_t(d[4]) << 56);
}

// z = x^((p - 5) / 8) = x^(2^252 - 3), not fully reduced.
template <class F>
static inline void fe_pow_p58(fe z, const fe x) {
  fe a, z11;
  fe_pow_2_250_1<F>(a, z11, x);
  fe_sqr_n<F>(a, a, 2);  // 2^252 - 4
  F::mul(z, a, x);       // 2^252 - 3
}

// z = x * y fully reduced below p.
template <class F>
static inline void fe_mul_reduced(fe z, const fe x, const fe y) {
  F::mul(z, x, y);
  fe_reduce(z, z);
}

}  // namespace klt_lc::f25519
