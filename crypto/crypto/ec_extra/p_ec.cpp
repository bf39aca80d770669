// EC keys in the key layer: SubjectPublicKeyInfo and PKCS #8 forms, and the context operations
// (key generation on a chosen curve, ECDSA over a digest, ECDH derivation).

#include <klt_lc/digest.h>
#include <klt_lc/ecdh.h>
#include <klt_lc/ecdsa.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/obj.h>

#include <cstring>

#include "../evp/internal.h"
#include "../fipsmodule/ec/ec_internal.h"

namespace {

// Plugs EC keys into the generic key layer through two tables of functions. ec_asn1_meth serves
// the key itself: reading and writing its public and private forms, comparing, sizing and freeing.
// The method returned by EVP_PKEY_ec_pkey_meth serves operations on a context, whose settings are
// allocated at init, changed by the control calls and read by key and parameter generation. A
// curve therefore has to be chosen before generating, unless key generation can take it from a key
// already in the context. Signing, verifying and derivation use the context's key directly.
constexpr int kReasonEncodeError = 105;
constexpr int kReasonInvalidCurve = 109;
constexpr int kReasonKeysNotSet = 117;
constexpr int kReasonNoParametersSet = 124;
// Control number under which pkey_ec_ctrl hands back the stored digest.
constexpr int kCtrlGetMd = 2;

// The same bytes stand in the oid field of ec_asn1_meth below; the two must stay equal, or keys
// would be written under another identifier than the table declares.
constexpr uint8_t kEcOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

// Per-context settings, zero-filled at init, so null means not chosen yet. Both pointers are
// borrowed: copying a context shares them and cleanup frees just this struct.
struct EcSettings {
  const EVP_MD *md;
  const EC_GROUP *gen_group;
};

EC_KEY *key_ec(const EVP_PKEY *key) { return static_cast<EC_KEY *>(key->key); }
EcSettings *settings(EVP_PKEY_CTX *ctx) { return static_cast<EcSettings *>(ctx->data); }

// Writes the AlgorithmIdentifier, the EC identifier followed by the curve name, that opens both
// the public and the private encoding. The flush completes it before the caller appends the next
// element.
int add_ec_algorithm(CBB *cbb, const EC_GROUP *group) {
  CBB algorithm, oid;
  return CBB_add_asn1(cbb, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) && CBB_add_bytes(&oid, kEcOid, sizeof(kEcOid)) &&
         EC_KEY_marshal_curve_name(&algorithm, group) && CBB_flush(cbb);
}

// The curve parameters of an AlgorithmIdentifier: they must fill params exactly.
const EC_GROUP *parse_whole_parameters(CBS *params) {
  int type;
  const EC_GROUP *group = EC_KEY_parse_parameters_and_type(params, &type);
  if (group == nullptr || type == 0 || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  return group;
}

// Builds a public key from the curve parameters and the encoded point. On success out takes over
// the key; on failure it is freed here and out is left as it was.
int eckey_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key_bits) {
  const EC_GROUP *group = parse_whole_parameters(params);
  if (group == nullptr) return 0;
  EC_KEY *key = EC_KEY_new();
  // Point stays null when the key could not be allocated, so the one test of point below covers
  // both allocations.
  EC_POINT *point = key != nullptr ? EC_POINT_new(group) : nullptr;
  int ok = point != nullptr && EC_KEY_set_group(key, group) &&
           EC_POINT_oct2point(group, point, CBS_data(key_bits), CBS_len(key_bits), nullptr);
  // The point at infinity is no public key: a signature check against it can be forged.
  if (ok && klt_lc::ec::is_infinity_mask(group, &point->raw)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    ok = 0;
  }
  // The local point is freed on both paths, so the key has to keep its own copy.
  ok = ok && EC_KEY_set_public_key(key, point);
  EC_POINT_free(point);
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(key);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(out, key);
  return 1;
}

// Writes the SubjectPublicKeyInfo. The point goes out uncompressed whatever conv_form the key
// carries, unlike in EC_KEY_marshal_private_key, which follows conv_form.
int eckey_pub_encode(CBB *out, const EVP_PKEY *key) {
  const EC_KEY *ec = key_ec(key);
  CBB spki, key_bitstring;
  // The zero byte is the BIT STRING's count of unused bits.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_ec_algorithm(&spki, ec->group) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) || !CBB_add_u8(&key_bitstring, 0) ||
      !EC_POINT_point2cbb(&key_bitstring, ec->group, ec->pub_key, POINT_CONVERSION_UNCOMPRESSED, nullptr) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

int eckey_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_KEY *ka = key_ec(a), *kb = key_ec(b);
  const int r = EC_POINT_cmp(kb->group, ka->pub_key, kb->pub_key, nullptr);
  // EC_POINT_cmp answers 0 for equal and 1 for different, while this table wants 1 for equal and 0
  // for different. Anything else is a failed comparison and becomes -2.
  return r == 0 ? 1 : r == 1 ? 0 : -2;
}

int eckey_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *priv, CBS *pub) {
  // A public key supplied beside the private one is refused; the public key may come only from
  // inside the ECPrivateKey.
  if (pub != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  const EC_GROUP *group = parse_whole_parameters(params);
  if (group == nullptr) return 0;
  // The curve from the AlgorithmIdentifier is passed down, so the inner key may omit its
  // parameters, and if it has them they must name the same curve.
  EC_KEY *key = EC_KEY_parse_private_key(priv, group);
  // The parser leaves trailing bytes unread, so they are caught here; in that case key is not null
  // and must be freed.
  if (key == nullptr || CBS_len(priv) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(key);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(out, key);
  return 1;
}

// Writes the PKCS #8 form with version 0. The curve already stands in the AlgorithmIdentifier, so
// the inner key leaves it out; the key's own flags still decide whether the public key is
// included.
int eckey_priv_encode(CBB *out, const EVP_PKEY *key) {
  const EC_KEY *ec = key_ec(key);
  CBB pkcs8, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_ec_algorithm(&pkcs8, ec->group) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !EC_KEY_marshal_private_key(&private_key, ec, ec->enc_flag | EC_PKEY_NO_PARAMETERS) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

int eckey_opaque(const EVP_PKEY *key) { return EC_KEY_is_opaque(key_ec(key)); }
// The largest length a DER signature by this key can have, not the size of the key.
int int_ec_size(const EVP_PKEY *key) { return static_cast<int>(ECDSA_size(key_ec(key))); }
// Gives the bit length of the group's order, for example 256 on P-256; a key without a group
// counts as 0 bits.
int ec_bits(const EVP_PKEY *key) {
  const EC_KEY *ec = key_ec(key);
  if (ec == nullptr || ec->group == nullptr) {
    ERR_clear_error();
    return 0;
  }
  return EC_GROUP_order_bits(ec->group);
}
int ec_missing_parameters(const EVP_PKEY *key) {
  return key_ec(key) == nullptr || key_ec(key)->group == nullptr;
}
// Gives to the curve of from, creating an empty EC key first if to has none.
int ec_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  const EC_KEY *src = key_ec(from);
  if (src == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (src->group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (to->key == nullptr) {
    EC_KEY *fresh = EC_KEY_new();
    if (fresh == nullptr) return 0;
    // Attached before the group is set, so that to owns the new key even if that step fails.
    to->key = fresh;
  }
  return EC_KEY_set_group(key_ec(to), src->group);
}
// Returns 1 for the same curve, 0 for different curves and -2 when either side has no curve to
// compare.
int ec_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_KEY *ka = key_ec(a), *kb = key_ec(b);
  if (ka == nullptr || kb == nullptr || ka->group == nullptr || kb->group == nullptr) return -2;
  return EC_GROUP_cmp(ka->group, kb->group, nullptr) == 0;
}
void int_ec_free(EVP_PKEY *key) {
  EC_KEY_free(key_ec(key));
  // Clearing the pointer keeps a later free of the same key object from releasing the EC key
  // twice.
  key->key = nullptr;
}

// ---- context operations -------------------------------------------------------------------------

int pkey_ec_init(EVP_PKEY_CTX *ctx) {
  auto *s = static_cast<EcSettings *>(OPENSSL_zalloc(sizeof(EcSettings)));
  if (s == nullptr) return 0;
  ctx->data = s;
  return 1;
}

int pkey_ec_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  // The destination needs its own settings block, since each context frees its own at cleanup; the
  // assignment then copies the pointers inside it.
  if (!pkey_ec_init(dst)) return 0;
  *settings(dst) = *settings(src);
  return 1;
}

void pkey_ec_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// Generates a key pair on the curve set by a control call, or failing that on the curve of the
// context's key. An explicit choice wins over the key.
int pkey_ec_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_GROUP *group = settings(ctx)->gen_group;
  if (group == nullptr) {
    if (ctx->key == nullptr || key_ec(ctx->key) == nullptr || key_ec(ctx->key)->group == nullptr) {
      OPENSSL_PUT_ERROR(EVP, kReasonNoParametersSet);
      return 0;
    }
    group = key_ec(ctx->key)->group;
  }
  EC_KEY *key = EC_KEY_new_method(nullptr);
  if (key == nullptr || !EC_KEY_set_group(key, group) || !EC_KEY_generate_key(key)) {
    EC_KEY_free(key);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(pkey, key);
  return 1;
}

// Produces a key that holds a curve but no scalar or point. There is no fallback to the context's
// key here: a curve must have been set.
int pkey_ec_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  const EC_GROUP *group = settings(ctx)->gen_group;
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, kReasonNoParametersSet);
    return 0;
  }
  EC_KEY *key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, group)) {
    EC_KEY_free(key);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(pkey, key);
  return 1;
}

