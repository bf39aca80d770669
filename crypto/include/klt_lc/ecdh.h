// ECDH: the x coordinate of the shared point, as the raw shared secret.
#pragma once

#include <klt_lc/ec_key.h>

KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_ECDH
#define ERR_LIB_ECDH 27
#endif

#define ECDH_R_NO_PRIVATE_VALUE 101
#define ECDH_R_POINT_ARITHMETIC_FAILURE 102

// On entry *out_len is the room in out; on success it receives the secret's length (the byte length
// of the field prime). A smaller room fails.
LC_API int ECDH_compute_shared_secret(uint8_t *out, size_t *out_len, const EC_POINT *peer,
                                      const EC_KEY *key) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
