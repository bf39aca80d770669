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

// DH_new returns an empty key with one reference (null when memory runs out); DH_free drops a
// reference and, at zero, frees the numbers (private ones wiped) and the cached Montgomery context;
// null is ignored. DH_up_ref adds a reference and returns 1.
LC_API DH *DH_new(void) KLT_LC_NOEXCEPT;
LC_API void DH_free(DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_up_ref(DH *dh) KLT_LC_NOEXCEPT;
// The size of p in bits and in bytes; 0 while p is unset.
LC_API unsigned DH_bits(const DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_size(const DH *dh) KLT_LC_NOEXCEPT;
// Borrowed views of the parameters and the public value, null when unset; dh keeps them.
LC_API const BIGNUM *DH_get0_p(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_q(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_g(const DH *dh) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *DH_get0_pub_key(const DH *dh) KLT_LC_NOEXCEPT;
// Takes ownership of the non-null arguments, replacing (and freeing) what dh held; q may stay null.
// Returns 0 and takes nothing when p or g would remain unset.
LC_API int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) KLT_LC_NOEXCEPT;
// DHParameter (PKCS #3): DH_parse_parameters reads one from cbs and returns a new key the caller
// frees, or null with DH_R_DECODE_ERROR (bad DER, or parameters that fail the structural checks).
// DH_marshal_parameters appends dh's p, g and private-value length to cbb; 1, or 0 with an error.
LC_API DH *DH_parse_parameters(CBS *cbs) KLT_LC_NOEXCEPT;
LC_API int DH_marshal_parameters(CBB *cbb, const DH *dh) KLT_LC_NOEXCEPT;
// Sets dh's p to a new safe prime of prime_bits bits suited to generator (2 or 5, other values above
// 1 accepted) and g to generator; cb, when set, hears of the progress. Returns 1, or 0 with an error
// (DH_R_MODULUS_TOO_LARGE, DH_R_BAD_GENERATOR, DH_R_BN_LIB).
LC_API int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb) KLT_LC_NOEXCEPT;
// Sets *out_flags to the DH_PUBKEY_* faults of pub_key: not above 1, not below p - 1, and (with q) not
// in the subgroup of order q. Returns 1 when the check ran, whatever it found, and 0 (flags 0) when
// the parameters are unusable or memory runs out.
LC_API int DH_check_pub_key(const DH *dh, const BIGNUM *pub_key, int *out_flags) KLT_LC_NOEXCEPT;
// Draws a private value (below q, or below 2^priv_length or p / 2) unless dh has one, and computes the
// public value g^x mod p in constant time. Returns 1, or 0 with an error and dh unchanged.
LC_API int DH_generate_key(DH *dh) KLT_LC_NOEXCEPT;
// The shared secret peers_key^x mod p into out: DH_compute_key writes it without leading zeros and
// returns its length, DH_compute_key_padded writes exactly DH_size(dh) bytes and returns that. out
// must have DH_size(dh) bytes of room. Both return -1 with an error for a peer value that fails
// DH_check_pub_key or gives a secret of 1 or p - 1, a key without a private value, or unusable
// parameters.
LC_API int DH_compute_key(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;
LC_API int DH_compute_key_padded(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;

// Internal: structural checks of p, q and g (1 or 0 with (5, 107)).
LC_API int dh_check_params_fast(const DH *dh) KLT_LC_NOEXCEPT;
// Internal: DH_compute_key_padded, for callers inside the library.
LC_API int dh_compute_key_padded_no_self_test(uint8_t *out, const BIGNUM *peers_key, DH *dh) KLT_LC_NOEXCEPT;
// Internal: duplicates from's p, q (if any) and g into to; to is changed only when all succeeded.
LC_API int dh_copy_parameters(DH *to, const DH *from) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
