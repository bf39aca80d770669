// RSA and RSA-PSS as key types of the key layer: key containers in and out, and the per-context
// settings that route signing, verification and encryption to the RSA code.

#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <klt_lc/rsa.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "../../dh/internal.h"
#include "../../evp/internal.h"
#include "internal.h"

namespace {

// Key-layer reasons used only here.
constexpr int kReasonEncodeError = 105;
constexpr int kReasonInvalidPadding = 109;
constexpr int kReasonInvalidKeyBits = 112;
constexpr int kReasonInvalidMgf1Md = 113;
constexpr int kReasonInvalidPaddingMode = 115;
constexpr int kReasonInvalidPssSaltlen = 116;
constexpr int kReasonInvalidParameters = 124;
constexpr int kReasonUnknownPadding = 143;
constexpr int kReasonValueMissing = 144;
constexpr int kReasonInvalidPssMd = 500;
constexpr int kReasonInvalidPssSaltlenForKey = 501;

// These are the content bytes only; CBB_add_asn1 writes the tag and length. They must stay equal
// to the oid field of rsa_asn1_meth.
constexpr uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

// One context's settings. The context owns keygen_pubexp, scratch and oaep_label, which
// pkey_rsa_cleanup frees; the two digests are borrowed pointers and are never freed here.
struct RsaSettings {
  int keygen_bits;
  BIGNUM *keygen_pubexp;
  int padding_mode;
  const EVP_MD *md;
  const EVP_MD *mgf1_md;
  // Either a length in bytes or one of the RSA_PSS_SALTLEN constants.
  int pss_saltlen;
  int min_pss_saltlen;  // -1: no restriction from an RSA-PSS key
  // Work space of RSA_size bytes, allocated by scratch() on first use.
  uint8_t *scratch;
  uint8_t *oaep_label;
  size_t oaep_label_len;
};

// The cast is unchecked: it holds only for keys whose type is RSA or RSA-PSS.
RSA *key_rsa(const EVP_PKEY *key) { return static_cast<RSA *>(key->key); }
RsaSettings *settings(EVP_PKEY_CTX *ctx) { return static_cast<RsaSettings *>(ctx->data); }
bool is_pss_ctx(const EVP_PKEY_CTX *ctx) { return ctx->method->pkey_id == EVP_PKEY_RSA_PSS; }

// ---- key containers -----------------------------------------------------------------------------

// Parses exactly one RSAPublicKey or RSAPrivateKey filling the whole input.
RSA *parse_whole(CBS *in, bool is_private) {
  RSA *rsa = is_private ? RSA_parse_private_key(in) : RSA_parse_public_key(in);
  // Trailing bytes after a well-formed key are refused with the same error as a malformed key, and
  // the parsed key is released.
  if (rsa == nullptr || CBS_len(in) != 0) {
    RSA_free(rsa);
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  return rsa;
}

int rsa_pub_decode(EVP_PKEY *out, CBS *, CBS *, CBS *key_bits) {
  // The parameters are not examined: NULL, absent or anything else decode the same.
  RSA *rsa = parse_whole(key_bits, false);
  if (rsa == nullptr) return 0;
  // From here on the EVP_PKEY owns rsa, so it is not freed in this function.
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

// Writes the algorithm identifier shared by both encoders. The explicit NULL is what
// rsa_priv_decode insists on when it reads a private key back.
int add_rsa_algorithm(CBB *cbb) {
  CBB algorithm, oid, null;
  return CBB_add_asn1(cbb, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) && CBB_add_bytes(&oid, kRsaOid, sizeof(kRsaOid)) &&
         CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) && CBB_flush(cbb);
}

int rsa_pub_encode(CBB *out, const EVP_PKEY *key) {
  CBB spki, key_bitstring;
  // The zero byte at the start of the BIT STRING is its count of unused bits; the key that follows
  // is whole bytes.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_rsa_algorithm(&spki) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) || !CBB_add_u8(&key_bitstring, 0) ||
      !RSA_marshal_public_key(&key_bitstring, key_rsa(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

// Returns 1 for equal keys, unlike BN_cmp. Only the modulus and public exponent are compared, so a
// private key equals its own public half.
int rsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  return BN_cmp(key_rsa(b)->n, key_rsa(a)->n) == 0 && BN_cmp(key_rsa(b)->e, key_rsa(a)->e) == 0;
}

int rsa_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *priv, CBS *pub) {
  // Exactly one NULL as parameters, and no version-2 public key.
  CBS null;
  if (pub != nullptr || !CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 ||
      CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = parse_whole(priv, true);
  if (rsa == nullptr) return 0;
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

// Writes version 0 and no public key, which matches the only form rsa_priv_decode accepts.
int rsa_priv_encode(CBB *out, const EVP_PKEY *key) {
  CBB pkcs8, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_rsa_algorithm(&pkcs8) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !RSA_marshal_private_key(&private_key, key_rsa(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, kReasonEncodeError);
    return 0;
  }
  return 1;
}

// Parses the parameters first, then the key. Until pss is stored in rsa it belongs to this
// function, so a key that fails to parse must release it here.
int rsa_pss_decode(EVP_PKEY *out, CBS *params, CBS *key, bool is_private) {
  RSASSA_PSS_PARAMS *pss = nullptr;
  if (!RSASSA_PSS_parse_params(params, &pss)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = parse_whole(key, is_private);
  if (rsa == nullptr) {
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  rsa->pss_params = pss;
  EVP_PKEY_assign(out, EVP_PKEY_RSA_PSS, rsa);
  return 1;
}

int rsa_pss_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key_bits) {
  return rsa_pss_decode(out, params, key_bits, false);
}

// A version-2 public key is ignored here.
int rsa_pss_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *priv, CBS *) {
  return rsa_pss_decode(out, params, priv, true);
}

int rsa_opaque(const EVP_PKEY *key) { return RSA_is_opaque(key_rsa(key)); }
int int_rsa_size(const EVP_PKEY *key) { return static_cast<int>(RSA_size(key_rsa(key))); }
int rsa_bits(const EVP_PKEY *key) { return static_cast<int>(RSA_bits(key_rsa(key))); }
// The pointer is cleared so that the EVP_PKEY does not keep the address of a released key.
void int_rsa_free(EVP_PKEY *key) {
  RSA_free(key_rsa(key));
  key->key = nullptr;
}

// ---- contexts -----------------------------------------------------------------------------------

int pkey_rsa_init(EVP_PKEY_CTX *ctx) {
  auto *s = static_cast<RsaSettings *>(OPENSSL_zalloc(sizeof(RsaSettings)));
  if (s == nullptr) return 0;
  // These are the defaults that differ from zero. The zeroed allocation leaves the digests,
  // exponent, label and scratch buffer unset.
  s->keygen_bits = 2048;
  s->padding_mode = is_pss_ctx(ctx) ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  s->pss_saltlen = RSA_PSS_SALTLEN_AUTO;
  s->min_pss_saltlen = -1;
  ctx->data = s;
  return 1;
}

void pkey_rsa_cleanup(EVP_PKEY_CTX *ctx) {
  RsaSettings *s = settings(ctx);
  // Clearing data at the end makes a second call stop here.
  if (s == nullptr) return;
  BN_free(s->keygen_pubexp);
  OPENSSL_free(s->scratch);
  OPENSSL_free(s->oaep_label);
  OPENSSL_free(s);
  ctx->data = nullptr;
}

// Starts from fresh defaults and then duplicates what the source owns, so that either context can
// be cleaned up first. The scratch buffer is not copied; the copy allocates its own when needed.
// If a duplication fails, dst is left with null data.
int pkey_rsa_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  if (!pkey_rsa_init(dst)) return 0;
  RsaSettings *d = settings(dst);
  const RsaSettings *s = settings(src);
  d->keygen_bits = s->keygen_bits;
  if (s->keygen_pubexp != nullptr) {
    d->keygen_pubexp = BN_dup(s->keygen_pubexp);
    if (d->keygen_pubexp == nullptr) goto err;
  }
  d->padding_mode = s->padding_mode;
  d->md = s->md;
  d->mgf1_md = s->mgf1_md;
  d->pss_saltlen = s->pss_saltlen;
  // A copy of a context restricted by an RSA-PSS key stays restricted: otherwise the copy would
  // accept salt lengths and digests the key forbids.
  d->min_pss_saltlen = s->min_pss_saltlen;
  if (s->oaep_label != nullptr) {
    d->oaep_label = static_cast<uint8_t *>(OPENSSL_memdup(s->oaep_label, s->oaep_label_len));
    if (d->oaep_label == nullptr) goto err;
    d->oaep_label_len = s->oaep_label_len;
  }
  return 1;
err:
  pkey_rsa_cleanup(dst);
  return 0;
}

int pkey_rsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  RsaSettings *s = settings(ctx);
  // The default exponent is stored in the settings, so later key generations on this context reuse
  // it.
  if (s->keygen_pubexp == nullptr) {
    s->keygen_pubexp = BN_new();
    if (s->keygen_pubexp == nullptr || !BN_set_word(s->keygen_pubexp, RSA_F4)) return 0;
  }
  RSA *rsa = RSA_new_method(nullptr);
  if (rsa == nullptr) return 0;
  BN_GENCB *cb;
  if (!klt_lc::pkey::new_generate_callback(ctx, &cb)) {
    RSA_free(rsa);
    return 0;
  }
  const int generated = RSA_generate_key_ex_maybe_fips(rsa, s->keygen_bits, s->keygen_pubexp, cb, 0);
  // The callback is needed only during generation, so it is released before the result is
  // examined, on success and failure alike.
  BN_GENCB_free(cb);
  if (!generated) {
    RSA_free(rsa);
    return 0;
  }
  if (is_pss_ctx(ctx)) {
    // With none of the three settings touched, pss_params stays null and the new key carries no
    // restriction; pkey_pss_init accepts such a key as it is. Otherwise the chosen values become
    // part of the key.
    if ((s->md != nullptr || s->mgf1_md != nullptr || s->pss_saltlen != RSA_PSS_SALTLEN_AUTO) &&
        !RSASSA_PSS_PARAMS_create(s->md, s->mgf1_md, s->pss_saltlen, &rsa->pss_params)) {
      RSA_free(rsa);
      return 0;
    }
    EVP_PKEY_assign(pkey, EVP_PKEY_RSA_PSS, rsa);
  } else {
    EVP_PKEY_assign_RSA(pkey, rsa);
  }
  return 1;
}

// Answers a size query (null output) or refuses a buffer below the key size.
int size_check(EVP_PKEY_CTX *ctx, const uint8_t *out, size_t *out_len, bool *done) {
  const size_t key_len = RSA_size(key_rsa(ctx->key));
  *done = false;
  if (out == nullptr) {
    *out_len = key_len;
    *done = true;
    return 1;
  }
  if (*out_len < key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return 1;
}

// The buffer is shared by the operations of one context, so its contents last only until the next
// one that uses it. Returns null when allocation fails, which callers must check.
uint8_t *scratch(EVP_PKEY_CTX *ctx) {
  RsaSettings *s = settings(ctx);
  if (s->scratch == nullptr) s->scratch = static_cast<uint8_t *>(OPENSSL_malloc(RSA_size(key_rsa(ctx->key))));
  return s->scratch;
}

// Picks one of three routes. With a digest set, tbs is a finished hash and is signed with PSS or
// PKCS#1 padding; without one, tbs goes either to the key's own sign_raw or to
// rsa_default_sign_raw under the bare padding mode.
int pkey_rsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  bool done;
  // done is true only for a size query, so this returns 1 for the query and 0 for a short buffer.
  if (!size_check(ctx, sig, sig_len, &done) || done) return done ? 1 : 0;
  RsaSettings *s = settings(ctx);
  RSA *rsa = key_rsa(ctx->key);
  const size_t capacity = *sig_len;
  if (s->md != nullptr) {
    if (s->padding_mode == RSA_PKCS1_PSS_PADDING) {
      return RSA_sign_pss_mgf1(rsa, sig_len, sig, capacity, tbs, tbs_len, s->md, s->mgf1_md, s->pss_saltlen);
    }
    // A digest can be combined only with the two signature paddings; OAEP ends here.
    if (s->padding_mode != RSA_PKCS1_PADDING) return 0;
    unsigned len;
    // This call takes no capacity; size_check has already made sure that sig holds a full key
    // length.
    if (!rsa_sign_no_self_test(EVP_MD_type(s->md), tbs, tbs_len, sig, &len, rsa)) return 0;
    *sig_len = len;
    return 1;
  }
  if (rsa->method != nullptr && rsa->method->sign_raw != nullptr) {
    const int ret = rsa->method->sign_raw(static_cast<int>(capacity > INT_MAX ? INT_MAX : capacity), tbs, sig,
                                          rsa, s->padding_mode);
    // The callback returns the signature length itself, so only a negative value means failure.
    if (ret < 0) {
      *sig_len = 0;
      return 0;
    }
    *sig_len = static_cast<size_t>(ret);
    return 1;
  }
  return rsa_default_sign_raw(rsa, sig_len, sig, capacity, tbs, tbs_len, s->padding_mode);
}

// Mirrors pkey_rsa_sign: with a digest set, tbs is the hash and the padding picks the routine.
// Without one, the payload is recovered from the signature and compared with tbs.
int pkey_rsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                    size_t tbs_len) {
  RsaSettings *s = settings(ctx);
  RSA *rsa = key_rsa(ctx->key);
  if (s->md != nullptr) {
    if (s->padding_mode == RSA_PKCS1_PSS_PADDING) {
      return RSA_verify_pss_mgf1(rsa, tbs, tbs_len, s->md, s->mgf1_md, s->pss_saltlen, sig, sig_len);
    }
    if (s->padding_mode != RSA_PKCS1_PADDING) return 0;
    return rsa_verify_no_self_test(EVP_MD_type(s->md), tbs, tbs_len, sig, sig_len, rsa);
  }
  const size_t key_len = RSA_size(rsa);
  uint8_t *buf = scratch(ctx);
  size_t len;
  if (buf == nullptr ||
      !rsa_verify_raw_no_self_test(rsa, &len, buf, key_len, sig, sig_len, s->padding_mode)) {
    return 0;
  }
  // The lengths are compared first, so CRYPTO_memcmp never reads past the end of tbs.
  return len == tbs_len && CRYPTO_memcmp(buf, tbs, len) == 0;
}

// Recovers what was signed. Without a digest that is the whole unpadded payload. With one, the
// payload must be the encoded header for that digest followed by a hash, and only the hash is
// returned.
int pkey_rsa_verify_recover(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig,
                            size_t sig_len) {
  bool done;
  if (!size_check(ctx, out, out_len, &done) || done) return done ? 1 : 0;
  RsaSettings *s = settings(ctx);
  RSA *rsa = key_rsa(ctx->key);
  if (s->md == nullptr)
    return rsa_verify_raw_no_self_test(rsa, out_len, out, *out_len, sig, sig_len, s->padding_mode);
  if (s->padding_mode != RSA_PKCS1_PADDING) return 0;

  // Stands in for the hash that is not known yet, so that RSA_add_pkcs1_prefix can build the
  // expected header. Its bytes are never compared.
  static const uint8_t kDummyDigest[EVP_MAX_MD_SIZE] = {0};
  const size_t hash_len = EVP_MD_size(s->md);
  const size_t key_len = RSA_size(rsa);
  uint8_t *buf = scratch(ctx);
  uint8_t *prefix = nullptr;
  size_t prefix_len = 0;
  // Says whether prefix must be freed. It starts at 0 because the && chain below may stop before
  // RSA_add_pkcs1_prefix runs.
  int allocated = 0;
  size_t len;
  int ok = 0;
  // Despite its name, prefix_len counts the header plus the dummy hash. For SHA-256 that is 19 +
  // 32 = 51: the recovered payload must be 51 bytes long, its first 19 must match, and the last 32
  // are copied out.
  if (buf != nullptr &&
      RSA_add_pkcs1_prefix(&prefix, &prefix_len, &allocated, EVP_MD_type(s->md), kDummyDigest, hash_len) &&
      rsa_verify_raw_no_self_test(rsa, &len, buf, key_len, sig, sig_len, RSA_PKCS1_PADDING) &&
      len == prefix_len && CRYPTO_memcmp(buf, prefix, prefix_len - hash_len) == 0) {
    OPENSSL_memcpy(out, buf + len - hash_len, hash_len);
    *out_len = hash_len;
    ok = 1;
  }
  if (allocated) OPENSSL_free(prefix);
  return ok;
}

// RSA_encrypt has no arguments for a label or digests, so OAEP is done in two steps: pad into the
// scratch buffer up to the full key size, then encrypt that block raw. Other modes are passed
// straight through. With a 256-byte key and SHA-256, OAEP leaves room for 256 - 2 * 32 - 2 = 190
// bytes.
int pkey_rsa_encrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len) {
  bool done;
  if (!size_check(ctx, out, out_len, &done) || done) return done ? 1 : 0;
  RsaSettings *s = settings(ctx);
  RSA *rsa = key_rsa(ctx->key);
  if (s->padding_mode == RSA_PKCS1_OAEP_PADDING) {
    const size_t key_len = RSA_size(rsa);
    uint8_t *buf = scratch(ctx);
    return buf != nullptr &&
           RSA_padding_add_PKCS1_OAEP_mgf1(buf, key_len, in, in_len, s->oaep_label, s->oaep_label_len, s->md,
                                           s->mgf1_md) &&
           RSA_encrypt(rsa, out_len, out, *out_len, buf, key_len, RSA_NO_PADDING);
  }
  return RSA_encrypt(rsa, out_len, out, *out_len, in, in_len, s->padding_mode);
}

// The caller must offer a full key length of output even for a short plaintext, since its size is
// unknown until the padding is removed. For that reason key_len can serve as the capacity below.
int pkey_rsa_decrypt(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len) {
  bool done;
  if (!size_check(ctx, out, out_len, &done) || done) return done ? 1 : 0;
  RsaSettings *s = settings(ctx);
  RSA *rsa = key_rsa(ctx->key);
  const size_t key_len = RSA_size(rsa);
  if (s->padding_mode == RSA_PKCS1_OAEP_PADDING) {
    uint8_t *buf = scratch(ctx);
    size_t len;
    // The raw decryption yields the padded block in the scratch buffer, and the OAEP check then
    // extracts the message into out.
    return buf != nullptr && RSA_decrypt(rsa, &len, buf, key_len, in, in_len, RSA_NO_PADDING) &&
           RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, key_len, buf, len, s->oaep_label,
                                             s->oaep_label_len, s->md, s->mgf1_md);
  }
  return RSA_decrypt(rsa, out_len, out, key_len, in, in_len, s->padding_mode);
}