// Signs a digest. With a null sig it reports the largest possible length; otherwise *sig_len is
// the room on entry and the actual length on return. On P-256 the largest is 72 bytes: two
// INTEGERs of up to 33 bytes with 2 header bytes each, plus 2 for the SEQUENCE.
int pkey_ec_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  const EC_KEY *ec = key_ec(ctx->key);
  const size_t max = ECDSA_size(ec);
  if (sig == nullptr) {
    *sig_len = max;
    return 1;
  }
  // The room must cover the largest signature, even if this one would come out shorter, because
  // the DER length is not known before signing.
  if (*sig_len < max) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // ECDSA_sign reports the length through an unsigned, not a size_t, so it needs a variable of its
  // own.
  unsigned len;
  if (!ECDSA_sign(0, tbs, tbs_len, sig, &len, ec)) return 0;
  *sig_len = len;
  return 1;
}

int pkey_ec_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                   size_t tbs_len) {
  return ECDSA_verify(0, tbs, tbs_len, sig, sig_len, key_ec(ctx->key));
}

// Computes the ECDH shared secret of the context's private key and the peer's public point. The
// secret has the size of a field element, 32 bytes on P-256 and 66 on P-521.
int pkey_ec_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *key_len) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr || key_ec(ctx->peer_key) == nullptr ||
      key_ec(ctx->peer_key)->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, kReasonKeysNotSet);
    return 0;
  }
  const EC_KEY *ec = key_ec(ctx->key);
  if (key == nullptr) {
    *key_len = klt_lc::ec::field_bytes(ec->group);
    return 1;
  }
  // Sized for the largest supported field. The secret is built here first, so that the caller's
  // room can be compared with its real length.
  uint8_t secret[EC_MAX_BYTES];
  size_t secret_len = sizeof(secret);
  if (!ECDH_compute_shared_secret(secret, &secret_len, key_ec(ctx->peer_key)->pub_key, ec)) return 0;
  // Kept as callers expect it: a smaller room receives the leading bytes of the secret and succeeds.
  // Callers ask for the length first (null key) and then pass that much room.
  if (*key_len < secret_len) secret_len = *key_len;
  OPENSSL_memcpy(key, secret, secret_len);
  *key_len = secret_len;
  OPENSSL_cleanse(secret, sizeof(secret));
  return 1;
}

