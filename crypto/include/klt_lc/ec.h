// Elliptic-curve groups (the five built-in curves), points and their SEC 1 octet encodings.
#pragma once

#include <klt_lc/base.h>
#include <klt_lc/bn.h>
#include <klt_lc/bytestring.h>

// Declares the curve arithmetic layer that EC keys build on, with C linkage. A group fixes the
// curve, a point is created for a group, and its value then comes from affine coordinates, from x
// with a parity bit, or from an octet string. Points carry no visible link to their curve here, so
// the calls that work on a point's value take the group as well, and callers must keep the two
// matched.
KLT_LC_EXTERN_C_BEGIN

#ifndef ERR_LIB_EC
#define ERR_LIB_EC 15
#endif

// Reasons of library 15.
#define EC_R_BN_LIB 3
#define EC_R_EC_LIB 15
#define EC_R_OPERATION_NOT_SUPPORTED 66
#define EC_R_PASSED_NULL_PARAMETER 67
#define EC_R_INTERNAL_ERROR 68
#define EC_R_BUFFER_TOO_SMALL 100
#define EC_R_COORDINATES_OUT_OF_RANGE 101
#define EC_R_INCOMPATIBLE_OBJECTS 106
#define EC_R_INVALID_COMPRESSED_POINT 107
#define EC_R_INVALID_COMPRESSION_BIT 108
#define EC_R_INVALID_ENCODING 109
#define EC_R_INVALID_FORM 111
#define EC_R_INVALID_GROUP_ORDER 112
#define EC_R_INVALID_PRIVATE_KEY 113
#define EC_R_MISSING_PARAMETERS 114
#define EC_R_POINT_AT_INFINITY 119
#define EC_R_POINT_IS_NOT_ON_CURVE 120
#define EC_R_UNKNOWN_GROUP 123
#define EC_R_DECODE_ERROR 128
#define EC_R_ENCODE_ERROR 129
#define EC_R_GROUP_MISMATCH 130
#define EC_R_PUBLIC_KEY_VALIDATION_FAILED 132
#define EC_R_INVALID_SCALAR 133

// Point forms of SEC 1.
typedef enum {
  // Each value is the first octet of the SEC 1 encoding; compressed and hybrid add the low bit of
  // y to it. On P-256 a compressed point starts with 02 or 03 and takes 1 + 32 = 33 bytes, while
  // an uncompressed one starts with 04 and takes 1 + 64 = 65.
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6,
} point_conversion_form_t;

// Both structs are incomplete here, so callers can hold only pointers to them and must use the
// functions below to create, copy and free.
typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;

// ---- groups --------------------------------------------------------------------------------------
LC_API const EC_GROUP *EC_group_p224(void) KLT_LC_NOEXCEPT;
LC_API const EC_GROUP *EC_group_p256(void) KLT_LC_NOEXCEPT;
LC_API const EC_GROUP *EC_group_p384(void) KLT_LC_NOEXCEPT;
LC_API const EC_GROUP *EC_group_p521(void) KLT_LC_NOEXCEPT;
LC_API const EC_GROUP *EC_group_secp256k1(void) KLT_LC_NOEXCEPT;
// Picks the curve by NID at run time. The result is non-const, so it can go to EC_GROUP_free,
// which the const groups above cannot without a cast.
LC_API EC_GROUP *EC_GROUP_new_by_curve_name(int nid) KLT_LC_NOEXCEPT;
LC_API void EC_GROUP_free(EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API EC_GROUP *EC_GROUP_dup(const EC_GROUP *group) KLT_LC_NOEXCEPT;
// 0 when equal, 1 when different.
LC_API int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *ignored) KLT_LC_NOEXCEPT;
LC_API const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group) KLT_LC_NOEXCEPT;
// Measures the order n, not the field prime; EC_KEY_generate_key requires at least 160 bits of it.
LC_API int EC_GROUP_order_bits(const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *out_p, BIGNUM *out_a, BIGNUM *out_b,
                                  BN_CTX *ignored) KLT_LC_NOEXCEPT;
LC_API int EC_GROUP_get_curve_name(const EC_GROUP *group) KLT_LC_NOEXCEPT;

// ---- points --------------------------------------------------------------------------------------
LC_API EC_POINT *EC_POINT_new(const EC_GROUP *group) KLT_LC_NOEXCEPT;
LC_API void EC_POINT_free(EC_POINT *point) KLT_LC_NOEXCEPT;
// The source point comes before the group here, the reverse of the calls below.
LC_API EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group) KLT_LC_NOEXCEPT;
// 0 when equal, 1 when different, -1 on error.
LC_API int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b,
                        BN_CTX *ignored) KLT_LC_NOEXCEPT;
LC_API int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *point, BIGNUM *x,
                                               BIGNUM *y, BN_CTX *ignored) KLT_LC_NOEXCEPT;
// On failure the point is left equal to the generator.
LC_API int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x,
                                               const BIGNUM *y, BN_CTX *ignored) KLT_LC_NOEXCEPT;
// Since p is odd, the roots y and p - y differ in parity, so y_bit selects one: with p = 23 and
// roots 5 and 18, bit 1 means 5 and bit 0 means 18.
LC_API int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x,
                                                   int y_bit, BN_CTX *ctx) KLT_LC_NOEXCEPT;

// ---- encodings -----------------------------------------------------------------------------------
LC_API size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form,
                                 uint8_t *buf, size_t len, BN_CTX *ignored) KLT_LC_NOEXCEPT;
LC_API int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point,
                              point_conversion_form_t form, BN_CTX *ignored) KLT_LC_NOEXCEPT;
// Takes no form argument because the first octet of buf already states it.
LC_API int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len,
                              BN_CTX *ctx) KLT_LC_NOEXCEPT;

KLT_LC_EXTERN_C_END