// Takes the restrictions of an RSA-PSS key's parameters into the context.
int pkey_pss_init(EVP_PKEY_CTX *ctx) {
  if (!is_pss_ctx(ctx) || ctx->key == nullptr) return 0;
  RSA *rsa = key_rsa(ctx->key);
  // A key without parameters restricts nothing: min_pss_saltlen stays -1 and pss_restricted
  // remains false.
  if (rsa->pss_params == nullptr) return 1;
  const EVP_MD *md, *mgf1_md;
  int saltlen;
  if (!RSASSA_PSS_PARAMS_get(rsa->pss_params, &md, &mgf1_md, &saltlen)) return 0;
  const unsigned bits = RSA_bits(rsa);
  // The encoded block must hold the hash, the salt and 2 more bytes: for 2048 bits and SHA-256 the
  // limit is 256 - 32 - 2 = 222. Signed arithmetic matters, because a 512-bit key with SHA-512
  // gives 64 - 64 - 2 = -2, which refuses even an empty salt instead of wrapping to a huge limit.
  long max_saltlen = static_cast<long>(RSA_size(rsa)) - static_cast<long>(EVP_MD_size(md)) - 2;
  // PSS encodes into one bit less than the modulus. A 1025-bit key occupies 129 bytes, but its
  // 1024 encoded bits fill only 128, so one byte less is left for the salt.
  if (bits % 8 == 1) max_saltlen--;
  if (saltlen > max_saltlen) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidPssSaltlenForKey);
    return 0;
  }
  RsaSettings *s = settings(ctx);
  s->md = md;
  s->mgf1_md = mgf1_md;
  s->pss_saltlen = saltlen;
  // Records the key's salt length as a floor; pss_saltlen may be raised later, but this value
  // stays and marks the context as restricted.
  s->min_pss_saltlen = saltlen;
  return 1;
}

