// RSA key encodings (RSAPublicKey, RSAPrivateKey) and RSASSA-PSS parameters.

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>

#include "internal.h"

namespace {

// Allocates the integer and reads one non-negative DER INTEGER into it. When parsing fails, the
// new BIGNUM stays in *out, so the caller must release it by freeing the RSA that holds the field.
int parse_integer(CBS *cbs, BIGNUM **out) {
  // BN_new overwrites the slot, so a value already there would leak.
  LC_ASSERT(*out == nullptr);
  *out = BN_new();
  if (*out == nullptr) return 0;
  return BN_parse_asn1_unsigned(cbs, *out);
}

int marshal_integer(CBB *cbb, BIGNUM *bn) {
  // A private key without e or the CRT values holds null in those fields. This check turns an
  // attempt to encode one into an error instead of a null dereference.
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

// Recognises a private key encoding that carries only n and d, with zeros written for the other
// six integers. For example n=3233, d=2753 and zeros elsewhere ends with just n and d set plus the
// flag, while the same key with e=17 is left untouched. All eight fields must be non-null on
// entry.
void detect_stripped_jca_private_key(RSA *key) {
  if (!BN_is_zero(key->d) && !BN_is_zero(key->n) && BN_is_zero(key->e) && BN_is_zero(key->iqmp) &&
      BN_is_zero(key->p) && BN_is_zero(key->q) && BN_is_zero(key->dmp1) && BN_is_zero(key->dmq1)) {
    BN_free(key->e);
    BN_free(key->p);
    BN_free(key->q);
    BN_free(key->dmp1);
    BN_free(key->dmq1);
    BN_free(key->iqmp);
    // Null means missing here, whereas a zero would look like a real value to later checks.
    key->e = key->p = key->q = key->dmp1 = key->dmq1 = key->iqmp = nullptr;
    key->flags |= RSA_FLAG_NO_PUBLIC_EXPONENT;
  }
}

// ---- PSS parameters ------------------------------------------------------------------------------

struct HashFunc {
  int nid;
  // Holds the content bytes of the identifier without tag or length. Shorter ones are zero-padded,
  // so compare just the first oid_len bytes.
  uint8_t oid[9];
  uint8_t oid_len;
};
// The same five digests are listed in pss_parse_nid and hash_algor_to_EVP_MD. A digest added here
// alone would parse but fail when the parameters are read back.
const HashFunc kPssHashFunctions[] = {
    {NID_sha1, {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5},
    {NID_sha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {NID_sha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {NID_sha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {NID_sha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};
const uint8_t kMgf1Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};

RSA_PSS_ALGORITHM *new_algorithm(int nid) {
  RSA_PSS_ALGORITHM *a = static_cast<RSA_PSS_ALGORITHM *>(OPENSSL_zalloc(sizeof(RSA_PSS_ALGORITHM)));
  if (a != nullptr) a->nid = nid;
  return a;
}

RSA_PSS_INTEGER *new_integer(int64_t value) {
  RSA_PSS_INTEGER *i = static_cast<RSA_PSS_INTEGER *>(OPENSSL_zalloc(sizeof(RSA_PSS_INTEGER)));
  if (i != nullptr) i->value = value;
  return i;
}

void free_mgf(RSA_PSS_MGF *mgf) {
  // Either member may still be null when parsing stopped halfway, and the struct goes last because
  // its pointers are read first.
  if (mgf == nullptr) return;
  OPENSSL_free(mgf->mgf);
  OPENSSL_free(mgf->hash);
  OPENSSL_free(mgf);
}

// Accepts omitted parameters or one empty NULL with nothing behind it. The bytes 05 00 pass, while
// 05 00 00 fails on the leftover byte. The call consumes what it reads from params.
int is_absent_or_null(CBS *params) {
  if (CBS_len(params) == 0) return 1;
  CBS null;
  return CBS_get_asn1(params, &null, CBS_ASN1_NULL) && CBS_len(&null) == 0 && CBS_len(params) == 0;
}

// Reads an AlgorithmIdentifier of a supported hash. 0 with (4, 128) for an unknown one.
int parse_hash_algorithm(CBS *cbs, RSA_PSS_ALGORITHM **out) {
  CBS alg, oid;
  // Takes one SEQUENCE from cbs and leaves anything after it in place, which is why the callers
  // check for leftover bytes themselves.
  if (!CBS_get_asn1(cbs, &alg, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&alg, &oid, CBS_ASN1_OBJECT) ||
      !is_absent_or_null(&alg)) {
    return 0;
  }
  for (const HashFunc &f : kPssHashFunctions) {
    // The length is compared first, so memcmp cannot read past the end of a short identifier.
    if (CBS_len(&oid) == f.oid_len && memcmp(CBS_data(&oid), f.oid, f.oid_len) == 0) {
      *out = new_algorithm(f.nid);
      return *out != nullptr;
    }
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
  return 0;
}

// SHA-1 is the PSS default and is represented by null, so success can come with a null *out.
// Callers must test the return value, not the pointer.
int pss_parse_nid(int nid, RSA_PSS_ALGORITHM **out) {
  if (nid == NID_sha1) {
    *out = nullptr;
    return 1;
  }
  if (nid == NID_sha224 || nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512) {
    *out = new_algorithm(nid);
    if (*out != nullptr) return 1;
  }
  OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
  return 0;
}

int hash_algor_to_EVP_MD(const RSA_PSS_ALGORITHM *alg, const EVP_MD **out) {
  // Null stands for the default. An explicitly encoded SHA-1 arrives as a non-null entry and gives
  // the same digest.
  const int nid = alg == nullptr ? NID_sha1 : alg->nid;
  switch (nid) {
    case NID_sha1:
      *out = EVP_sha1();
      return 1;
    case NID_sha224:
      *out = EVP_sha224();
      return 1;
    case NID_sha256:
      *out = EVP_sha256();
      return 1;
    case NID_sha384:
      *out = EVP_sha384();
      return 1;
    case NID_sha512:
      *out = EVP_sha512();
      return 1;
    default:
      return 0;
  }
}

}  // namespace

extern "C" {

// Consumes one SEQUENCE holding exactly n and e. Bytes after the SEQUENCE stay in cbs, so a caller
// with a complete buffer has to check for them.
RSA *RSA_parse_public_key(CBS *cbs) noexcept {
  RSA *ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->n) ||
      !parse_integer(&child, &ret->e) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return nullptr;
  }
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len) noexcept {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA *ret = RSA_parse_public_key(&cbs);
  // Trailing input makes the whole call fail even though a key was parsed. RSA_free accepts null,
  // so both cases share this path.
  if (ret == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

int RSA_marshal_public_key(CBB *cbb, const RSA *rsa) noexcept {
  CBB child;
  // CBB_flush writes the child's length into the parent. It must succeed before child goes out of
  // scope, because cbb refers to it until then.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, rsa->n) ||
      !marshal_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) noexcept {
  CBB cbb;
  // Zeroing first keeps CBB_cleanup valid even when CBB_init itself fails.
  CBB_zero(&cbb);
  // CBB_finish hands the buffer to the caller, who releases it with OPENSSL_free.
  if (!CBB_init(&cbb, 0) || !RSA_marshal_public_key(&cbb, rsa) || !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

RSA *RSA_parse_private_key(CBS *cbs) noexcept {
  RSA *ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Version 0 is the two-prime form. Multi-prime keys use another version and carry extra fields
  // that are not read here.
  if (version != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_VERSION);
    goto err;
  }
  // The order is fixed by the encoding. If one read fails, the integers read so far already belong
  // to ret and are released with it.
  if (!parse_integer(&child, &ret->n) || !parse_integer(&child, &ret->e) || !parse_integer(&child, &ret->d) ||
      !parse_integer(&child, &ret->p) || !parse_integer(&child, &ret->q) ||
      !parse_integer(&child, &ret->dmp1) || !parse_integer(&child, &ret->dmq1) ||
      !parse_integer(&child, &ret->iqmp)) {
    goto err;
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    goto err;
  }
  // Must run after all eight integers exist and before RSA_check_key, which should see the missing
  // values as null rather than zero.
  detect_stripped_jca_private_key(ret);
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_RSA_PARAMETERS);
    goto err;
  }
  return ret;
err:
  RSA_free(ret);
  return nullptr;
}

RSA *RSA_private_key_from_bytes(const uint8_t *in, size_t in_len) noexcept {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA *ret = RSA_parse_private_key(&cbs);
  if (ret == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_ENCODING);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

int RSA_marshal_private_key(CBB *cbb, const RSA *rsa) noexcept {
  CBB child;
  // Writes version 0 and then the eight integers in the order RSA_parse_private_key reads them. A
  // key reduced to n and d fails here at e.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !marshal_integer(&child, rsa->n) || !marshal_integer(&child, rsa->e) ||
      !marshal_integer(&child, rsa->d) || !marshal_integer(&child, rsa->p) ||
      !marshal_integer(&child, rsa->q) || !marshal_integer(&child, rsa->dmp1) ||
      !marshal_integer(&child, rsa->dmq1) || !marshal_integer(&child, rsa->iqmp) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int RSA_private_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa) noexcept {
  CBB cbb;
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !RSA_marshal_private_key(&cbb, rsa) || !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

// Copes with partly filled parameters, which RSASSA_PSS_PARAMS_create relies on when it fails
// midway.
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params) noexcept {
  if (params == nullptr) return;
  OPENSSL_free(params->hash);
  free_mgf(params->mask_gen);
  OPENSSL_free(params->salt_length);
  OPENSSL_free(params->trailer);
  OPENSSL_free(params);
}

int RSASSA_PSS_parse_params(CBS *params, RSASSA_PSS_PARAMS **pss_params) noexcept {
  // Empty input is success and leaves *pss_params untouched, so the caller must initialise it
  // beforehand.
  if (CBS_len(params) == 0) return 1;
  CBS seq;
  if (!CBS_get_asn1(params, &seq, CBS_ASN1_SEQUENCE) || CBS_len(params) != 0) return 0;
  // These start as null so that the err path can free them at whatever point parsing stops. They
  // are declared before the first goto because C++ forbids jumping over an initialisation.
  RSA_PSS_ALGORITHM *hash = nullptr;
  RSA_PSS_MGF *mask_gen = nullptr;
  RSA_PSS_INTEGER *salt_length = nullptr;
  RSA_PSS_INTEGER *trailer = nullptr;
  int present;
  CBS field;
  RSASSA_PSS_PARAMS *ret = nullptr;

  // An absent field leaves seq where it is and clears present. The four tags are tried in
  // ascending order, so a field that comes too late, such as tag 0 after tag 2, is never consumed
  // and fails the final length check.
  if (!CBS_get_optional_asn1(&seq, &field, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
    goto err;
  }
  if (present && (!parse_hash_algorithm(&field, &hash) || CBS_len(&field) != 0)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
    goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
    goto err;
  }
  if (present) {
    CBS alg, oid;
    if (!CBS_get_asn1(&field, &alg, CBS_ASN1_SEQUENCE) || CBS_len(&field) != 0 ||
        !CBS_get_asn1(&alg, &oid, CBS_ASN1_OBJECT)) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
      goto err;
    }
    if (!CBS_mem_equal(&oid, kMgf1Oid, sizeof(kMgf1Oid))) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNSUPPORTED_ALGORITHM);
      OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
      goto err;
    }
    mask_gen = static_cast<RSA_PSS_MGF *>(OPENSSL_zalloc(sizeof(RSA_PSS_MGF)));
    // The struct is stored in mask_gen before its members are filled, so free_mgf can clean up a
    // partial one.
    if (mask_gen == nullptr || (mask_gen->mgf = new_algorithm(NID_mgf1)) == nullptr) goto err;
    if (!parse_hash_algorithm(&alg, &mask_gen->hash) || CBS_len(&alg) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
      goto err;
    }
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 2)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
    goto err;
  }
  if (present) {
    int64_t v;
    if (!CBS_get_asn1_int64(&field, &v) || CBS_len(&field) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
      goto err;
    }
    // Salt lengths travel as an int later on: anything that does not fit one is refused here.
    if (v < 0 || v > INT32_MAX) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LENGTH);
      goto err;
    }
    if ((salt_length = new_integer(v)) == nullptr) goto err;
  }
  if (!CBS_get_optional_asn1(&seq, &field, &present, CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 3)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
    goto err;
  }
  if (present) {
    int64_t v;
    if (!CBS_get_asn1_int64(&field, &v) || CBS_len(&field) != 0) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_DECODE_ERROR);
      goto err;
    }
    if (v != 1) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
      goto err;
    }
    if ((trailer = new_integer(v)) == nullptr) goto err;
  }
  // Catches unknown, repeated or misordered fields.
  if (CBS_len(&seq) != 0) goto err;
  ret = static_cast<RSASSA_PSS_PARAMS *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
  if (ret == nullptr) goto err;
  // Ownership moves to ret. Nothing can fail from here on, so the err path never frees these
  // objects a second time.
  ret->hash = hash;
  ret->mask_gen = mask_gen;
  ret->salt_length = salt_length;
  ret->trailer = trailer;
  *pss_params = ret;
  return 1;
