// The TLS 1.2 pseudo-random function (RFC 5246 P_hash; the MD5/SHA-1 split of RFC 2246).
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

// Fills out_len bytes of out with PRF(secret, label, seed1 || seed2) of digest (EVP_md5_sha1() for the
// TLS 1.0/1.1 split of the secret). Returns 1, or 0 with an error.
LC_API int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
                           size_t secret_len, const char *label, size_t label_len, const uint8_t *seed1,
                           size_t seed1_len, const uint8_t *seed2, size_t seed2_len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