// A floor of 0 still counts as restricted, since only -1 means that there is none.
bool pss_restricted(EVP_PKEY_CTX *ctx) { return is_pss_ctx(ctx) && settings(ctx)->min_pss_saltlen != -1; }

// Compares digest types, not pointers. Null matches nothing, not even null, so a restricted
// context cannot have its digest cleared.
bool same_digest(const EVP_MD *a, const EVP_MD *b) {
  return a != nullptr && b != nullptr && EVP_MD_type(a) == EVP_MD_type(b);
}

// Central place for reading and changing the settings. Setters take their value in p1 or p2,
// getters write through p2. Commands that hand over a number or label take ownership only when
// they return 1; on failure the caller still owns it.
int pkey_rsa_ctrl(EVP_PKEY_CTX *ctx, int type, int p1, void *p2) {
  RsaSettings *s = settings(ctx);
  switch (type) {
    case EVP_PKEY_CTRL_MD: {
      const EVP_MD *md = static_cast<const EVP_MD *>(p2);
      // Raw RSA has no place for a digest. The padding command enforces the same rule from the
      // other side, so the order of the two calls does not matter.
      if (md != nullptr && s->padding_mode == RSA_NO_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPaddingMode);
        return 0;
      }
      if (pss_restricted(ctx) && !same_digest(md, s->md)) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPssMd);
        return 0;
      }
      s->md = md;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_MD:
      *static_cast<const EVP_MD **>(p2) = s->md;
      return 1;
    case EVP_PKEY_CTRL_RSA_PADDING: {
      const unsigned mode = static_cast<unsigned>(p1);
      if (mode != RSA_PKCS1_PADDING && mode != RSA_NO_PADDING && mode != RSA_PKCS1_OAEP_PADDING &&
          mode != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPadding);
        return 0;
      }
      if (mode == RSA_NO_PADDING && s->md != nullptr) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPaddingMode);
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPadding);
        return 0;
      }
      // OAEP needs an encrypt or decrypt operation, PSS a sign or verify operation, and an RSA-PSS
      // context accepts PSS alone. The operation must therefore be set before the padding.
      if ((mode == RSA_PKCS1_OAEP_PADDING && (ctx->operation & EVP_PKEY_OP_TYPE_CRYPT) == 0) ||
          (mode == RSA_PKCS1_PSS_PADDING &&
           (ctx->operation & (EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY)) == 0) ||
          (is_pss_ctx(ctx) && mode != RSA_PKCS1_PSS_PADDING)) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPadding);
        return 0;
      }
      // Both paddings need a digest, so SHA-1 is filled in when none is set. It then counts as
      // set: switching to RSA_NO_PADDING is refused until the digest is cleared.
      if ((mode == RSA_PKCS1_OAEP_PADDING || mode == RSA_PKCS1_PSS_PADDING) && s->md == nullptr)
        s->md = EVP_sha1();
      s->padding_mode = p1;
      return 1;
    }
    case EVP_PKEY_CTRL_GET_RSA_PADDING:
      *static_cast<int *>(p2) = s->padding_mode;
      return 1;
    case EVP_PKEY_CTRL_RSA_PSS_SALTLEN:
      if (s->padding_mode != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPssSaltlen);
        return 0;
      }
      // RSA_PSS_SALTLEN_AUTO is the lowest value accepted; anything below it fails without queuing
      // an error.
      if (p1 < RSA_PSS_SALTLEN_AUTO) return 0;
      if (pss_restricted(ctx)) {
        // With a floor of 32, an explicit 20 is refused while 32 and 64 pass. The digest setting
        // passes for SHA-256, whose size is 32, but not for SHA-1 with 20. AUTO passes whatever
        // the floor.
        const bool ok = p1 == RSA_PSS_SALTLEN_AUTO ||
                        (p1 == RSA_PSS_SALTLEN_DIGEST && s->md != nullptr &&
                         static_cast<long>(EVP_MD_size(s->md)) >= s->min_pss_saltlen) ||
                        (p1 >= 0 && p1 >= s->min_pss_saltlen);
        if (!ok) {
          OPENSSL_PUT_ERROR(EVP, kReasonInvalidPssSaltlen);
          return 0;
        }
      }
      s->pss_saltlen = p1;
      return 1;
    case EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN:
      if (s->padding_mode != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPssSaltlen);
        return 0;
      }
      *static_cast<int *>(p2) = s->pss_saltlen;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_BITS:
      if (p1 < 256) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidKeyBits);
        return 0;
      }
      s->keygen_bits = p1;
      return 1;
    case EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP:
      if (p2 == nullptr) return 0;
      // Takes over the caller's number without copying it and releases the previous one.
      BN_free(s->keygen_pubexp);
      s->keygen_pubexp = static_cast<BIGNUM *>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_MD:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_MD:
      if (s->padding_mode != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPaddingMode);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_RSA_OAEP_MD) {
        // OAEP and signing share the one md field, so this also changes what EVP_PKEY_CTRL_GET_MD
        // reports.
        s->md = static_cast<const EVP_MD *>(p2);
      } else {
        *static_cast<const EVP_MD **>(p2) = s->md;
      }
      return 1;
    case EVP_PKEY_CTRL_RSA_MGF1_MD:
    case EVP_PKEY_CTRL_GET_RSA_MGF1_MD:
      if (s->padding_mode != RSA_PKCS1_OAEP_PADDING && s->padding_mode != RSA_PKCS1_PSS_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidMgf1Md);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_GET_RSA_MGF1_MD) {
        *static_cast<const EVP_MD **>(p2) = s->mgf1_md != nullptr ? s->mgf1_md : s->md;
        return 1;
      }
      if (pss_restricted(ctx) && !same_digest(static_cast<const EVP_MD *>(p2), s->mgf1_md)) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidMgf1Md);
        return 0;
      }
      s->mgf1_md = static_cast<const EVP_MD *>(p2);
      return 1;
    case EVP_PKEY_CTRL_RSA_OAEP_LABEL:
    case EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL:
      if (s->padding_mode != RSA_PKCS1_OAEP_PADDING) {
        OPENSSL_PUT_ERROR(EVP, kReasonInvalidPaddingMode);
        return 0;
      }
      if (type == EVP_PKEY_CTRL_RSA_OAEP_LABEL) {
        auto *label = static_cast<RSA_PKEY_CTX_LABEL *>(p2);
        OPENSSL_free(s->oaep_label);
        // The buffer is adopted, not copied, so the caller must not free it after success.
        s->oaep_label = label->data;
        s->oaep_label_len = label->len;
      } else {
        // The caller gets a view of the context's own buffer, valid until the label is replaced or
        // the context is cleaned up.
        CBS_init(static_cast<CBS *>(p2), s->oaep_label, s->oaep_label_len);
      }
      return 1;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