int pkey_ec_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  EcSettings *s = settings(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      // A null digest maps to type 0, which matches no case and is refused like an unlisted one.
      switch (md != nullptr ? EVP_MD_type(md) : 0) {
        case NID_sha1:
        case NID_sha224:
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha512_224:
        case NID_sha512_256:
        case NID_sha3_224:
        case NID_sha3_256:
        case NID_sha3_384:
        case NID_sha3_512:
          break;
        default:
          OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
          return 0;
      }
      s->md = md;
      return 1;
    }
    case kCtrlGetMd:
      *static_cast<const EVP_MD **>(p2) = s->md;
      return 1;
    // Nothing to store: pkey_ec_derive reads the peer from ctx->peer_key.
    case EVP_PKEY_CTRL_PEER_KEY:
      return 1;
    case EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID: {
      const EC_GROUP *group = EC_GROUP_new_by_curve_name(p1);
      // An unknown curve leaves the earlier choice in place.
      if (group == nullptr) return 0;
      s->gen_group = group;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Text form of the controls. Returns -2 for an unknown setting, a null value or an unsupported
// encoding, and 0 for an unknown curve name.
int pkey_ec_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == nullptr) return -2;
  if (strcmp(type, "ec_paramgen_curve") == 0) {
    int nid;
    // The P- names are handled by hand, ahead of the object table; other values are tried there as
    // a short name and then as a long one.
    if (strcmp(value, "P-224") == 0) {
      nid = NID_secp224r1;
    } else if (strcmp(value, "P-256") == 0) {
      nid = NID_X9_62_prime256v1;
    } else if (strcmp(value, "P-384") == 0) {
      nid = NID_secp384r1;
    } else if (strcmp(value, "P-521") == 0) {
      nid = NID_secp521r1;
    } else {
      nid = OBJ_sn2nid(value);
      if (nid == 0) nid = OBJ_ln2nid(value);
      if (nid == 0) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidCurve);
        return 0;
      }
    }
    // Goes through the generic control call, so the text form reaches the same case in
    // pkey_ec_ctrl as the numeric one.
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  // Curves are written by name alone here, so named_curve is the one encoding that can be granted.
  if (strcmp(type, "ec_param_enc") == 0) return strcmp(value, "named_curve") == 0 ? 1 : -2;
  return -2;
}

