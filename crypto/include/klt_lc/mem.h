// The library allocator (size header, wipe on release) and small byte and text helpers.
#pragma once

#include <klt_lc/base.h>
#include <stdarg.h>

KLT_LC_EXTERN_C_BEGIN

// The library's allocator. Blocks carry their size, so OPENSSL_free wipes a whole block before it
// releases it (null is ignored); memory handed out by the library is released with it. Each allocator
// returns null when memory runs out (or a test seam makes it fail). OPENSSL_zalloc and
// OPENSSL_calloc (which refuses an overflowing count * size) clear the block; OPENSSL_realloc moves
// the contents into a new block of new_size bytes and frees the old one, which stays untouched when
// the new one cannot be had; OPENSSL_memdup copies len bytes (null for 0).
LC_API void *OPENSSL_malloc(size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_zalloc(size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_calloc(size_t count, size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_realloc(void *block, size_t new_size) KLT_LC_NOEXCEPT;
LC_API void OPENSSL_free(void *block) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_memdup(const void *data, size_t len) KLT_LC_NOEXCEPT;
// Overwrites len bytes with zeros in a way the compiler keeps; null or 0 does nothing.
LC_API void OPENSSL_cleanse(void *ptr, size_t len) KLT_LC_NOEXCEPT;

// 0 when equal; time depends only on len.
LC_API int CRYPTO_memcmp(const void *a, const void *b, size_t len) KLT_LC_NOEXCEPT;

// Text helpers in the C locale: strnlen; a case-insensitive comparison of at most n bytes (A-Z only
// fold, -1, 0 or 1); the ASCII digit tests; OPENSSL_fromxdigit stores a hex digit's value (1, or 0
// for another character).
LC_API size_t OPENSSL_strnlen(const char *s, size_t max_len) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_strncasecmp(const char *a, const char *b, size_t n) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_isdigit(int c) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_isxdigit(int c) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_fromxdigit(uint8_t *out, int c) KLT_LC_NOEXCEPT;
// The bytes of an even-length hex text in a new block the caller frees (OPENSSL_free), *out_len
// their count; null for an odd length or a non-hex character.
LC_API uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *out_len) KLT_LC_NOEXCEPT;
// Formats into a new text *str (from the system allocator when system_malloc is set, else from this
// one) that the caller releases accordingly. Returns its length, or -1 with *str null.
LC_API int OPENSSL_vasprintf_internal(char **str, const char *format, va_list args,
                                      int system_malloc) KLT_LC_NOEXCEPT
    __attribute__((format(printf, 2, 0)));

KLT_LC_EXTERN_C_END