// Turns a textual option into the matching control command. An unknown option name gives -2, as do
// most unparsable values; otherwise the result is that of the command.
int pkey_rsa_ctrl_str(EVP_PKEY_CTX *ctx, const char *type, const char *value) {
  if (value == nullptr) {
    OPENSSL_PUT_ERROR(EVP, kReasonValueMissing);
    return 0;
  }
  if (strcmp(type, "rsa_padding_mode") == 0) {
    int pm;
    if (strcmp(value, "pkcs1") == 0) {
      pm = RSA_PKCS1_PADDING;
    } else if (strcmp(value, "none") == 0) {
      pm = RSA_NO_PADDING;
    } else if (strcmp(value, "oeap") == 0 || strcmp(value, "oaep") == 0) {
      pm = RSA_PKCS1_OAEP_PADDING;
    } else if (strcmp(value, "pss") == 0) {
      pm = RSA_PKCS1_PSS_PADDING;
    } else {
      OPENSSL_PUT_ERROR(EVP, kReasonUnknownPadding);
      return -2;
    }
    return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, pm, nullptr);
  }
  if (strcmp(type, "rsa_pss_saltlen") == 0) {
    int saltlen;
    if (strcmp(value, "digest") == 0) {
      saltlen = RSA_PSS_SALTLEN_DIGEST;
    } else if (!klt_lc::pkey::parse_ctrl_int(value, &saltlen)) {
      OPENSSL_PUT_ERROR(EVP, kReasonInvalidParameters);
      return -2;
    }
    return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_RSA_PSS_SALTLEN,
                                 saltlen, nullptr);
  }
  if (strcmp(type, "rsa_keygen_bits") == 0) {
    int bits;
    // Only values below 1 are rejected here. A value such as 128 parses, but the control command
    // then refuses it because its minimum is 256.
    if (!klt_lc::pkey::parse_ctrl_int(value, &bits) || bits < 1) {
      OPENSSL_PUT_ERROR(EVP, kReasonInvalidParameters);
      return -2;
    }
    return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_BITS, bits, nullptr);
  }
  if (strcmp(type, "rsa_keygen_pubexp") == 0) {
    BIGNUM *e = nullptr;
    if (!BN_asc2bn(&e, value)) return -2;
    const int ret = EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP, 0, e);
    // The context owns e only once the command succeeds; on failure it must be released here.
    if (ret <= 0) BN_free(e);
    return ret;
  }
  if (strcmp(type, "rsa_mgf1_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_SIG | EVP_PKEY_OP_TYPE_CRYPT, EVP_PKEY_CTRL_RSA_MGF1_MD,
                           value);
  }
  if (strcmp(type, "rsa_oaep_md") == 0) {
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_TYPE_CRYPT, EVP_PKEY_CTRL_RSA_OAEP_MD, value);
  }
  if (strcmp(type, "rsa_oaep_label") == 0) {
    RSA_PKEY_CTX_LABEL label;
    label.data = OPENSSL_hexstr2buf(value, &label.len);
    if (label.data == nullptr) return 0;
    // This names plain RSA as the key type instead of going through EVP_RSA_PKEY_CTX_ctrl, which
    // admits both RSA types.
    const int ret =
        EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_RSA, EVP_PKEY_OP_TYPE_CRYPT, EVP_PKEY_CTRL_RSA_OAEP_LABEL, 0, &label);
    // As with the exponent, the label buffer changes owner only on success.
    if (ret <= 0) OPENSSL_free(label.data);
    return ret;
  }
  return -2;
}

