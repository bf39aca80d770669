// The capability probe split into its pure parts, so that synthetic processors can be tested.
#pragma once

#include "../internal.h"

namespace klt_lc {

// Raw CPUID and XGETBV results the capability vector is computed from.
struct CpuidSnapshot {
  uint32_t max_leaf = 0;
  uint32_t vendor_ebx = 0, vendor_edx = 0, vendor_ecx = 0;
  uint32_t leaf1_eax = 0, leaf1_ecx = 0, leaf1_edx = 0;
  uint32_t leaf7_ebx = 0, leaf7_ecx = 0;  // read only when max_leaf >= 7
  uint64_t xcr0 = 0;                      // read only when leaf 1 ECX has OSXSAVE
};

// Reads the processor (the impure half).
CpuidSnapshot read_cpuid() noexcept;

// The four words of the capability vector for a snapshot, before any override.
void compute_capabilities(const CpuidSnapshot &snap, uint32_t out[4]) noexcept;

// The values reported when an override asks for capabilities that detection did not find.
struct CapConflict {
  uint32_t found_lo, found_hi, requested_lo, requested_hi;
};

// Applies one part of the override text to the pair (lo, hi). Gives false, leaving the pair as it
// was, on a request for missing capabilities.
bool apply_cap_override(uint32_t pair[2], const char *text, CapConflict *conflict) noexcept;

// Applies the whole override text ("part[:part]") to the vector; false on a conflict.
bool apply_cap_env(uint32_t cap[4], const char *text, CapConflict *conflict) noexcept;

}  // namespace klt_lc

KLT_LC_EXTERN_C_BEGIN
// Applies one part of the override to a pair of words; aborts with the fixed message on a conflict.
LC_API void handle_cpu_env(uint32_t *out, const char *in) KLT_LC_NOEXCEPT;
KLT_LC_EXTERN_C_END
