// SHA-1/SHA-2 block functions: every processor-specific variant stays directly callable so tests can
// compare them, and each selector is a pure function of a capability vector.
#pragma once

#include <klt_lc/sha.h>

#include "../../internal.h"

// Declares the SHA block functions and picks a variant for a given processor. Each selector maps a
// capability vector to an enum value, testing the preferred variants first and falling back to
// portable code; a dispatcher then switches on that value and calls the function. The selectors
// read nothing but their argument, so a test can pass an invented vector and check the choice on
// any machine. In the block functions num counts whole blocks, not bytes.
KLT_LC_EXTERN_C_BEGIN

LC_API void sha1_block_data_order(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha1_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha1_block_data_order_hw(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha1_block_data_order_ssse3(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha1_block_data_order_avx(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha1_block_data_order_avx2(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;

LC_API void sha256_block_data_order(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha256_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha256_block_data_order_hw(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha256_block_data_order_ssse3(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha256_block_data_order_avx(uint32_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;

LC_API void sha512_block_data_order_nohw(uint64_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha512_block_data_order_avx(uint64_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
LC_API void sha512_block_data_order_avx2(uint64_t *state, const uint8_t *data, size_t num) KLT_LC_NOEXCEPT;
// The assembly form of the AVX2 variant (sha512_rorx_avx2.S), which the dispatcher takes; the C++
// one above stays as its twin for the tests.
LC_API void sha512_block_data_order_avx2_asm(uint64_t *state, const uint8_t *data,
                                             size_t num) KLT_LC_NOEXCEPT;

// Exports the chaining words and the bit count at a block boundary; the SHA-224 and SHA-256 entry
// points share it.
LC_API int sha256_get_state_impl(SHA256_STATE *sha, uint8_t out_h[SHA256_CHAINING_LENGTH],
                                 uint64_t *out_n) KLT_LC_NOEXCEPT;
LC_API int sha512_get_state_impl(SHA512_STATE *sha, uint8_t out_h[SHA512_CHAINING_LENGTH],
                                 uint64_t *out_n) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

namespace klt_lc {

enum class Sha1Impl { kHw, kAvx2, kAvx, kSsse3, kNohw };
enum class Sha256Impl { kHw, kAvx, kSsse3, kNohw };
enum class Sha512Impl { kAvx2, kAvx, kNohw };

inline Sha1Impl sha1_select(const uint32_t cap[4]) {
  // SHA-1 asks for SSSE3 alongside the SHA extensions, whereas sha256_select asks for the
  // extensions alone.
  if (CRYPTO_is_SHAEXT_capable(cap) && CRYPTO_is_SSSE3_capable(cap)) return Sha1Impl::kHw;
  // AVX2 alone isn't enough: without both BMI sets the choice falls through to the AVX or SSSE3
  // test.
  if (CRYPTO_is_SSSE3_capable(cap) && CRYPTO_is_BMI1_capable(cap) && CRYPTO_is_AVX2_capable(cap) &&
      CRYPTO_is_BMI2_capable(cap)) {
    return Sha1Impl::kAvx2;
  }
  // AVX is chosen only on Intel processors; others with AVX but no better match take the SSSE3
  // variant.
  if (CRYPTO_is_SSSE3_capable(cap) && CRYPTO_is_AVX_capable(cap) && CRYPTO_is_intel_cpu(cap)) {
    return Sha1Impl::kAvx;
  }
  if (CRYPTO_is_SSSE3_capable(cap)) return Sha1Impl::kSsse3;
  return Sha1Impl::kNohw;
}

// There is no AVX2 choice for SHA-256, so an AVX2 processor without the SHA extensions gets AVX if
// it is Intel, otherwise SSSE3.
inline Sha256Impl sha256_select(const uint32_t cap[4]) {
  if (CRYPTO_is_SHAEXT_capable(cap)) return Sha256Impl::kHw;
  if (CRYPTO_is_SSSE3_capable(cap) && CRYPTO_is_AVX_capable(cap) && CRYPTO_is_intel_cpu(cap)) {
    return Sha256Impl::kAvx;
  }
  if (CRYPTO_is_SSSE3_capable(cap)) return Sha256Impl::kSsse3;
  return Sha256Impl::kNohw;
}

// SHA-512 has no SSSE3 variant to fall back on. A processor from another maker with AVX but not
// AVX2 therefore runs the portable code.
inline Sha512Impl sha512_select(const uint32_t cap[4]) {
  if (CRYPTO_is_AVX2_capable(cap) && CRYPTO_is_BMI2_capable(cap)) return Sha512Impl::kAvx2;
  if (CRYPTO_is_SSSE3_capable(cap) && CRYPTO_is_AVX_capable(cap) && CRYPTO_is_intel_cpu(cap)) {
    return Sha512Impl::kAvx;
  }
  return Sha512Impl::kNohw;
}

}  // namespace klt_lc
