// Keccak-f[1600] per processor: both forms stay directly callable so tests can compare them, and the
// selector is a pure function of a capability vector.
#pragma once

#include <klt_lc/sha3.h>

#include "../../internal.h"

KLT_LC_EXTERN_C_BEGIN

// The portable rounds, and the same rounds compiled for ANDN and RORX (BMI1 and BMI2).
LC_API void sha3_keccak_f1600_nohw(uint64_t A[25], const uint64_t *rc) KLT_LC_NOEXCEPT;
LC_API void sha3_keccak_f1600_bmi2(uint64_t A[25], const uint64_t *rc) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END

static inline bool sha3_keccak_use_bmi2(const uint32_t cap[4]) {
  return CRYPTO_is_BMI1_capable(cap) && CRYPTO_is_BMI2_capable(cap);
}
