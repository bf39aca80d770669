// Processor capability vector and library start-up.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Four words: CPUID leaf 1 EDX, leaf 1 ECX, leaf 7 EBX, leaf 7 ECX, as adjusted at load and by the
// OPENSSL_ia32cap environment override. Written only while the library loads; read without locks.
LC_API extern uint32_t OPENSSL_ia32cap_P[4];

// Fills OPENSSL_ia32cap_P (detection, then the override). Runs at load; exposed for completeness.
LC_API void OPENSSL_cpuid_setup(void) KLT_LC_NOEXCEPT;

// Does nothing: all start-up work happens at load. May be called any number of times.
LC_API void CRYPTO_library_init(void) KLT_LC_NOEXCEPT;

// Always 0: this build never runs in FIPS mode.
LC_API int FIPS_mode(void) KLT_LC_NOEXCEPT;

// The RSA and EC key methods an engine supplies (RSA_METHOD, EC_KEY_METHOD), borrowed; null for a null
// engine or one without, and keys then take the default method.
LC_API const void *ENGINE_get_RSA(const ENGINE *engine) KLT_LC_NOEXCEPT;
LC_API const void *ENGINE_get_EC(const ENGINE *engine) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
