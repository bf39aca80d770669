// The per-thread error queue.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Library numbers.
#define ERR_LIB_SYS 2
#define ERR_LIB_EVP 6
#define ERR_LIB_CRYPTO 14
#define ERR_LIB_ECDSA 26
#define ERR_LIB_DIGEST 29
#define ERR_LIB_CIPHER 30
#define ERR_LIB_HKDF 31

// Reasons shared by every library.
#define ERR_R_MALLOC_FAILURE 65
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED 66
#define ERR_R_PASSED_NULL_PARAMETER 67
#define ERR_R_INTERNAL_ERROR 68
#define ERR_R_OVERFLOW 69

#define ERR_PACK(lib, reason) ((((uint32_t)(lib)&0xff) << 24) | ((uint32_t)(reason)&0xfff))
#define ERR_GET_LIB(packed) ((int)(((packed) >> 24) & 0xff))
#define ERR_GET_REASON(packed) ((int)((packed)&0xfff))

// Each thread has its own queue, a ring that keeps the 15 newest entries. ERR_put_error appends
// (library, reason) with the reporting source file (kept as a pointer: it must be a constant text) and
// line; unused is ignored. A reason 0 of ERR_LIB_SYS takes errno. When the queue cannot be created the
// entry is dropped; nothing is reported.
LC_API void ERR_put_error(int library, int unused, int reason, const char *file,
                          unsigned line) KLT_LC_NOEXCEPT;
// Attaches a formatted text to the newest entry (replacing any earlier one); nothing when the queue is
// empty.
LC_API void ERR_add_error_dataf(const char *format, ...) KLT_LC_NOEXCEPT
    __attribute__((format(printf, 1, 2)));
// The packed code (ERR_PACK) of the oldest or the newest entry, left in place; 0 when the queue is
// empty.
LC_API uint32_t ERR_peek_error(void) KLT_LC_NOEXCEPT;
LC_API uint32_t ERR_peek_last_error(void) KLT_LC_NOEXCEPT;
// Empties the calling thread's queue and frees the texts attached to its entries.
LC_API void ERR_clear_error(void) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
