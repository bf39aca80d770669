// Finite-field Diffie-Hellman: the key record, DHParameter encoding, safe-prime parameters, key
// generation, public-value checks and shared secrets.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/bn.h>
#include <klt_lc/thread.h>

KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_DH
#define ERR_LIB_DH 5
#endif

#define DH_R_BAD_GENERATOR 100
#define DH_R_INVALID_PUBKEY 101
#define DH_R_MODULUS_TOO_LARGE 102
#define DH_R_NO_PRIVATE_VALUE 103
#define DH_R_DECODE_ERROR 104
#define DH_R_ENCODE_ERROR 105
#define DH_R_INVALID_PARAMETERS 107
#define DH_R_BN_LIB 3

#define DH_PUBKEY_TOO_SMALL 0x01
#define DH_PUBKEY_TOO_LARGE 0x02
#define DH_PUBKEY_INVALID 0x04

#define DH_GENERATOR_2 2
#define DH_GENERATOR_5 5

typedef struct dh_st {
  BIGNUM *p;
  BIGNUM *g;
  BIGNUM *q;
  BIGNUM *pub_key;
  BIGNUM *priv_key;
  unsigned priv_length;
  CRYPTO_MUTEX mont_p_lock;
  BN_MONT_CTX *mont_p;
  CRYPTO_refcount_t references;
} DH;

LC_API DH *DH_new(void) KLT_LC_NOEXCEPT;
LC_API void DH_free(DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_up_ref(DH *dh) KLT_LC_NOEXCEPT;
LC_API unsigned DH_bits(const DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_size(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_p(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_q(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_g(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_pub_key(const DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) KLT_LC_NOEXCEPT;
LC_API DH *DH_parse_parameters(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DH_marshal_parameters(CBB *cbb, const DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb) KLT_LC_NOEXCEPT;
LC_API int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *out_flags) KLT_LC_NOEXCEPT;
LC_API int DH_generate_key(DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_compute_key(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_compute_key_padded(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;

// Internal: structural checks of p, q and g (1 or 0 with (5, 107)).
LC_API int dh_check_params_fast(const DH *dh) KLT_LC_NOEXCEPT;
LC_API int dh_compute_key_padded_no_self_test(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;
// Internal: duplicates from's p, q (if any) and g into to; to is changed only when all succeeded.
LC_API int dh_copy_parameters(DH *to, const DH *from) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