EVP_PKEY_METHOD ec_pkey_meth_storage;
CRYPTO_once_t ec_pkey_meth_once = CRYPTO_ONCE_INIT;

// Runs once, under ec_pkey_meth_once. Members not assigned stay null because the storage is
// static, and callers read meaning into that: digest signing skips a null sign_init and takes a
// non-null sign as leave to hash first.
void EVP_PKEY_ec_pkey_meth_init() {
  EVP_PKEY_METHOD *m = &ec_pkey_meth_storage;
  m->pkey_id = EVP_PKEY_EC;
  m->init = pkey_ec_init;
  m->copy = pkey_ec_copy;
  m->cleanup = pkey_ec_cleanup;
  m->keygen = pkey_ec_keygen;
  m->sign = pkey_ec_sign;
  m->verify = pkey_ec_verify;
  m->derive = pkey_ec_derive;
  m->paramgen = pkey_ec_paramgen;
  m->ctrl = pkey_ec_ctrl;
  m->ctrl_str = pkey_ec_ctrl_str;
}

}  // namespace

extern "C" const EVP_PKEY_ASN1_METHOD ec_asn1_meth = {
    .type = EVP_PKEY_EC,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    .oid_len = 7,
    .name = "EC",
    .info = "elliptic-curve key",
    .pub_decode = eckey_pub_decode,
    .pub_encode = eckey_pub_encode,
    .pub_cmp = eckey_pub_cmp,
    .priv_decode = eckey_priv_decode,
    .priv_encode = eckey_priv_encode,
    .opaque = eckey_opaque,
    .size = int_ec_size,
    .bits = ec_bits,
    .missing_parameters = ec_missing_parameters,
    .copy_parameters = ec_copy_parameters,
    .cmp_parameters = ec_cmp_parameters,
    .free = int_ec_free,
};

extern "C" {

// Fills the table on the first call from any thread; later calls return the same object.
const EVP_PKEY_METHOD *EVP_PKEY_ec_pkey_meth(void) noexcept {
  CRYPTO_once(&ec_pkey_meth_once, EVP_PKEY_ec_pkey_meth_init);
  return &ec_pkey_meth_storage;
}

// The operation type limits this control to contexts set up for key or parameter generation.
int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid) noexcept {
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_EC, EVP_PKEY_OP_TYPE_GEN, EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID, nid,
                           nullptr);
}

// Assigning stores the pointer itself, so the extra reference is what lets the caller keep and
// later free its own. On failure the count is untouched.
int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) noexcept {
  if (EVP_PKEY_assign_EC_KEY(pkey, key)) {
    EC_KEY_up_ref(key);
    return 1;
  }
  return 0;
}

// The reference added here belongs to the caller, who must free it; null is returned when there is
// no EC key.
EC_KEY *EVP_PKEY_get1_EC_KEY(const EVP_PKEY *pkey) noexcept {
  EC_KEY *key = EVP_PKEY_get0_EC_KEY(pkey);
  if (key != nullptr) EC_KEY_up_ref(key);
  return key;
}

}  // extern "C"
