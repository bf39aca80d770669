// The KEM key method: SubjectPublicKeyInfo and PKCS #8 forms of ML-KEM keys, raw key bytes,
// comparisons and the release of the payload. Round-3 sets have no encoding.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/obj.h>

#include "../../evp/internal.h"
#include "kem.h"

namespace {

// Translates KEM keys between their DER or raw forms and the KEM_KEY payload. Decoding takes the
// parameter set from the algorithm OID, which creates an empty payload, then checks the length of
// the key bytes against that set before copying or expanding them. Encoding goes the other way and
// needs the relevant half of the key to be present. The constant method table at the end is how
// the key layer reaches these functions.
const KEM_KEY *payload(const EVP_PKEY *pkey) { return static_cast<const KEM_KEY *>(pkey->key); }

int kem_pub_decode(EVP_PKEY *pkey, CBS *oid, CBS *params, CBS *key) {
  // Parameters must be absent altogether; even an encoded NULL is refused. The set is bound only
  // after that test, and an OID that maps to no known set fails here too.
  if (CBS_len(params) != 0 || !EVP_PKEY_kem_set_params(pkey, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  auto *k = static_cast<KEM_KEY *>(pkey->key);
  // The setter copies public_key_len bytes without seeing a length, so this test is what keeps it
  // inside the input.
  if (CBS_len(key) != k->kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  return KEM_KEY_set_raw_public_key(k, CBS_data(key));
}

int kem_priv_decode(EVP_PKEY *pkey, CBS *oid, CBS *params, CBS *key, CBS * /*pub*/) {
  if (CBS_len(params) != 0 || !EVP_PKEY_kem_set_params(pkey, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  auto *k = static_cast<KEM_KEY *>(pkey->key);
  CBS inner;
  // The context tag 0 marks the seed form: 64 bytes from which both halves of the key are
  // regenerated.
  if (CBS_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&inner) != k->kem->keygen_seed_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_keypair_from_seed(k, &inner);
  }
  // A plain OCTET STRING holds the expanded secret key, 1632 bytes for ML-KEM-512. This path
  // leaves public_key null.
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &inner, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&inner) != k->kem->secret_key_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return KEM_KEY_set_raw_secret_key(k, CBS_data(&inner));
  }
  // Other tags are refused, including a SEQUENCE that carries both seed and expanded key.
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

// The child builders must outlive the final flush, so each encoder keeps its own.
int add_algorithm(CBB *parent, CBB *alg, CBB *oid, const KEM *kem) {
  // No parameters element follows the OID, which matches the emptiness test in both decoders.
  return CBB_add_asn1(parent, alg, CBS_ASN1_SEQUENCE) && CBB_add_asn1(alg, oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(oid, kem->oid, kem->oid_len);
}

int kem_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *k = payload(pkey);
  if (k == nullptr || k->kem == nullptr || k->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  CBB spki, alg, oid, bits;
  // The zero byte in front of the key is the BIT STRING's count of unused bits, not part of the
  // key.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, &alg, &oid, k->kem) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, k->public_key, k->kem->public_key_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int kem_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *k = payload(pkey);
  if (k == nullptr || k->kem == nullptr || k->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pki, alg, oid, outer, inner;
  // The 0 is the PKCS #8 version. The outer OCTET STRING is the private key field, and the inner
  // one is the expanded form that kem_priv_decode reads back. A key made from a seed is written
  // this way too, because the payload does not keep the seed.
  if (!CBB_add_asn1(out, &pki, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pki, 0) ||
      !add_algorithm(&pki, &alg, &oid, k->kem) || !CBB_add_asn1(&pki, &outer, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&outer, &inner, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&inner, k->secret_key, k->kem->secret_key_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// With a null out it reports the length for the set, even when that half of the key is absent.
// Otherwise out_len is a capacity on entry and the copied length on return.
int get_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len, bool secret) {
  const KEM_KEY *k = payload(pkey);
  if (k == nullptr || k->kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  const size_t len = secret ? k->kem->secret_key_len : k->kem->public_key_len;
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const uint8_t *src = secret ? k->secret_key : k->public_key;
  if (src == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  OPENSSL_memcpy(out, src, len);
  *out_len = len;
  return 1;
}

int kem_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, false);
}
int kem_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, true);
}

// Gives 1 for equal, 0 for different and -2 when either side lacks a set or a public key.
int kem_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *ka = payload(a), *kb = payload(b);
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr ||
      ka->public_key == nullptr || kb->public_key == nullptr) {
    return -2;
  }
  // Comparing sets first guarantees that both buffers have the length used below. It also keeps
  // ML-KEM-512 and round-3 Kyber512 keys apart, although both are 800 bytes.
  if (ka->kem->nid != kb->kem->nid) return 0;
  return memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0;
}

int kem_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *ka = payload(a), *kb = payload(b);
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr) return -2;
  return ka->kem->nid == kb->kem->nid;
}

// The payload may be null, which KEM_KEY_free accepts. Clearing the pointer prevents a second
// release.
void kem_free(EVP_PKEY *pkey) {
  KEM_KEY_free(static_cast<KEM_KEY *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

// The OID here is the eight-byte prefix shared by the three ML-KEM sets; their ninth byte, 1, 2 or
// 3, selects the set. One table therefore serves all of them.
extern "C" const EVP_PKEY_ASN1_METHOD kem_asn1_meth = {
    .type = EVP_PKEY_KEM,
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04},
    .oid_len = 8,
    .name = "KEM",
    .info = "KLT-LC KEM method",
    .pub_decode = kem_pub_decode,
    .pub_encode = kem_pub_encode,
    .pub_cmp = kem_pub_cmp,
    .priv_decode = kem_priv_decode,
    .priv_encode = kem_priv_encode,
    .get_priv_raw = kem_get_priv_raw,
    .get_pub_raw = kem_get_pub_raw,
    .cmp_parameters = kem_cmp_parameters,
    .free = kem_free,
};

// Round-3 nids give null because those sets have no encoding.
extern "C" const EVP_PKEY_ASN1_METHOD *KEM_find_asn1_by_nid(int nid) noexcept {
  return nid == NID_MLKEM512 || nid == NID_MLKEM768 || nid == NID_MLKEM1024 ? &kem_asn1_meth : nullptr;
}
