// Common definitions for every public header of the crypto library.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every extern "C" name of the library is emitted with a version prefix, so that a system crypto
// library loaded into the same process can never bind to (or shadow) one of ours.
#include <klt_lc/prefix_symbols.h>

#define KLT_LC_PREFIX_STR "klt_lc_0_32_3_"

#if defined(__cplusplus)
#define KLT_LC_EXTERN_C_BEGIN extern "C" {
#define KLT_LC_EXTERN_C_END }
#define KLT_LC_NOEXCEPT noexcept
#else
#define KLT_LC_EXTERN_C_BEGIN
#define KLT_LC_EXTERN_C_END
#define KLT_LC_NOEXCEPT
#endif

#define KLT_LC_EXPORT __attribute__((visibility("default")))
// Declares one function of the flat interface.
#define LC_API KLT_LC_EXPORT

KLT_LC_EXTERN_C_BEGIN

typedef struct cbb_st CBB;
typedef struct cbs_st CBS;
typedef struct engine_st ENGINE;
typedef struct env_md_st EVP_MD;
typedef struct env_md_ctx_st EVP_MD_CTX;
typedef struct evp_pkey_ctx_st EVP_PKEY_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct hmac_ctx_st HMAC_CTX;
typedef struct evp_aead_st EVP_AEAD;
typedef struct evp_aead_ctx_st EVP_AEAD_CTX;
typedef struct aes_key_st AES_KEY;
typedef struct asn1_object_st ASN1_OBJECT;

KLT_LC_EXTERN_C_END
