// Shared internals of the crypto library: error and assertion macros, byte helpers, capability
// predicates and the constant-time toolkit. Included by every library source (and by tests that call
// internal variants directly). Not installed for other libraries.
#pragma once

#include <assert.h>
#include <string.h>
#if !defined(__cplusplus)
#include <stdbool.h>
#endif

#include <klt_lc/base.h>
#include <klt_lc/cpu.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/thread.h>

// Only the constant-time check's build of the library marks declassified words for memcheck; in
// every other build the marks cost nothing, not even the client request.
#if defined(KLT_LC_CONSTANT_TIME_CHECK) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define LC_HAVE_MEMCHECK 1
#endif
#endif

// ---- errors and assertions ----------------------------------------------------------------------

// An error names the file that reports it as its path below the library's root without the
// extension ("crypto/fipsmodule/bn/arith"): the build maps the root away from __FILE__
// (-fmacro-prefix-map), and the extension is cut here, at compile time.
#if defined(__cplusplus)
namespace klt_lc::detail {
template <size_t N>
struct SourcePath {
  char text[N] = {};
  consteval SourcePath(const char (&file)[N]) {
    size_t end = N - 1;
    for (size_t i = N - 1; i-- > 0;) {
      if (file[i] == '/') break;
      if (file[i] == '.') {
        end = i;
        break;
      }
    }
    for (size_t i = 0; i < end; i++) text[i] = file[i];
  }
};
// The template parameter object lives for the whole program, so its text may be kept.
template <SourcePath P>
constexpr const char *source_path() {
  return P.text;
}
}  // namespace klt_lc::detail
#define LC_SOURCE_PATH (::klt_lc::detail::source_path<::klt_lc::detail::SourcePath(__FILE__)>())
#else
#define LC_SOURCE_PATH __FILE__
#endif

// Pushes (ERR_LIB_<lib>, reason) onto the calling thread's error queue.
#define OPENSSL_PUT_ERROR(lib, reason) ERR_put_error(ERR_LIB_##lib, 0, (reason), LC_SOURCE_PATH, __LINE__)

// Broken invariants abort through the platform's assertion report (condition, function, file) in
// every build type, NDEBUG included.
#if defined(NDEBUG)
// <assert.h> leaves the report function undeclared when assertions are compiled out; ours stay.
KLT_LC_EXTERN_C_BEGIN
void __assert_fail(const char *assertion, const char *file, unsigned int line,
                   const char *function) KLT_LC_NOEXCEPT __attribute__((__noreturn__));
KLT_LC_EXTERN_C_END
#endif
#define LC_ASSERT(cond) ((cond) ? (void)0 : __assert_fail(#cond, __FILE__, __LINE__, __func__))

#define LC_ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

#if defined(__cplusplus)
// Wipes and releases memory obtained from OPENSSL_malloc; for use with std::unique_ptr.
struct LcFree {
  void operator()(void *p) const noexcept { OPENSSL_free(p); }
};
#endif

// ---- memory helpers that accept a zero length with null pointers --------------------------------

static inline void *OPENSSL_memcpy(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : memcpy(dst, src, n);
}
static inline void *OPENSSL_memmove(void *dst, const void *src, size_t n) {
  return n == 0 ? dst : memmove(dst, src, n);
}
static inline void *OPENSSL_memset(void *dst, int c, size_t n) { return n == 0 ? dst : memset(dst, c, n); }

// ---- byte order ---------------------------------------------------------------------------------

static inline uint32_t CRYPTO_bswap4(uint32_t x) { return __builtin_bswap32(x); }
static inline uint64_t CRYPTO_bswap8(uint64_t x) { return __builtin_bswap64(x); }

static inline uint32_t CRYPTO_load_u32_le(const void *in) {
  uint32_t v;
  memcpy(&v, in, 4);
  return v;
}
static inline void CRYPTO_store_u32_le(void *out, uint32_t v) { memcpy(out, &v, 4); }
static inline uint32_t CRYPTO_load_u32_be(const void *in) { return CRYPTO_bswap4(CRYPTO_load_u32_le(in)); }
static inline void CRYPTO_store_u32_be(void *out, uint32_t v) { CRYPTO_store_u32_le(out, CRYPTO_bswap4(v)); }
static inline uint64_t CRYPTO_load_u64_le(const void *in) {
  uint64_t v;
  memcpy(&v, in, 8);
  return v;
}
static inline void CRYPTO_store_u64_le(void *out, uint64_t v) { memcpy(out, &v, 8); }
static inline uint64_t CRYPTO_load_u64_be(const void *in) { return CRYPTO_bswap8(CRYPTO_load_u64_le(in)); }
static inline void CRYPTO_store_u64_be(void *out, uint64_t v) { CRYPTO_store_u64_le(out, CRYPTO_bswap8(v)); }

