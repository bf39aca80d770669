// KEM keys in the key layer (key type EVP_PKEY_KEM): ML-KEM-512/768/1024 and the round-3 Kyber
// sets. Functions return 1 for success and 0 (or null) for failure with a reason on the error queue.
#pragma once

#include <klt_lc/base.h>

KLT_LC_EXTERN_C_BEGIN

#define NID_KYBER512_R3 972
#define NID_KYBER768_R3 973
#define NID_KYBER1024_R3 974

// Reasons of the KEM key layer beside those of <klt_lc/evp.h>.
#define EVP_R_NO_PARAMETERS_SET 124
#define EVP_R_INVALID_SEED_LENGTH 133
#define EVP_R_INVALID_BUFFER_SIZE 137
#define EVP_R_ENCODE_ERROR 105
#define EVP_R_NOT_A_PRIVATE_KEY 130
// Library 14: a seed of the wrong length.
#define CRYPTO_R_INVALID_SEED_LENGTH 69
#define CRYPTO_R_KEY_ALREADY_SET 66

// Chooses the parameter set of a context that has no key yet.
LC_API int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid) KLT_LC_NOEXCEPT;
// Turns pkey into an empty KEM key of the set.
LC_API int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid) KLT_LC_NOEXCEPT;
// A new key holding a copy of a raw public (encapsulation) key of the set.
LC_API EVP_PKEY *EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