err:
  OPENSSL_free(hash);
  free_mgf(mask_gen);
  OPENSSL_free(salt_length);
  OPENSSL_free(trailer);
  return 0;
}

int RSASSA_PSS_PARAMS_create(const EVP_MD *sigmd, const EVP_MD *mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS **out_params) noexcept {
  // With everything left at its default there is nothing to record: the call succeeds and
  // *out_params keeps its earlier value.
  if (sigmd == nullptr && mgf1md == nullptr && saltlen == RSA_PSS_SALTLEN_AUTO) return 1;
  RSASSA_PSS_PARAMS *ret = static_cast<RSASSA_PSS_PARAMS *>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
  if (ret == nullptr) return 0;
  if (sigmd != nullptr && !pss_parse_nid(EVP_MD_type(sigmd), &ret->hash)) goto err;
  if (mgf1md != nullptr && EVP_MD_type(mgf1md) != NID_sha1) {
    ret->mask_gen = static_cast<RSA_PSS_MGF *>(OPENSSL_zalloc(sizeof(RSA_PSS_MGF)));
    if (ret->mask_gen == nullptr || !pss_parse_nid(EVP_MD_type(mgf1md), &ret->mask_gen->hash)) goto err;
  }
  // Negative lengths are special values with no encoding. They are accepted solely in the
  // all-default case above.
  if (saltlen < 0) goto err;
  // The default of 20 is stored as null, and RSASSA_PSS_PARAMS_get turns it back into 20. A length
  // of 32 gets its own integer.
  if (saltlen != 20 && (ret->salt_length = new_integer(saltlen)) == nullptr) goto err;
  *out_params = ret;
  return 1;
err:
  RSASSA_PSS_PARAMS_free(ret);
  return 0;
}

int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *pss, const EVP_MD **md, const EVP_MD **mgf1md,
                          int *saltlen) noexcept {
  if (pss == nullptr || md == nullptr || mgf1md == nullptr || saltlen == nullptr) return 0;
  // Outputs are written as each part is resolved, so after a failure they may be partly set and
  // must not be used.
  if (!hash_algor_to_EVP_MD(pss->hash, md) ||
      !hash_algor_to_EVP_MD(pss->mask_gen != nullptr ? pss->mask_gen->hash : nullptr, mgf1md)) {
    return 0;
  }
  if (pss->salt_length == nullptr) {
    *saltlen = 20;
  } else {
    // A length beyond an int would change sign on the way out: refused like a negative one.
    if (pss->salt_length->value < 0 || pss->salt_length->value > INT32_MAX) {
      OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_SALT_LENGTH);
      return 0;
    }
    *saltlen = int(pss->salt_length->value);
  }
  if (pss->trailer != nullptr && pss->trailer->value != 1) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_PSS_TRAILER);
    return 0;
  }
  return 1;
}

}  // extern "C"
