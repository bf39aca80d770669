// RFC 5915 ECPrivateKey, named curves and the explicit prime-field parameters of built-in curves.

#include <klt_lc/ec_key.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "../fipsmodule/ec/ec_internal.h"

using namespace klt_lc::ec;

namespace {

// Reads and writes EC private keys as DER and maps curve identifiers to and from the built-in
// groups. EC_KEY_parse_private_key hands embedded curve parameters to
// EC_KEY_parse_parameters_and_type, which picks between an object identifier and a full set of
// explicit parameters by the next tag. Both routes end in a group from the same fixed table, so
// parsing selects a curve and does not build one. Writing names the curve by its identifier, so a
// key read with explicit parameters is written back with a name.
constexpr CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
// Content bytes only, without tag and length, because CBS_get_asn1 has already stripped the header
// from the value compared with this.
constexpr uint8_t kPrimeFieldOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// The one list of curves that both parsers search. The array is static, so the returned pointer
// stays valid after the call, and the groups are shared objects rather than copies for the caller.
const EC_GROUP *const *builtin_groups(size_t *count) {
  static const EC_GROUP *groups[5];
  groups[0] = EC_group_p224();
  groups[1] = EC_group_p256();
  groups[2] = EC_group_p384();
  groups[3] = EC_group_p521();
  groups[4] = EC_group_secp256k1();
  *count = 5;
  return groups;
}

// Whether the unsigned big-endian bytes denote bn (leading zeros ignored).
int integers_equal(const CBS *bytes, const BIGNUM *bn) {
  // Work on a copy of the cursor, so that stripping zeros does not move the caller's position.
  CBS copy = *bytes;
  while (CBS_len(&copy) > 0 && CBS_data(&copy)[0] == 0) CBS_skip(&copy, 1);
  // This bound has to come before the conversion, which writes CBS_len(&copy) bytes into a buffer
  // of EC_MAX_BYTES.
  if (CBS_len(&copy) > EC_MAX_BYTES) return 0;
  uint8_t buf[EC_MAX_BYTES];
  // The conversion fails when bn needs more bytes than are left, which simply means unequal: 256
  // does not fit the single byte 05. A smaller bn is padded and differs in the first byte, as 00
  // 05 against 01 05. Zero works too: a string of zeros is stripped to length 0, and bn 0 fits in
  // no bytes.
  if (!BN_bn2bin_padded(buf, CBS_len(&copy), bn)) {
    // A mismatch is an ordinary answer here, so the conversion's error must not stay behind. This
    // empties the thread's whole queue, so a caller has to record its own error after the
    // comparison.
    ERR_clear_error();
    return 0;
  }
  return CBS_mem_equal(&copy, buf, CBS_len(&copy));
}

int is_unsigned_integer(const CBS *cbs) { return CBS_is_unsigned_asn1_integer(cbs); }

// Matches a SEQUENCE of explicit parameters against the built-in curves: the order picks a
// candidate, then the prime, both coefficients and the base point must agree with it. Returns the
// shared built-in group, or null. The SEQUENCE is consumed from in even when the curve turns out
// to be unknown.
EC_GROUP *parse_explicit_prime_curve(CBS *in) {
  CBS params, field_id, field_type, prime, curve, a, b, seed, base, order, cofactor;
  uint64_t version;
  int has_cofactor;
  // The fields are read in their DER order, and the length checks refuse extra elements in the
  // field, curve and outer SEQUENCE. The optional seed is stepped over and takes no part in the
  // match.
  if (!CBS_get_asn1(in, &params, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&params, &version) ||
      version != 1 || !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeFieldOid, sizeof(kPrimeFieldOid)) ||
      !CBS_get_asn1(&field_id, &prime, CBS_ASN1_INTEGER) || !is_unsigned_integer(&prime) ||
      CBS_len(&field_id) != 0 || !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&curve, &a, CBS_ASN1_OCTETSTRING) || !CBS_get_asn1(&curve, &b, CBS_ASN1_OCTETSTRING) ||
      (CBS_peek_asn1_tag(&curve, CBS_ASN1_BITSTRING) && !CBS_get_asn1(&curve, &seed, CBS_ASN1_BITSTRING)) ||
      CBS_len(&curve) != 0 || !CBS_get_asn1(&params, &base, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&params, &order, CBS_ASN1_INTEGER) || !is_unsigned_integer(&order) ||
      !CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) || CBS_len(&params) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  // An absent cofactor is accepted: p, a, b, the base point and the order must still equal one
  // built-in curve exactly, which fixes the curve and its cofactor of 1, so nothing is left open.
  if (has_cofactor && (CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1)) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return nullptr;
  }
  uint8_t form;
  // The base point must be a form byte followed by X and Y in full; a compressed point is refused,
  // since the comparison below needs both coordinates.
  if (!CBS_get_u8(&base, &form) || form != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
    return nullptr;
  }
  if (CBS_len(&base) % 2 != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  // With the form byte gone, X and Y share the rest equally: a P-256 base point has 65 bytes, so
  // 64 remain and half is 32.
  const size_t half = CBS_len(&base) / 2;
  CBS x, y;
  CBS_init(&x, CBS_data(&base), half);
  CBS_init(&y, CBS_data(&base) + half, half);

  size_t count;
  const EC_GROUP *const *groups = builtin_groups(&count);
  const EC_GROUP *candidate = nullptr;
  // The order alone tells the built-in curves apart, so at most one candidate has to be compared
  // in full.
  for (size_t i = 0; i < count && candidate == nullptr; i++) {
    if (integers_equal(&order, EC_GROUP_get0_order(groups[i]))) candidate = groups[i];
  }
  if (candidate == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return nullptr;
  }
  // Explicit parameters never make a new group: they must be exactly those of the candidate.
  BIGNUM *p = BN_new(), *ca = BN_new(), *cb = BN_new(), *gx = BN_new(), *gy = BN_new();
  EC_GROUP *ret = nullptr;
  // If an allocation or a read from the group fails, ret stays null and control falls through to
  // the frees, which accept null.
  if (p != nullptr && ca != nullptr && cb != nullptr && gx != nullptr && gy != nullptr &&
      EC_GROUP_get_curve_GFp(candidate, p, ca, cb, nullptr) &&
      EC_POINT_get_affine_coordinates_GFp(candidate, EC_GROUP_get0_generator(candidate), gx, gy, nullptr)) {
    if (integers_equal(&prime, p) && integers_equal(&a, ca) && integers_equal(&b, cb) &&
        integers_equal(&x, gx) && integers_equal(&y, gy)) {
      ret = const_cast<EC_GROUP *>(candidate);
    } else {
      OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    }
  }
  BN_free(p);
  BN_free(ca);
  BN_free(cb);
  BN_free(gx);
  BN_free(gy);
  return ret;
}

}  // namespace

