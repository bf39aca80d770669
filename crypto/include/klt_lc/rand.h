// Random bytes from the calling thread's own generator.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Fills out and returns 1; any failure of the generator ends the process.
LC_API int RAND_bytes(uint8_t *out, size_t len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
