// The library allocator (size header, wipe on release) and small byte and text helpers.
#pragma once

#include <klt_lc/base.h>
#include <stdarg.h>

KLT_LC_EXTERN_C_BEGIN

LC_API void *OPENSSL_malloc(size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_zalloc(size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_calloc(size_t count, size_t size) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_realloc(void *block, size_t new_size) KLT_LC_NOEXCEPT;
LC_API void OPENSSL_free(void *block) KLT_LC_NOEXCEPT;
LC_API void *OPENSSL_memdup(const void *data, size_t len) KLT_LC_NOEXCEPT;
LC_API void OPENSSL_cleanse(void *ptr, size_t len) KLT_LC_NOEXCEPT;

// 0 when equal; time depends only on len.
LC_API int CRYPTO_memcmp(const void *a, const void *b, size_t len) KLT_LC_NOEXCEPT;

LC_API size_t OPENSSL_strnlen(const char *s, size_t max_len) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_strncasecmp(const char *a, const char *b, size_t n) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_isdigit(int c) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_isxdigit(int c) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_fromxdigit(uint8_t *out, int c) KLT_LC_NOEXCEPT;
LC_API uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *out_len) KLT_LC_NOEXCEPT;
LC_API int OPENSSL_vasprintf_internal(char **str, const char *format, va_list args,
                                      int system_malloc) KLT_LC_NOEXCEPT
    __attribute__((format(printf, 2, 0)));

KLT_LC_EXTERN_C_END