int pkey_pss_init_sign(EVP_PKEY_CTX *ctx) { return pkey_pss_init(ctx); }
int pkey_pss_init_verify(EVP_PKEY_CTX *ctx) { return pkey_pss_init(ctx); }

// Static storage starts zeroed, so hooks that the functions below do not assign stay null.
EVP_PKEY_METHOD rsa_pkey_meth_storage;
EVP_PKEY_METHOD rsa_pss_pkey_meth_storage;
CRYPTO_once_t rsa_pkey_meth_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t rsa_pss_pkey_meth_once = CRYPTO_ONCE_INIT;

void rsa_pkey_meth_init() {
  EVP_PKEY_METHOD *m = &rsa_pkey_meth_storage;
  m->pkey_id = EVP_PKEY_RSA;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  m->sign = pkey_rsa_sign;
  m->verify = pkey_rsa_verify;
  m->verify_recover = pkey_rsa_verify_recover;
  m->encrypt = pkey_rsa_encrypt;
  m->decrypt = pkey_rsa_decrypt;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

// Shares most hooks with plain RSA but sets none for encrypt, decrypt or verify_recover. The two
// init hooks load the key's restrictions before any signing or verification starts.
void rsa_pss_pkey_meth_init() {
  EVP_PKEY_METHOD *m = &rsa_pss_pkey_meth_storage;
  m->pkey_id = EVP_PKEY_RSA_PSS;
  m->init = pkey_rsa_init;
  m->copy = pkey_rsa_copy;
  m->cleanup = pkey_rsa_cleanup;
  m->keygen = pkey_rsa_keygen;
  m->sign_init = pkey_pss_init_sign;
  m->sign = pkey_rsa_sign;
  m->verify_init = pkey_pss_init_verify;
  m->verify = pkey_rsa_verify;
  m->ctrl = pkey_rsa_ctrl;
  m->ctrl_str = pkey_rsa_ctrl_str;
}

}  // namespace

