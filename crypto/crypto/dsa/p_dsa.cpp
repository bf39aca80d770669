// DSA as a key type of the key layer: public and private key containers, and the context
// operations (parameter generation, key generation, signing and verification of digests).

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/dsa.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>

#include <cstring>
#include <memory>

#include "../dh/internal.h"
#include "../evp/internal.h"

namespace {

// Connects DSA to the generic key layer through two method tables at the end: one for key
// containers, one for context operations. The container functions turn encoded public and private
// keys into a DSA record held in key->key, and back again. A context carries a DsaSettings record,
// created by init, changed by the control calls and read by parameter generation, signing and
// verification. Key generation takes its parameters from the context's key, so these must exist
// first. The arithmetic itself is left to the DSA functions, and failures mostly surface as 0 with
// an entry on the error queue.
constexpr int kReasonEncodeError = 105;
constexpr int kReasonNoPeerKey = EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE;
constexpr int kReasonInvalidDigestLength = 133;

// The setters are numbered from EVP_PKEY_ALG_CTRL. These values and kCtrlGetMd share one switch in
// pkey_dsa_ctrl, so each must differ from the other commands handled there.
constexpr int kCtrlParamgenBits = EVP_PKEY_ALG_CTRL + 0x17;
constexpr int kCtrlParamgenQBits = EVP_PKEY_ALG_CTRL + 0x18;
constexpr int kCtrlParamgenMd = EVP_PKEY_ALG_CTRL + 0x19;
constexpr int kCtrlGetMd = 2;

// Written into encoded keys by add_dsa_algorithm. The same bytes stand in dsa_asn1_meth, and the
// two have to stay equal for a key written here to be recognised under that entry.
constexpr uint8_t kDsaOid[] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};

// Per-context choices, owned by ctx->data. The digest pointers are borrowed and are not freed with
// the record.
struct DsaSettings {
  int paramgen_bits;
  int paramgen_q_bits;
  // Null means the digest is picked from paramgen_q_bits; when set, it takes precedence and
  // decides the length of q.
  const EVP_MD *paramgen_md;
  // Null means that signing and verification accept a digest of any length.
  const EVP_MD *md;
};

struct CtxFree {
  void operator()(BN_CTX *c) const noexcept { BN_CTX_free(c); }
};

DSA *key_dsa(const EVP_PKEY *key) { return static_cast<DSA *>(key->key); }
DsaSettings *settings(EVP_PKEY_CTX *ctx) { return static_cast<DsaSettings *>(ctx->data); }

// A missing key, record, settings or argument in the context operations.
void put_missing() { OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER); }

// ---- key containers -----------------------------------------------------------------------------

// Reads exactly one non-negative INTEGER filling the whole input.
BIGNUM *parse_whole_integer(CBS *in) {
  BIGNUM *n = BN_new();
  // Leftover bytes count as failure, and BN_free takes null, so one branch serves all three cases.
  if (n == nullptr || !BN_parse_asn1_unsigned(in, n) || CBS_len(in) != 0) {
    BN_free(n);
    return nullptr;
  }
  return n;
}

