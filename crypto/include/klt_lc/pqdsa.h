// ML-DSA keys in the key layer (key type EVP_PKEY_PQDSA). Whole-message signing is pure ML-DSA
// with an empty context string; the digest entries take the 64-byte external mu.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define EVP_R_INVALID_SIGNATURE 131

// Turns pkey into an empty PQ DSA key of the set (NID_MLDSA44, 65, 87).
LC_API int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