extern "C" const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = {
    .type = EVP_PKEY_RSA,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    .oid_len = 9,
    .name = "RSA",
    .info = "RSA key",
    .pub_decode = rsa_pub_decode,
    .pub_encode = rsa_pub_encode,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_priv_decode,
    .priv_encode = rsa_priv_encode,
    .opaque = rsa_opaque,
    .size = int_rsa_size,
    .bits = rsa_bits,
    .free = int_rsa_free,
};

// Has no pub_encode or priv_encode, so those members are null for this type.
extern "C" const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = {
    .type = EVP_PKEY_RSA_PSS,
    .oid = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    .oid_len = 9,
    .name = "RSA-PSS",
    .info = "RSA key restricted to PSS signatures",
    .pub_decode = rsa_pss_pub_decode,
    .pub_cmp = rsa_pub_cmp,
    .priv_decode = rsa_pss_priv_decode,
    .opaque = rsa_opaque,
    .size = int_rsa_size,
    .bits = rsa_bits,
    .free = int_rsa_free,
};

// CRYPTO_once fills the table exactly once even when several threads ask first at the same time,
// so the returned pointer always refers to a complete table.
extern "C" const EVP_PKEY_METHOD *EVP_PKEY_rsa_pkey_meth(void) noexcept {
  CRYPTO_once(&rsa_pkey_meth_once, rsa_pkey_meth_init);
  return &rsa_pkey_meth_storage;
}