// Reads exactly one Dss-Parms filling the whole input.
DSA *parse_whole_parameters(CBS *params) {
  DSA *dsa = DSA_parse_parameters(params);
  // DSA_parse_parameters stops at the end of its SEQUENCE, so trailing bytes have to be caught
  // here.
  if (dsa == nullptr || CBS_len(params) != 0) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

int dsa_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key_bits) {
  // A public key may come without parameters. It then holds only y, and signing or verifying with
  // it fails in dsa_check_key until parameters are copied in.
  DSA *dsa = CBS_len(params) == 0 ? DSA_new() : parse_whole_parameters(params);
  BIGNUM *y = dsa != nullptr ? parse_whole_integer(key_bits) : nullptr;
  // y is null if either the parameters or the integer failed to parse, so dsa may be null here
  // too; DSA_free accepts that.
  if (y == nullptr) {
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  dsa->pub_key = y;
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

int add_dsa_algorithm(CBB *cbb, const DSA *dsa, bool always_params) {
  CBB algorithm, oid;
  const bool has_params = dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
  // Private keys cannot do without parameters, because decoding one recomputes the public number
  // from them. Public keys pass false and simply leave the field out when any of p, q or g is
  // missing.
  if (always_params && !has_params) return 0;
  return CBB_add_asn1(cbb, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) && CBB_add_bytes(&oid, kDsaOid, sizeof(kDsaOid)) &&
         (!has_params || DSA_marshal_parameters(&algorithm, dsa)) && CBB_flush(cbb);
}

int dsa_pub_encode(CBB *out, const EVP_PKEY *key) {
  const DSA *dsa = key_dsa(key);
  CBB spki, key_bitstring;
  // The leading zero byte in the BIT STRING is the count of unused bits; the INTEGER holding y
  // follows it as whole bytes.
  if (dsa->pub_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_dsa_algorithm(&spki, dsa, false) || !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0) || !BN_marshal_asn1(&key_bitstring, dsa->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

int dsa_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key_octets, CBS *pub) {
  // An encoding that carries a separate public key is refused, and unlike a public key, a private
  // one must have parameters.
  DSA *dsa = pub == nullptr ? parse_whole_parameters(params) : nullptr;
  BIGNUM *x = dsa != nullptr ? parse_whole_integer(key_octets) : nullptr;
  if (x == nullptr) {
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // From here the record owns x, so DSA_free on the failure path releases it as well.
  dsa->priv_key = x;
  std::unique_ptr<BN_CTX, CtxFree> ctx;
  // The order matters: dsa_check_key proves x lies between 1 and q - 1 and bounds p before the
  // exponentiation runs. The public number is derived as g^x mod p, since the encoding holds only
  // x. With a null Montgomery context, the exponentiation builds a temporary one.
  const bool ok = dsa_check_key(dsa) && (ctx.reset(BN_CTX_new()), ctx) &&
                  (dsa->pub_key = BN_new()) != nullptr &&
                  BN_mod_exp_mont_consttime(dsa->pub_key, dsa->g, x, dsa->p, ctx.get(), nullptr);
  if (!ok) {
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

int dsa_priv_encode(CBB *out, const EVP_PKEY *key) {
  const DSA *dsa = key_dsa(key);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  CBB pkcs8, private_key;
  // Writes version 0, the algorithm with its parameters, and an OCTET STRING wrapping the INTEGER
  // x. The public number is not written, as dsa_priv_decode derives it again.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_dsa_algorithm(&pkcs8, dsa, true) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_marshal_asn1(&private_key, dsa->priv_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

// Compares the public numbers alone, so callers that care about the group must also use
// dsa_cmp_parameters. A key without a public number equals nothing, not even itself.
int dsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const BIGNUM *ya = key_dsa(a)->pub_key, *yb = key_dsa(b)->pub_key;
  return ya != nullptr && yb != nullptr && BN_cmp(ya, yb) == 0;
}

int dsa_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *da = key_dsa(a), *db = key_dsa(b);
  // An absent number never matches, so two keys that both lack parameters compare as different.
  auto same = [](const BIGNUM *x, const BIGNUM *y) {
    return x != nullptr && y != nullptr && BN_cmp(x, y) == 0;
  };
  return same(da->p, db->p) && same(da->q, db->q) && same(da->g, db->g);
}

// An empty key container also counts as missing its parameters, so a null record is tested before
// its fields are read.
int dsa_missing_parameters(const EVP_PKEY *key) {
  const DSA *dsa = key_dsa(key);
  return dsa == nullptr || dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr;
}

int dsa_pkey_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  DSA *fresh = nullptr;
  // An empty target gets a new record, attached only once the copy has succeeded; until then this
  // function owns it and frees it on failure.
  if (to->key == nullptr) {
    fresh = DSA_new();
    if (fresh == nullptr) return 0;
  }
  // All three numbers are duplicated before any is installed: a failure half-way would otherwise
  // leave the target with a p of one group and a q or g of another.
  if (!dsa_copy_parameters(fresh != nullptr ? fresh : key_dsa(to), key_dsa(from))) {
    DSA_free(fresh);
    return 0;
  }
  if (fresh != nullptr) to->key = fresh;
  return 1;
}

int int_dsa_size(const EVP_PKEY *key) { return DSA_size(key_dsa(key)); }
int dsa_bits(const EVP_PKEY *key) {
  const DSA *dsa = key_dsa(key);
  return dsa->p == nullptr ? 0 : static_cast<int>(BN_num_bits(dsa->p));
}
// Clearing the pointer keeps a later use of the container from reaching a released record.
void int_dsa_free(EVP_PKEY *key) {
  DSA_free(key_dsa(key));
  key->key = nullptr;
}

// ---- contexts -----------------------------------------------------------------------------------

int pkey_dsa_init(EVP_PKEY_CTX *ctx) {
  auto *s = static_cast<DsaSettings *>(OPENSSL_zalloc(sizeof(DsaSettings)));
  if (s == nullptr) return 0;
  // Defaults for a context with no control calls: a 2048-bit p and a 256-bit q, the latter leading
  // to SHA-256 in pkey_dsa_paramgen.
  s->paramgen_bits = 2048;
  s->paramgen_q_bits = 256;
  ctx->data = s;
  return 1;
}

int pkey_dsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  // Init gives dst a record of its own, whose defaults are then overwritten, so later changes to
  // one context do not reach the other.
  if (settings(src) == nullptr || !pkey_dsa_init(dst)) return 0;
  *settings(dst) = *settings(src);
  return 1;
}

void pkey_dsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  // A null pointer is what the copy, sign, verify and paramgen functions test for before they use
  // the settings.
  ctx->data = nullptr;
}

int pkey_dsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  if (ctx->key == nullptr) {
    put_missing();
    return 0;
  }
  DSA *dsa = DSA_new();
  if (dsa == nullptr) return 0;
  // After this succeeds, out owns dsa, so later failures must not free it here. The local pointer
  // stays valid for the call below.
  if (!EVP_PKEY_assign_DSA(out, dsa)) {
    DSA_free(dsa);
    return 0;
  }
  // Parameters go in first because DSA_generate_key rejects a record without p, q and g. They land
  // in the same dsa, since out already has a record.
  return EVP_PKEY_copy_parameters(out, ctx->key) && DSA_generate_key(dsa) == 1;
}

int pkey_dsa_paramgen(EVP_PKEY_CTX *ctx, EVP_PKEY *out) {
  const DsaSettings *s = settings(ctx);
  if (s == nullptr) {
    put_missing();
    return 0;
  }
  const EVP_MD *md = s->paramgen_md;
  // An explicit digest overrides the q length. With paramgen_q_bits at 256 and SHA-1 chosen, q
  // still comes out at 160 bits, because generation takes its length from the digest.
  if (md == nullptr) {
    switch (s->paramgen_q_bits) {
      case 256:
        md = EVP_sha256();
        break;
      case 224:
        md = EVP_sha224();
        break;
      case 160:
        md = EVP_sha1();
        break;
      default:
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
        return 0;
    }
  }
  BN_GENCB *cb;
  if (!klt_lc::pkey::new_generate_callback(ctx, &cb)) return 0;
  DSA *dsa = DSA_new();
  // The null seed asks for random ones, and the null outputs drop the counter and h, so the search
  // cannot be replayed from the result.
  const int ok = dsa != nullptr && dsa_internal_paramgen(dsa, static_cast<size_t>(s->paramgen_bits), md,
                                                         nullptr, 0, nullptr, nullptr, cb);
  // The callback object is needed only during generation and is released on both outcomes.
  BN_GENCB_free(cb);
  if (!ok) {
    DSA_free(dsa);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

int pkey_dsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                  size_t digest_len) {
  const DsaSettings *s = settings(ctx);
  if (ctx->key == nullptr || key_dsa(ctx->key) == nullptr || s == nullptr || sig_len == nullptr) {
    put_missing();
    return 0;
  }
  const DSA *dsa = key_dsa(ctx->key);
  const size_t size = static_cast<size_t>(DSA_size(dsa));
  // A null buffer is a size query. It reports the upper bound, 72 bytes for a 256-bit q, and the
  // signature made later may be shorter.
  if (sig == nullptr) {
    *sig_len = size;
    return 1;
  }
  // Capacity is tested against the upper bound, since the real length is known only after signing.
  // A 71-byte buffer is refused for a 256-bit q even if the result would have fitted.
  if (*sig_len < size) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (s->md != nullptr && digest_len != EVP_MD_size(s->md)) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidDigestLength);
    return 0;
  }
  DSA_SIG *dsa_sig = DSA_do_sign(digest, digest_len, dsa);
  if (dsa_sig == nullptr) return 0;
  CBB cbb;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  const int ok =
      CBB_init(&cbb, digest_len) && DSA_SIG_marshal(&cbb, dsa_sig) && CBB_finish(&cbb, &der, &der_len);
  DSA_SIG_free(dsa_sig);
  if (!ok) {
    CBB_cleanup(&cbb);
    return 0;
  }
  // DSA_size bounds every encoding, so the copy fits the capacity checked above.
  memcpy(sig, der, der_len);
  *sig_len = der_len;
  OPENSSL_free(der);
  return 1;
}

