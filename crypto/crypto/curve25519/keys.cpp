// X25519 and Ed25519 key records: raw keys and the RFC 8410 documents. A key pair's public half is
// always derived from its private half, never taken on trust: an Ed25519 signature made with a
// mismatched public half would give away the secret scalar.

#include <string.h>

#include "internal.h"

namespace {

// Turns raw bytes and DER documents into X25519 and Ed25519 key records and writes the records
// back out. The parse functions split a document, pick the key type from its object identifier and
// hand the pieces to that type's decode function, which ends in the same set function that raw
// keys use, so the length checks and the derivation of the public half sit in one place. Encoding
// goes through two builders shared by both types, which are told the identifier bytes. The set
// functions fill a local record and copy it to the caller's as the last step, so a failure leaves
// that one unchanged.
const uint8_t kX25519Oid[] = {0x2b, 0x65, 0x6e};
const uint8_t kEd25519Oid[] = {0x2b, 0x65, 0x70};
constexpr int kTypeX25519 = 948, kTypeEd25519 = 949;
constexpr int kReasonUnsupportedAlgorithm = 128;

// Returns 0 so that a caller can record the error and fail in one return statement.
int decode_error() {
  OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_DECODE_ERROR);
  return 0;
}

// The private-key contents must be exactly one OCTET STRING; the publicKey field, when present,
// starts with a zero count byte.
int split_private(const CBS *params, const CBS *key, const CBS *pubkey, CBS *inner, CBS *pub, bool *has_pub) {
  // The parameters must be empty: even an explicit NULL (05 00) has length 2 and is refused.
  if (CBS_len(params) != 0) return decode_error();
  // Reading advances a CBS, so a copy is consumed and the caller's key contents stay as they were.
  // Bytes left after the inner string are an error.
  CBS k = *key;
  if (!CBS_get_asn1(&k, inner, CBS_ASN1_OCTETSTRING) || CBS_len(&k) != 0) return decode_error();
  *has_pub = pubkey != nullptr;
  if (pubkey != nullptr) {
    *pub = *pubkey;
    uint8_t unused_bits;
    // Taking the count byte off leaves pub at the key bytes themselves; their length is checked
    // later, by the set function.
    if (!CBS_get_u8(pub, &unused_bits) || unused_bits != 0) return decode_error();
  }
  return 1;
}

// Shared by the four raw getters. On entry *out_len is the capacity of out, on success it is 32; a
// null out asks for the length alone, and a buffer that is too small leaves *out_len unchanged.
int get_raw(const uint8_t src[32], uint8_t *out, size_t *out_len) {
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  if (*out_len < 32) {
    OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_BUFFER_TOO_SMALL);
    return 0;
  }
  memcpy(out, src, 32);
  *out_len = 32;
  return 1;
}

int encode_error() {
  OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_ENCODE_ERROR);
  return 0;
}

// Appends 30 05 06 03 and the three identifier bytes, 7 bytes in total, with no parameters. The
// flush has to happen here because alg and obj are locals: seq must not be left with an open child
// once they go out of scope.
int algorithm_identifier(CBB *seq, const uint8_t oid[3]) {
  CBB alg, obj;
  return CBB_add_asn1(seq, &alg, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&alg, &obj, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&obj, oid, 3) && CBB_flush(seq);
}

// The sizes add up to 44: 2 bytes of outer header, 7 of algorithm identifier, 2 of BIT STRING
// header, 1 zero byte for the unused bits and 32 of key.
int pub_encode(CBB *out, const uint8_t oid[3], const uint8_t pub[32]) {
  CBB spki, bits;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !algorithm_identifier(&spki, oid) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, pub, 32) || !CBB_flush(out)) {
    return encode_error();
  }
  return 1;
}