extern "C" const EVP_PKEY_METHOD *EVP_PKEY_rsa_pss_pkey_meth(void) noexcept {
  CRYPTO_once(&rsa_pss_pkey_meth_once, rsa_pss_pkey_meth_init);
  return &rsa_pss_pkey_meth_storage;
}

extern "C" int EVP_RSA_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int optype, int cmd, int p1, void *p2) noexcept {
  // Either RSA type; the remaining checks, in their order, are those of the generic entry.
  if (ctx != nullptr && ctx->method != nullptr && ctx->method->pkey_id != EVP_PKEY_RSA &&
      ctx->method->pkey_id != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // The key type is passed as -1, meaning any, because the test above has already admitted both
  // RSA types. A null ctx or method skips that test and is left to the generic function.
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, p1, p2);
}

// No operation is demanded here (-1); pkey_rsa_ctrl itself checks that the mode suits the
// operation.
extern "C" int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding) noexcept {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_CTRL_RSA_PADDING, padding, nullptr);
}

// Set PSS padding first: pkey_rsa_ctrl refuses a salt length under any other mode. An RSA-PSS
// context starts in that mode.
extern "C" int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int saltlen) noexcept {
  return EVP_RSA_PKEY_CTX_ctrl(ctx, EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY, EVP_PKEY_CTRL_RSA_PSS_SALTLEN,
                               saltlen, nullptr);
}