int pkey_dsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                    size_t digest_len) {
  const DsaSettings *s = settings(ctx);
  if (ctx->key == nullptr || key_dsa(ctx->key) == nullptr || s == nullptr || digest == nullptr) {
    put_missing();
    return 0;
  }
  if (s->md != nullptr && digest_len != EVP_MD_size(s->md)) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidDigestLength);
    return 0;
  }
  CBS cbs;
  CBS_init(&cbs, sig, sig_len);
  DSA_SIG *dsa_sig = DSA_SIG_parse(&cbs);
  // Bytes after the signature make it invalid. Comparing with 1 turns both a mismatch and the -1
  // of an internal error into 0, so callers see just valid or not.
  const int ok = dsa_sig != nullptr && CBS_len(&cbs) == 0 &&
                 DSA_do_verify(digest, digest_len, dsa_sig, key_dsa(ctx->key)) == 1;
  DSA_SIG_free(dsa_sig);
  return ok;
}

// Digests accepted for signing. Those longer than q, such as SHA-512, are allowed because signing
// and verification use only the leftmost bytes.
bool is_signing_digest(const EVP_MD *md) {
  switch (EVP_MD_type(md)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha3_224:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
      return true;
    default:
      return false;
  }
}

// Limited to digests of 20, 28 and 32 bytes, the lengths dsa_internal_paramgen accepts for q.
bool is_paramgen_digest(const EVP_MD *md) {
  const int type = EVP_MD_type(md);
  return type == NID_sha1 || type == NID_sha224 || type == NID_sha256;
}