extern "C" {

// Consumes one OBJECT IDENTIFIER and looks it up in the table. Bytes after it are left in cbs for
// the caller to judge.
EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) noexcept {
  CBS named_curve;
  if (!CBS_get_asn1(cbs, &named_curve, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  size_t count;
  const EC_GROUP *const *groups = builtin_groups(&count);
  for (size_t i = 0; i < count; i++) {
    if (CBS_mem_equal(&named_curve, groups[i]->oid, groups[i]->oid_len))
      return const_cast<EC_GROUP *>(groups[i]);
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) noexcept {
  // A group without an identifier cannot be named, and this writer has no explicit form to fall
  // back on.
  if (group->oid_len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return 0;
  }
  CBB child;
  // The flush closes the child, which fixes its length prefix, so the caller may go on adding
  // elements to cbb.
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) && CBB_add_bytes(&child, group->oid, group->oid_len) &&
         CBB_flush(cbb);
}

// Reports through out_type how the curve was given: 0 for failure, 1 for a name, 2 for explicit
// parameters. Anything that does not start with a SEQUENCE is tried as a name, so an ASN.1 NULL
// ends in a decode error.
EC_GROUP *EC_KEY_parse_parameters_and_type(CBS *cbs, int *out_type) noexcept {
  if (out_type == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, EC_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  *out_type = 0;
  if (!CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) {
    EC_GROUP *g = EC_KEY_parse_curve_name(cbs);
    if (g != nullptr) *out_type = 1;
    return g;
  }
  EC_GROUP *g = parse_explicit_prime_curve(cbs);
  if (g != nullptr) *out_type = 2;
  return g;
}

// Builds a key from one ECPrivateKey and leaves whatever follows it in cbs. The curve comes from
// group, from the embedded parameters, or from both if they agree; group may be null when the
// parameters are present. The caller owns the returned key.
EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) noexcept {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&ec_private_key, &version) || version != 1 ||
      !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    int type;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
    const EC_GROUP *inner = EC_KEY_parse_parameters_and_type(&child, &type);
    if (inner == nullptr || type == 0) return nullptr;
    if (group != nullptr) {
      // The caller's curve is not overridden: embedded parameters may repeat it but not change it.
      if (EC_GROUP_cmp(group, inner, nullptr) != 0) {
        OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
        return nullptr;
      }
    } else {
      group = inner;
    }
    // The tagged wrapper must hold the parameters and nothing more.
    if (CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
  }
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return nullptr;
  }
  EC_KEY *key = EC_KEY_new();
  BIGNUM *priv = BN_new();
  // Shared exit for the failures below. It captures by reference and frees whatever exists so far,
  // wiping the scalar; either pointer may be null.
  auto fail = [&]() -> EC_KEY * {
    EC_KEY_free(key);
    BN_clear_free(priv);
    return nullptr;
  };
  // The group goes in first, because the range check on the private scalar is made against the
  // group's order.
  if (key == nullptr || priv == nullptr || !EC_KEY_set_group(key, group)) return fail();
  // Any length of the scalar's bytes is accepted; the range check decides.
  if (BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), priv) == nullptr ||
      !EC_KEY_set_private_key(key, priv)) {
    return fail();
  }
  if (CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    uint8_t padding;
    // The point is attached to the key before it is decoded, so that fail() releases it together
    // with the key.
    key->pub_key = EC_POINT_new(group);
    if (key->pub_key == nullptr) return fail();
    // The BIT STRING starts with its count of unused bits, which must be 0 as a point is whole
    // bytes; the encoded point follows.
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBS_get_u8(&public_key, &padding) ||
        padding != 0 || CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, key->pub_key, CBS_data(&public_key), CBS_len(&public_key), nullptr) ||
        CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return fail();
    }
    // Remember the form the point came in, so that it is written back alike. Clearing the low bit
    // drops the sign of Y: 02 and 03 both give 2, the compressed form, and 04 stays 4.
    key->conv_form = static_cast<point_conversion_form_t>(CBS_data(&public_key)[0] & ~1);
  } else {
    // Without an encoded public key the point is computed as the scalar times the generator, which
    // is why the private key had to be set before this step.
    key->pub_key = EC_POINT_new(group);
    if (key->pub_key == nullptr ||
        !point_mul_scalar_base(group, &key->pub_key->raw, &key->priv_key->scalar)) {
      return fail();
    }
    // Re-encoding leaves the public key out again.
    key->enc_flag |= EC_PKEY_NO_PUBKEY;
  }
  // Fields are taken in a fixed order, so an unknown or misplaced element is still unread here and
  // makes the key fail.
  if (CBS_len(&ec_private_key) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return fail();
  }
  // Comes last because it needs the group, the scalar and the public point in place.
  if (!EC_KEY_check_key(key)) return fail();
  BN_clear_free(priv);
  return key;
}

// Writes the key under the flags passed in, not under key->enc_flag; a caller who wants the stored
// flags has to pass them, as eckey_priv_encode does.
int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags) noexcept {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB ec_private_key, private_key;
  // The scalar is padded to the byte length of the order, so its size does not depend on its
  // value: 32 bytes on P-256, 66 on P-521.
  if (!CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&ec_private_key, 1) ||
      !CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_bn2cbb_padded(&private_key, BN_num_bytes(EC_GROUP_get0_order(key->group)),
                        EC_KEY_get0_private_key(key))) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  if (!(enc_flags & EC_PKEY_NO_PARAMETERS)) {
    CBB child;
    if (!CBB_add_asn1(&ec_private_key, &child, kParametersTag) ||
        !EC_KEY_marshal_curve_name(&child, key->group) || !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  // A key with no public point is still written, just without this optional field.
  if (!(enc_flags & EC_PKEY_NO_PUBKEY) && key->pub_key != nullptr) {
    CBB child, public_key;
    if (!CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBB_add_u8(&public_key, 0) ||
        !EC_POINT_point2cbb(&public_key, key->group, key->pub_key, key->conv_form, nullptr) ||
        !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // extern "C"
