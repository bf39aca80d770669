// DER parsers for SubjectPublicKeyInfo (RFC 5280) and PrivateKeyInfo / OneAsymmetricKey
// (RFC 5208, RFC 5958).

#include <klt_lc/nid.h>
#include <klt_lc/obj.h>

#include "internal.h"

// Finds the key method of an AlgorithmIdentifier's contents. On return *cbs is at the parameters
// and *oid holds the OID contents.
static const EVP_PKEY_ASN1_METHOD *parse_key_type(CBS *cbs, CBS *oid) {
  if (!CBS_get_asn1(cbs, oid, CBS_ASN1_OBJECT)) return nullptr;
  size_t count;
  const EVP_PKEY_ASN1_METHOD *const *methods = KLTLC_non_fips_pkey_evp_asn1_methods(&count);
  for (size_t i = 0; i < count; i++) {
    const EVP_PKEY_ASN1_METHOD *m = methods[i];
    // An empty OID matches the first entry without one (HMAC), which has no decoders.
    if (CBS_len(oid) == m->oid_len && (m->oid_len == 0 || memcmp(CBS_data(oid), m->oid, m->oid_len) == 0)) {
      return m;
    }
  }
  const int nid = OBJ_cbs2nid(oid);
  if (nid == NID_rsa) return &rsa_asn1_meth;
  if (const EVP_PKEY_ASN1_METHOD *m = PQDSA_find_asn1_by_nid(nid)) return m;
  if (const EVP_PKEY_ASN1_METHOD *m = KEM_find_asn1_by_nid(nid)) return m;
  return nullptr;
}

extern "C" EVP_PKEY *EVP_parse_public_key(CBS *cbs) noexcept {
  CBS spki, algorithm, key;
  uint8_t padding;
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // Keys are whole bytes: the unused-bits count must be zero.
  if (!CBS_get_u8(&key, &padding) || padding != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  evp_pkey_set_method(ret, method);
  if (method->pub_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  if (!method->pub_decode(ret, &oid, &algorithm, &key)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" EVP_PKEY *EVP_parse_private_key(CBS *cbs) noexcept {
  CBS pkcs8, algorithm, key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &pkcs8, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&pkcs8, &version) ||
      version > 1 || !CBS_get_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // The [0] attributes are skipped. They are a SET OF, so constructed in any well-formed key;
  // skipping only a primitive [0] would leave them in front of the [1] public key and silently
  // drop that key. A primitive [0] is skipped too.
  const CBS_ASN1_TAG kPublicKey = CBS_ASN1_CONTEXT_SPECIFIC | 1;
  const CBS_ASN1_TAG kAttributes[] = {CBS_ASN1_CONTEXT_SPECIFIC | 0,
                                      CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0};
  for (const CBS_ASN1_TAG attributes : kAttributes) {
    if (CBS_peek_asn1_tag(&pkcs8, attributes) && !CBS_get_asn1(&pkcs8, nullptr, attributes)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return nullptr;
    }
  }
  CBS public_key;
  bool has_pub = false;
  if (CBS_peek_asn1_tag(&pkcs8, kPublicKey)) {
    // The public key exists only in version 2 (encoded 1).
    if (version != 1 || !CBS_get_asn1(&pkcs8, &public_key, kPublicKey)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return nullptr;
    }
    has_pub = true;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  evp_pkey_set_method(ret, method);
  if (method->priv_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  if (!method->priv_decode(ret, &oid, &algorithm, &key, has_pub ? &public_key : nullptr)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}