// Returns 1 on success, 0 for a bad argument or unknown command, and -2 for a peer key or a size
// out of range. A rejected value leaves the earlier setting in place.
int pkey_dsa_ctrl(EVP_PKEY_CTX *ctx, int cmd, int p1, void *p2) {
  DsaSettings *s = settings(ctx);
  switch (cmd) {
    case EVP_PKEY_CTRL_MD: {
      const auto *md = static_cast<const EVP_MD *>(p2);
      if (md == nullptr) return 0;
      if (!is_signing_digest(md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      s->md = md;
      return 1;
    }
    // The caller receives the stored pointer, which is null if no signing digest was set.
    case kCtrlGetMd:
      if (p2 == nullptr) return 0;
      *static_cast<const EVP_MD **>(p2) = s->md;
      return 1;
    case EVP_PKEY_CTRL_PEER_KEY:
      OPENSSL_PUT_ERROR(EVP, kReasonNoPeerKey);
      return -2;
    case kCtrlParamgenBits:
      if (p1 < 512) return -2;
      s->paramgen_bits = p1;
      return 1;
    case kCtrlParamgenQBits:
      if (p1 != 160 && p1 != 224 && p1 != 256) return -2;
      s->paramgen_q_bits = p1;
      return 1;
    case kCtrlParamgenMd: {
      const auto *md = static_cast<const EVP_MD *>(p2);
      if (md == nullptr) return 0;
      if (!is_paramgen_digest(md)) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
        return 0;
      }
      s->paramgen_md = md;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Translates a text option into the numeric command, so the range and digest checks stay in
// pkey_dsa_ctrl. An unknown option name gives -2, setting it apart from a known name with a bad
// value, which gives 0.
int pkey_dsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  int cmd, n = 0;
  void *p2 = nullptr;
  const bool bits = strcmp(type, "dsa_paramgen_bits") == 0;
  if (bits || strcmp(type, "dsa_paramgen_q_bits") == 0) {
    cmd = bits ? kCtrlParamgenBits : kCtrlParamgenQBits;
    // A missing value or one that does not parse as an integer fails here, before any command is
    // sent.
    if (value == nullptr || !klt_lc::pkey::parse_ctrl_int(value, &n)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
      return 0;
    }
  } else if (strcmp(type, "dsa_paramgen_md") == 0) {
    cmd = kCtrlParamgenMd;
    const EVP_MD *md = value == nullptr ? nullptr : EVP_get_digestbyname(value);
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
      return 0;
    }
    p2 = const_cast<EVP_MD *>(md);
  } else {
    return -2;
  }
  // The command is limited to contexts set up for parameter generation. Comparing with 1 turns a
  // -2 from the command into 0, so dsa_paramgen_bits with the value 256 gives 0.
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, cmd, n, p2) == 1;
}

}  // namespace

// Container table for the key layer. oid_len must equal the number of bytes listed in oid.
extern "C" const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {
    .type = EVP_PKEY_DSA,
    .oid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    .oid_len = 7,
    .name = "DSA",
    .info = "DSA key",
    .pub_decode = dsa_pub_decode,
    .pub_encode = dsa_pub_encode,
    .pub_cmp = dsa_pub_cmp,
    .priv_decode = dsa_priv_decode,
    .priv_encode = dsa_priv_encode,
    .size = int_dsa_size,
    .bits = dsa_bits,
    .missing_parameters = dsa_missing_parameters,
    .copy_parameters = dsa_pkey_copy_parameters,
    .cmp_parameters = dsa_cmp_parameters,
    .free = int_dsa_free,
};

// Context table for the key layer. It relies on init having run before the control calls, which
// write straight into the settings record.
extern "C" const EVP_PKEY_METHOD dsa_pkey_meth = {
    .pkey_id = EVP_PKEY_DSA,
    .init = pkey_dsa_init,
    .copy = pkey_dsa_copy,
    .cleanup = pkey_dsa_cleanup,
    .keygen = pkey_dsa_keygen,
    .sign = pkey_dsa_sign,
    .verify = pkey_dsa_verify,
    .paramgen = pkey_dsa_paramgen,
    .ctrl = pkey_dsa_ctrl,
    .ctrl_str = pkey_dsa_ctrl_str,
};