int priv_encode(CBB *out, const uint8_t oid[3], bool has_private, const uint8_t priv[32],
                const uint8_t *pub_v2) {
  // Tested before anything is written, because a public-only record holds zeros where the private
  // half would be and those must not be exported as a key.
  if (!has_private) {
    OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  // Every child builder lives until the final flush completes them.
  CBB pkcs8, outer, inner, pub;
  // A non-null pub_v2 selects version number 1, null selects 0. The key sits in an OCTET STRING
  // inside another one, so version 0 takes 2 + 3 + 7 + 2 + 2 + 32 = 48 bytes.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, pub_v2 != nullptr ? 1 : 0) || !algorithm_identifier(&pkcs8, oid) ||
      !CBB_add_asn1(&pkcs8, &outer, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&outer, &inner, CBS_ASN1_OCTETSTRING) || !CBB_add_bytes(&inner, priv, 32) ||
      !CBB_flush(&pkcs8)) {
    return encode_error();
  }
  if (pub_v2 != nullptr) {
    // Adds 2 + 1 + 32 = 35 bytes, which makes 83. The flush above has closed both octet strings,
    // so this field follows them instead of landing inside.
    if (!CBB_add_asn1(&pkcs8, &pub, CBS_ASN1_CONTEXT_SPECIFIC | 1) || !CBB_add_u8(&pub, 0) ||
        !CBB_add_bytes(&pub, pub_v2, 32)) {
      return encode_error();
    }
  }
  if (!CBB_flush(out)) return encode_error();
  return 1;
}

