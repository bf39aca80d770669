// The PQ DSA key method: SubjectPublicKeyInfo and PKCS #8 forms of ML-DSA keys (written as the
// seed; read as the seed, the expanded key, or both with an agreement check), raw keys, sizes,
// comparison and the release of the payload.

#include <klt_lc/err.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/obj.h>

#include "../../evp/internal.h"
#include "pqdsa.h"

namespace {

// Translates ML-DSA keys between their DER or raw encodings and the PQDSA_KEY payload of an
// EVP_PKEY. Decoding first binds the parameter set named by the algorithm identifier, which
// creates an empty payload, and then passes the key bytes to a setter that checks their length
// against that set. Encoding and the accessors go the other way, reading lengths from the bound
// set and testing for missing parts before use. The table near the end exposes these functions,
// and one table serves all three parameter sets.
const PQDSA_KEY *payload(const EVP_PKEY *pkey) { return static_cast<const PQDSA_KEY *>(pkey->key); }

// The parameters field must be absent, so even an encoded NULL is refused. An OID that maps to no
// known set fails inside EVP_PKEY_pqdsa_set_params. On success pkey->key is a fresh payload with
// pqdsa set, which the setters called next dereference.
bool bind(EVP_PKEY *pkey, CBS *oid, CBS *params) {
  if (CBS_len(params) != 0 || !EVP_PKEY_pqdsa_set_params(pkey, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return false;
  }
  return true;
}

int pqdsa_pub_decode(EVP_PKEY *pkey, CBS *oid, CBS *params, CBS *key) {
  if (!bind(pkey, oid, params)) return 0;
  return PQDSA_KEY_set_raw_public_key(static_cast<PQDSA_KEY *>(pkey->key), key);
}

// The tag of the first element selects the form: context tag 0 holds the seed, an OCTET STRING the
// expanded key, and a SEQUENCE the seed followed by the expanded key. Any other tag is a decode
// error. In all three cases the public key is computed from the private input.
int pqdsa_priv_decode(EVP_PKEY *pkey, CBS *oid, CBS *params, CBS *key, CBS * /*pub*/) {
  if (!bind(pkey, oid, params)) return 0;
  auto *k = static_cast<PQDSA_KEY *>(pkey->key);
  CBS a, b, seq;
  if (CBS_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    if (!CBS_get_asn1(key, &a, CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair_from_seed(k, &a);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &a, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_private_key(k, &a);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_SEQUENCE)) {
    if (!CBS_get_asn1(key, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&seq, &a, CBS_ASN1_OCTETSTRING) ||
        !CBS_get_asn1(&seq, &b, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair_from_both(k, &a, &b);
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

int pqdsa_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *k = payload(pkey);
  if (k == nullptr || k->pqdsa == nullptr || k->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  CBB spki, alg, oid, bits;
  // CBB_flush writes the pending lengths of the nested elements into out, and must run before the
  // child CBBs on this stack frame go away. The zero byte that opens the BIT STRING is its count
  // of unused bits.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&spki, &alg, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT) || !CBB_add_bytes(&oid, k->pqdsa->oid, k->pqdsa->oid_len) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, k->public_key, k->pqdsa->public_key_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int pqdsa_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *k = payload(pkey);
  // The seed is what gets written, so a key loaded from its expanded form alone is refused here
  // although it can still sign.
  if (k == nullptr || k->pqdsa == nullptr || k->seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  CBB pki, alg, oid, priv, seed;
  // The integer 0 is the PKCS #8 version. The private key is wrapped twice: a 32-byte seed becomes
  // a 34-byte element with context tag 0 (tag, length, seed), and that element is the content of
  // the OCTET STRING. pqdsa_priv_decode reads it back through its first branch.
  if (!CBB_add_asn1(out, &pki, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pki, 0) ||
      !CBB_add_asn1(&pki, &alg, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&alg, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, k->pqdsa->oid, k->pqdsa->oid_len) ||
      !CBB_add_asn1(&pki, &priv, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&priv, &seed, CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
      !CBB_add_bytes(&seed, k->seed, k->pqdsa->keygen_seed_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Returns the expanded private key, not the seed. A null out asks for the size only; otherwise
// *out_len is the capacity on entry and the number of bytes written on return.
int pqdsa_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY *k = payload(pkey);
  if (k == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (k->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (k->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (out == nullptr) {
    *out_len = k->pqdsa->private_key_len;
    return 1;
  }
  // A larger buffer is accepted here, unlike in signing, where the length must match exactly.
  if (*out_len < k->pqdsa->private_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(out, k->private_key, k->pqdsa->private_key_len);
  *out_len = k->pqdsa->private_key_len;
  return 1;
}

int pqdsa_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const PQDSA_KEY *k = payload(pkey);
  if (k == nullptr || k->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (k->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // Size query, following the same protocol as pqdsa_get_priv_raw.
  if (out == nullptr) {
    *out_len = k->pqdsa->public_key_len;
    return 1;
  }
  if (*out_len < k->pqdsa->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  OPENSSL_memcpy(out, k->public_key, k->pqdsa->public_key_len);
  *out_len = k->pqdsa->public_key_len;
  return 1;
}

// Gives the signature length, which is the buffer size a signer needs, for example 3309 for
// MLDSA65. It needs only the bound set, not key material.
int pqdsa_size(const EVP_PKEY *pkey) {
  const PQDSA_KEY *k = payload(pkey);
  if (k == nullptr || k->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(k->pqdsa->signature_len);
}

// Counts the bits of the encoded public key, so MLDSA44 gives 8 * 1312 = 10496.
int pqdsa_bits(const EVP_PKEY *pkey) {
  const PQDSA_KEY *k = payload(pkey);
  if (k == nullptr || k->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(8 * k->pqdsa->public_key_len);
}

// Returns 1 for equal keys, 0 for different ones and -2 when either side lacks a parameter set or
// public key.
int pqdsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const PQDSA_KEY *ka = payload(a), *kb = payload(b);
  if (ka == nullptr || kb == nullptr || ka->pqdsa == nullptr || kb->pqdsa == nullptr ||
      ka->public_key == nullptr || kb->public_key == nullptr) {
    return -2;
  }
  // Comparing pointers is enough because each set is a single static record. It must come before
  // memcmp, since keys of different sets have buffers of different lengths.
  if (ka->pqdsa != kb->pqdsa) return 0;
  return memcmp(ka->public_key, kb->public_key, ka->pqdsa->public_key_len) == 0;
}

void pqdsa_free(EVP_PKEY *pkey) {
  PQDSA_KEY_free(static_cast<PQDSA_KEY *>(pkey->key));
  // Clearing the pointer keeps a second call harmless, as PQDSA_KEY_free returns at once on null.
  pkey->key = nullptr;
}

}  // namespace

// The OID here is the 8-byte prefix shared by the three 9-byte OIDs in pqdsa.cpp. The exact set
// therefore comes from the payload, and the encoders write k->pqdsa->oid rather than this value.
extern "C" const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth = {
    .type = EVP_PKEY_PQDSA,
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    .oid_len = 8,
    .name = "PQ DSA",
    .info = "KLT-LC PQ DSA method",
    .pub_decode = pqdsa_pub_decode,
    .pub_encode = pqdsa_pub_encode,
    .pub_cmp = pqdsa_pub_cmp,
    .priv_decode = pqdsa_priv_decode,
    .priv_encode = pqdsa_priv_encode,
    .get_priv_raw = pqdsa_get_priv_raw,
    .get_pub_raw = pqdsa_get_pub_raw,
    .size = pqdsa_size,
    .bits = pqdsa_bits,
    .free = pqdsa_free,
};

extern "C" const EVP_PKEY_ASN1_METHOD *PQDSA_find_asn1_by_nid(int nid) noexcept {
  return PQDSA_find_dsa_by_nid(nid) != nullptr ? &pqdsa_asn1_meth : nullptr;
}