static inline uint32_t CRYPTO_rotl_u32(uint32_t v, int s) { return (v << s) | (v >> ((-s) & 31)); }
static inline uint32_t CRYPTO_rotr_u32(uint32_t v, int s) { return (v >> s) | (v << ((-s) & 31)); }
static inline uint64_t CRYPTO_rotl_u64(uint64_t v, int s) { return (v << s) | (v >> ((-s) & 63)); }
static inline uint64_t CRYPTO_rotr_u64(uint64_t v, int s) { return (v >> s) | (v << ((-s) & 63)); }

// ---- constant-time helpers ----------------------------------------------------------------------

typedef uint64_t crypto_word_t;

// Hides a value from the optimiser so that selection code stays branch-free.
static inline crypto_word_t value_barrier_w(crypto_word_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}
static inline uint32_t value_barrier_u32(uint32_t a) {
  __asm__("" : "+r"(a) : /* no inputs */);
  return a;
}
// Marks a secret-derived word as allowed to decide a branch (a consistency check). Free outside the
// constant-time check's build, which runs under memcheck and sees the mark.
static inline crypto_word_t constant_time_declassify_w(crypto_word_t v) {
#if defined(LC_HAVE_MEMCHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(&v, sizeof(v));
#endif
  return v;
}

static inline crypto_word_t constant_time_msb_w(crypto_word_t a) { return 0u - (a >> 63); }
static inline crypto_word_t constant_time_is_zero_w(crypto_word_t a) {
  return constant_time_msb_w(~a & (a - 1));
}
static inline crypto_word_t constant_time_eq_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_is_zero_w(a ^ b);
}
static inline crypto_word_t constant_time_lt_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline crypto_word_t constant_time_select_w(crypto_word_t mask, crypto_word_t a, crypto_word_t b) {
  return (value_barrier_w(mask) & a) | (value_barrier_w(~mask) & b);
}

// ---- processor capabilities ---------------------------------------------------------------------
//
// Every selector takes the vector as an argument so that it can be tested with synthetic vectors;
// production callers pass OPENSSL_ia32cap_P.

static inline bool CRYPTO_cap_bit(const uint32_t cap[4], int word, int bit) { return (cap[word] >> bit) & 1; }
static inline bool CRYPTO_is_FXSR_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 0, 24); }
static inline bool CRYPTO_is_intel_cpu(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 0, 30); }
static inline bool CRYPTO_is_PCLMUL_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 1); }
static inline bool CRYPTO_is_SSSE3_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 9); }
static inline bool CRYPTO_is_FMA_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 12); }
static inline bool CRYPTO_is_SSE4_1_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 19); }
static inline bool CRYPTO_is_MOVBE_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 22); }
static inline bool CRYPTO_is_AESNI_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 25); }
static inline bool CRYPTO_is_XSAVE_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 26); }
static inline bool CRYPTO_is_OSXSAVE_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 27); }
static inline bool CRYPTO_is_AVX_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 28); }
static inline bool CRYPTO_is_RDRAND_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 1, 30); }
static inline bool CRYPTO_is_BMI1_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 3); }
static inline bool CRYPTO_is_AVX2_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 5); }
static inline bool CRYPTO_is_BMI2_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 8); }
static inline bool CRYPTO_is_AVX512F_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 16); }
static inline bool CRYPTO_is_AVX512DQ_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 17); }
static inline bool CRYPTO_is_ADX_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 19); }
static inline bool CRYPTO_is_SHAEXT_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 29); }
static inline bool CRYPTO_is_AVX512BW_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 30); }
static inline bool CRYPTO_is_AVX512VL_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 2, 31); }
static inline bool CRYPTO_is_VBMI2_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 3, 6); }
static inline bool CRYPTO_is_VAES_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 3, 9); }
static inline bool CRYPTO_is_VPCLMULQDQ_capable(const uint32_t cap[4]) { return CRYPTO_cap_bit(cap, 3, 10); }

// What the processor itself supports (raw CPUID, ignoring the override). Differential tests use it
// to skip variants that would fault here.
KLT_LC_EXTERN_C_BEGIN
LC_API void CRYPTO_raw_cpu_caps(uint32_t out[4]) KLT_LC_NOEXCEPT;
KLT_LC_EXTERN_C_END

// One bit of the raw probe: what the processor itself offers, whatever the override says.
static inline bool CRYPTO_raw_cpu_has(int word, int bit) {
  uint32_t raw[4];
  CRYPTO_raw_cpu_caps(raw);
  return (raw[word] >> bit) & 1;
}

KLT_LC_EXTERN_C_BEGIN
// Test seam: the allocations-th OPENSSL_malloc from now on fails (0 turns failures off).
LC_API void CRYPTO_fail_malloc_after_for_testing(int allocations) KLT_LC_NOEXCEPT;

// Test seam: the text added to the newest error record (ERR_add_error_dataf), or null.
LC_API const char *ERR_peek_last_error_data_for_testing(void) KLT_LC_NOEXCEPT;
// The source path recorded with the newest error, or null when the queue is empty.
LC_API const char *ERR_peek_last_error_file_for_testing(void) KLT_LC_NOEXCEPT;

// Thread-exit destructor of the error queue's slot.
LC_API void err_state_free(void *state) KLT_LC_NOEXCEPT;
KLT_LC_EXTERN_C_END