// Finds the key type of an AlgorithmIdentifier and returns the parameters after the identifier.
int key_type(CBS *alg, CBS *params, int *out_type) {
  CBS oid;
  if (!CBS_get_asn1(alg, &oid, CBS_ASN1_OBJECT)) return decode_error();
  *params = *alg;
  // What is left of alg after the identifier becomes params, and the decoders insist that it is
  // empty. The comparison covers the length too, so a longer identifier with the same first three
  // bytes does not match.
  if (CBS_mem_equal(&oid, kX25519Oid, 3)) {
    *out_type = kTypeX25519;
  } else if (CBS_mem_equal(&oid, kEd25519Oid, 3)) {
    *out_type = kTypeEd25519;
  } else {
    // A well-formed identifier of another algorithm gets reason 128, which lets a caller tell it
    // from malformed input, reason 102.
    OPENSSL_PUT_ERROR(EVP, kReasonUnsupportedAlgorithm);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int x25519_raw_set_pub(X25519_RAW_KEY *out, const uint8_t *in, size_t len) noexcept {
  if (len != 32) return decode_error();
  X25519_RAW_KEY key;
  memcpy(key.public_key, in, 32);
  // Zeroed so that the record copied out carries no leftover stack bytes in its private half.
  memset(key.private_key, 0, 32);
  key.has_private_key = 0;
  *out = key;
  return 1;
}

int x25519_raw_set_priv(X25519_RAW_KEY *out, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                        size_t pub_len) noexcept {
  // A null pub means that no public half was given and skips the comparison below; a non-null one
  // must be 32 bytes long.
  if (priv_len != 32 || (pub != nullptr && pub_len != 32)) return decode_error();
  X25519_RAW_KEY key;
  memcpy(key.private_key, priv, 32);
  // The private bytes are stored exactly as given, and the public half is computed from them.
  X25519_public_from_private(key.public_key, key.private_key);
  key.has_private_key = 1;
  if (pub != nullptr && pub_len != 0 && memcmp(pub, key.public_key, 32) != 0) {
    // The local record holds a copy of the private key, so it is wiped on this path as well as
    // after the successful copy.
    OPENSSL_cleanse(&key, sizeof(key));
    return decode_error();
  }
  *out = key;
  OPENSSL_cleanse(&key, sizeof(key));
  return 1;
}

int x25519_raw_get_pub(const X25519_RAW_KEY *key, uint8_t *out, size_t *out_len) noexcept {
  return get_raw(key->public_key, out, out_len);
}

int x25519_raw_get_priv(const X25519_RAW_KEY *key, uint8_t *out, size_t *out_len) noexcept {
  // Checked before the length query, so a public-only record fails even when out is null.
  if (!key->has_private_key) {
    OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return get_raw(key->private_key, out, out_len);
}

int ed25519_raw_set_pub(ED25519_RAW_KEY *out, const uint8_t *in, size_t len) noexcept {
  if (len != 32) return decode_error();
  ED25519_RAW_KEY key;
  memset(key.seed, 0, 32);
  memcpy(key.public_key, in, 32);
  key.has_private_key = 0;
  *out = key;
  return 1;
}

int ed25519_raw_set_priv(ED25519_RAW_KEY *out, const uint8_t *seed, size_t seed_len, const uint8_t *pub,
                         size_t pub_len) noexcept {
  if (seed_len != 32 || (pub != nullptr && pub_len != 32)) return decode_error();
  ED25519_RAW_KEY key;
  uint8_t derived[32], signing_key[64];
  // Writes the public key to derived and the 64-byte signing key, seed first, to signing_key. Its
  // first 32 bytes are the seed that the record keeps.
  ED25519_keypair_from_seed(derived, signing_key, seed);
  memcpy(key.seed, signing_key, 32);
  memcpy(key.public_key, derived, 32);
  // The signing key contains the seed, so it is wiped as soon as its parts are copied, ahead of
  // the comparison that may return early.
  OPENSSL_cleanse(signing_key, sizeof(signing_key));
  key.has_private_key = 1;
  if (pub != nullptr && pub_len != 0 && memcmp(pub, derived, 32) != 0) {
    OPENSSL_cleanse(&key, sizeof(key));
    return decode_error();
  }
  *out = key;
  OPENSSL_cleanse(&key, sizeof(key));
  return 1;
}

int ed25519_raw_get_pub(const ED25519_RAW_KEY *key, uint8_t *out, size_t *out_len) noexcept {
  return get_raw(key->public_key, out, out_len);
}

int ed25519_raw_get_priv(const ED25519_RAW_KEY *key, uint8_t *out, size_t *out_len) noexcept {
  if (!key->has_private_key) {
    OPENSSL_PUT_ERROR(EVP, CURVE25519_KEY_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return get_raw(key->seed, out, out_len);
}

int x25519_raw_pub_decode(X25519_RAW_KEY *out, const CBS *params, const CBS *key) noexcept {
  // No parameters, not even an explicit NULL (RFC 8410).
  if (CBS_len(params) != 0) return decode_error();
  return x25519_raw_set_pub(out, CBS_data(key), CBS_len(key));
}

int x25519_raw_priv_decode(X25519_RAW_KEY *out, const CBS *params, const CBS *key,
                           const CBS *pubkey) noexcept {
  CBS inner, pub;
  bool has_pub;
  if (!split_private(params, key, pubkey, &inner, &pub, &has_pub)) return 0;
  // Inner and pub still point into the caller's input; the set function checks their lengths and
  // copies what it keeps. Without a publicKey field it receives null and 0.
  return x25519_raw_set_priv(out, CBS_data(&inner), CBS_len(&inner), has_pub ? CBS_data(&pub) : nullptr,
                             has_pub ? CBS_len(&pub) : 0);
}

int ed25519_raw_pub_decode(ED25519_RAW_KEY *out, const CBS *params, const CBS *key) noexcept {
  if (CBS_len(params) != 0) return decode_error();
  return ed25519_raw_set_pub(out, CBS_data(key), CBS_len(key));
}

int ed25519_raw_priv_decode(ED25519_RAW_KEY *out, const CBS *params, const CBS *key,
                            const CBS *pubkey) noexcept {
  CBS inner, pub;
  bool has_pub;
  if (!split_private(params, key, pubkey, &inner, &pub, &has_pub)) return 0;
  return ed25519_raw_set_priv(out, CBS_data(&inner), CBS_len(&inner), has_pub ? CBS_data(&pub) : nullptr,
                              has_pub ? CBS_len(&pub) : 0);
}

int x25519_raw_pub_encode(CBB *out, const X25519_RAW_KEY *key) noexcept {
  return pub_encode(out, kX25519Oid, key->public_key);
}
int x25519_raw_priv_encode(CBB *out, const X25519_RAW_KEY *key) noexcept {
  return priv_encode(out, kX25519Oid, key->has_private_key != 0, key->private_key, nullptr);
}
int x25519_raw_priv_encode_v2(CBB *out, const X25519_RAW_KEY *key) noexcept {
  // Passing the public half is what selects the version 2 layout in priv_encode.
  return priv_encode(out, kX25519Oid, key->has_private_key != 0, key->private_key, key->public_key);
}
int ed25519_raw_pub_encode(CBB *out, const ED25519_RAW_KEY *key) noexcept {
  return pub_encode(out, kEd25519Oid, key->public_key);
}
int ed25519_raw_priv_encode(CBB *out, const ED25519_RAW_KEY *key) noexcept {
  return priv_encode(out, kEd25519Oid, key->has_private_key != 0, key->seed, nullptr);
}
int ed25519_raw_priv_encode_v2(CBB *out, const ED25519_RAW_KEY *key) noexcept {
  return priv_encode(out, kEd25519Oid, key->has_private_key != 0, key->seed, key->public_key);
}

int curve25519_parse_public_key(const uint8_t *der, size_t der_len, int *out_type, X25519_RAW_KEY *x,
                                ED25519_RAW_KEY *ed) noexcept {
  CBS in, spki, alg, params, bits;
  CBS_init(&in, der, der_len);
  // Both the input and the outer sequence must be used up exactly, so trailing bytes after the
  // document or after the BIT STRING are an error.
  if (!CBS_get_asn1(&in, &spki, CBS_ASN1_SEQUENCE) || CBS_len(&in) != 0 ||
      !CBS_get_asn1(&spki, &alg, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&spki, &bits, CBS_ASN1_BITSTRING) ||
      CBS_len(&spki) != 0) {
    return decode_error();
  }
  int type;
  if (!key_type(&alg, &params, &type)) return 0;
  uint8_t unused_bits;
  if (!CBS_get_u8(&bits, &unused_bits) || unused_bits != 0) return decode_error();
  // Only the record of the type found is written; the other pointer is not touched.
  const int ok = type == kTypeX25519 ? x25519_raw_pub_decode(x, &params, &bits)
                                     : ed25519_raw_pub_decode(ed, &params, &bits);
  // The type is reported only once the record is filled, so *out_type keeps its old value on
  // failure.
  if (ok) *out_type = type;
  return ok;
}

int curve25519_parse_private_key(const uint8_t *der, size_t der_len, int *out_type, X25519_RAW_KEY *x,
                                 ED25519_RAW_KEY *ed) noexcept {
  CBS in, pkcs8, alg, params, key, pubkey;
  uint64_t version;
  CBS_init(&in, der, der_len);
  // The encoded number is one below the document version: 0 for version 1, 1 for version 2.
  // Anything higher is refused.
  if (!CBS_get_asn1(&in, &pkcs8, CBS_ASN1_SEQUENCE) || CBS_len(&in) != 0 ||
      !CBS_get_asn1_uint64(&pkcs8, &version) || version > 1 ||
      !CBS_get_asn1(&pkcs8, &alg, CBS_ASN1_SEQUENCE)) {
    return decode_error();
  }
  int type;
  if (!key_type(&alg, &params, &type)) return 0;
  // These contents are still wrapped: split_private opens the inner OCTET STRING that holds the 32
  // key bytes.
  if (!CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) return decode_error();
  // Optional attributes [0], skipped; optional publicKey [1], only in version 2 documents.
  int present;
  CBS attributes;
  if (!CBS_get_optional_asn1(&pkcs8, &attributes, &present,
                             CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0)) {
    return decode_error();
  }
  int has_pub;
  // Nothing may follow the publicKey field. A field in a document numbered 0 is an error, while a
  // document numbered 1 may leave it out.
  if (!CBS_get_optional_asn1(&pkcs8, &pubkey, &has_pub, CBS_ASN1_CONTEXT_SPECIFIC | 1) ||
      CBS_len(&pkcs8) != 0 || (has_pub && version != 1)) {
    return decode_error();
  }
  const CBS *pub = has_pub ? &pubkey : nullptr;
  const int ok = type == kTypeX25519 ? x25519_raw_priv_decode(x, &params, &key, pub)
                                     : ed25519_raw_priv_decode(ed, &params, &key, pub);
  if (ok) *out_type = type;
  return ok;
}

}  // extern "C"
