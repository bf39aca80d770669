// HKDF (RFC 5869).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Reasons of the HKDF library (ERR_LIB_HKDF).
#define HKDF_R_OUTPUT_TOO_LARGE 100

// Extract then expand in one call: out_len bytes of key material from secret, salt and info into
// out_key. Returns 1, or 0 with an error (out_len above 255 digest lengths); the intermediate key is
// wiped.
LC_API int HKDF(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *secret,
                size_t secret_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
                size_t info_len) KLT_LC_NOEXCEPT;
// out_key needs EVP_MD_size(digest) bytes.
LC_API int HKDF_extract(uint8_t *out_key, size_t *out_len, const EVP_MD *digest, const uint8_t *secret,
                        size_t secret_len, const uint8_t *salt, size_t salt_len) KLT_LC_NOEXCEPT;
LC_API int HKDF_expand(uint8_t *out_key, size_t out_len, const EVP_MD *digest, const uint8_t *prk,
                       size_t prk_len, const uint8_t *info, size_t info_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
