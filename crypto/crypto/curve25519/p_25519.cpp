// The X25519, Ed25519 and Ed25519ph key types of the key layer: their key methods (over the key
// records of keys.cpp) and operation methods (key generation, derivation, signing, verification).

#include <klt_lc/digest.h>
#include <klt_lc/nid.h>
#include <klt_lc/rand.h>
#include <string.h>

#include "../evp/internal.h"
#include "internal.h"

namespace {

// Reasons of the key layer that its header does not name.
constexpr int kReasonKeysNotSet = 117;
// Same value as CURVE25519_KEY_R_NOT_A_PRIVATE_KEY, so a public-only key gives the same reason
// when it is asked to sign or derive as when its private half is read.
constexpr int kReasonNotAPrivateKey = 130;
constexpr int kReasonInvalidSignature = 131;
constexpr int kReasonInvalidPeerKey = 134;

// The cast is unchecked: Record must be the type that the key's own method installed. A key
// without a record gives null.
template <class Record>
const Record *record_of(const EVP_PKEY *key) {
  return static_cast<const Record *>(key->key);
}

// Builds a record with fill() and installs it only when that succeeds, so that a failure leaves the
// key as it was.
template <class Record, class Fill>
int install(EVP_PKEY *key, Fill fill) {
  // The new record is separate from the old one until the end, and an allocation failure returns
  // before the key is touched.
  Record *rec = static_cast<Record *>(OPENSSL_malloc(sizeof(Record)));
  if (rec == nullptr) return 0;
  if (!fill(rec)) {
    OPENSSL_free(rec);
    return 0;
  }
  // The old record goes only after fill() has succeeded. A key that had none passes null here,
  // which OPENSSL_free accepts.
  OPENSSL_free(key->key);
  key->key = rec;
  return 1;
}

// The free entry of the three key method tables below. Clearing the pointer makes a second call
// harmless, as it then frees null.
void free_payload(EVP_PKEY *key) {
  OPENSSL_free(key->key);
  key->key = nullptr;
}

// CRYPTO_memcmp gives 0 for equal bytes; the test turns that into 1 for equal and 0 for different.
int cmp_public(const uint8_t a[32], const uint8_t b[32]) { return CRYPTO_memcmp(a, b, 32) == 0; }

// ---- Key methods ---------------------------------------------------------------------------------

// The key method of one raw key type: each entry installs, reads or writes the type's record through
// the raw-key functions `Raw` names.
template <class Raw>
struct RawKeyMethods {
  using Record = typename Raw::Record;

  // The decoder fills a fresh record, so a refused document (parameters present, or a length other
  // than 32) leaves the key with the record it had.
  static int pub_decode(EVP_PKEY *key, CBS *, CBS *params, CBS *key_bits) {
    return install<Record>(key, [&](Record *r) { return Raw::pub_decode(r, params, key_bits); });
  }
  static int pub_encode(CBB *out, const EVP_PKEY *key) {
    return Raw::pub_encode(out, record_of<Record>(key));
  }
  // Compares public halves only, so a key pair equals a public-only key with the same public
  // bytes.
  static int pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
    return cmp_public(record_of<Record>(a)->public_key, record_of<Record>(b)->public_key);
  }
  // A null pub means that the document had no publicKey field; the public half is then just
  // derived, with nothing to compare it to.
  static int priv_decode(EVP_PKEY *key, CBS *, CBS *params, CBS *priv, CBS *pub) {
    return install<Record>(key, [&](Record *r) { return Raw::priv_decode(r, params, priv, pub); });
  }
  static int priv_encode(CBB *out, const EVP_PKEY *key) {
    return Raw::priv_encode(out, record_of<Record>(key));
  }
  static int priv_encode_v2(CBB *out, const EVP_PKEY *key) {
    return Raw::priv_encode_v2(out, record_of<Record>(key));
  }
  static int set_priv_raw(EVP_PKEY *key, const uint8_t *priv, size_t priv_len, const uint8_t *pub,
                          size_t pub_len) {
    return install<Record>(key, [&](Record *r) { return Raw::set_priv(r, priv, priv_len, pub, pub_len); });
  }
  // Replaces the whole record: a key that had a private half is public-only afterwards.
  static int set_pub_raw(EVP_PKEY *key, const uint8_t *in, size_t len) {
    return install<Record>(key, [&](Record *r) { return Raw::set_pub(r, in, len); });
  }
  static int get_priv_raw(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
    return Raw::get_priv(record_of<Record>(key), out, out_len);
  }
  static int get_pub_raw(const EVP_PKEY *key, uint8_t *out, size_t *out_len) {
    return Raw::get_pub(record_of<Record>(key), out, out_len);
  }
  // The output length of the type's main operation: 32 bytes for an X25519 shared value, 64 for an
  // Ed25519 signature, as the operation methods below report them.
  static int size(const EVP_PKEY *) { return Raw::SIZE; }
  static int bits(const EVP_PKEY *) { return 253; }
};

// The raw-key functions of one type, which share their names but for the prefix.
#define RAW_KEY_FUNCTIONS(prefix)                                     \
  static constexpr auto pub_decode = prefix##_raw_pub_decode;         \
  static constexpr auto pub_encode = prefix##_raw_pub_encode;         \
  static constexpr auto priv_decode = prefix##_raw_priv_decode;       \
  static constexpr auto priv_encode = prefix##_raw_priv_encode;       \
  static constexpr auto priv_encode_v2 = prefix##_raw_priv_encode_v2; \
  static constexpr auto set_priv = prefix##_raw_set_priv;             \
  static constexpr auto set_pub = prefix##_raw_set_pub;               \
  static constexpr auto get_priv = prefix##_raw_get_priv;             \
  static constexpr auto get_pub = prefix##_raw_get_pub;

struct X25519Raw {
  using Record = X25519_RAW_KEY;
  static constexpr int SIZE = 32;
  // Expands to nine function pointers such as x25519_raw_pub_decode, under the unprefixed names
  // that RawKeyMethods calls. A new raw-key function needs a line in the macro and the same name
  // for both prefixes.
  RAW_KEY_FUNCTIONS(x25519)
};

// Ed25519ph uses the same raw keys.
struct Ed25519Raw {
  using Record = ED25519_RAW_KEY;
  static constexpr int SIZE = 64;
  RAW_KEY_FUNCTIONS(ed25519)
};

#undef RAW_KEY_FUNCTIONS

using X25519Methods = RawKeyMethods<X25519Raw>;
using Ed25519Methods = RawKeyMethods<Ed25519Raw>;

// ---- X25519 operation method --------------------------------------------------------------------

int pkey_x25519_copy(EVP_PKEY_CTX *, EVP_PKEY_CTX *) { return 1; }

// Declared early because the operation table below refers to it, while its body needs
// x25519_asn1_meth, which is defined further down.
int pkey_x25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey);

// Computes the shared value from the context's own private half and the peer's public half. The
// key checks come first, so even a length query (null out) fails when a key is missing or the own
// key is public-only.
int pkey_x25519_derive(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr || ctx->key->key == nullptr ||
      ctx->peer_key->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, kReasonKeysNotSet);
    return 0;
  }
  const X25519_RAW_KEY *own = record_of<X25519_RAW_KEY>(ctx->key);
  const X25519_RAW_KEY *peer = record_of<X25519_RAW_KEY>(ctx->peer_key);
  if (!own->has_private_key) {
    OPENSSL_PUT_ERROR(EVP, kReasonNotAPrivateKey);
    return 0;
  }
  if (out == nullptr) {
    *out_len = 32;
    return 1;
  }
  if (*out_len < 32) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The private key goes in as stored, since clamping happens on use. A zero result is reported as
  // an invalid peer key, and *out_len is then left as it was.
  if (!X25519(out, own->private_key, peer->public_key)) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidPeerKey);
    return 0;
  }
  *out_len = 32;
  return 1;
}

// Accepts the notice of a peer key without storing anything, because derive reads ctx->peer_key
// itself. Any other command is refused.
int pkey_x25519_ctrl(EVP_PKEY_CTX *, int type, int, void *) {
  if (type == EVP_PKEY_CTRL_PEER_KEY) return 1;
  OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
  return 0;
}

// The 64-byte signing key: the record starts with the seed followed by the public key.
const uint8_t *signing_key(const ED25519_RAW_KEY *rec) { return reinterpret_cast<const uint8_t *>(rec); }
// With seed at offset 0 and public_key at 32, the first 64 bytes of the record are contiguous and
// can be passed on without a copy. Reordering or padding these fields would break signing_key, and
// this check stops the build.
static_assert(offsetof(ED25519_RAW_KEY, public_key) == 32, "seed and public key form the signing key");

// ---- Ed25519 operation method -------------------------------------------------------------------

int pkey_ed25519_copy(EVP_PKEY_CTX *, EVP_PKEY_CTX *) { return 1; }

int pkey_ed25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey);

// Signs the whole message, not a digest. *sig_len is the capacity on entry and 64 on success; with
// 100 passed in, for instance, it comes back as 64.
int pkey_ed25519_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg,
                              size_t msg_len) {
  const ED25519_RAW_KEY *rec = record_of<ED25519_RAW_KEY>(ctx->key);
  if (!rec->has_private_key) {
    OPENSSL_PUT_ERROR(EVP, kReasonNotAPrivateKey);
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = 64;
    return 1;
  }
  if (*sig_len < 64) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // Plain Ed25519 takes no context string, hence null and 0.
  if (!ed25519_sign_internal(ED25519_ALG, sig, msg, msg_len, signing_key(rec), nullptr, 0)) return 0;
  *sig_len = 64;
  return 1;
}

int pkey_ed25519_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg,
                                size_t msg_len) {
  const ED25519_RAW_KEY *rec = record_of<ED25519_RAW_KEY>(ctx->key);
  // The length is tested first, so a signature of another size is never read. Both failures give
  // the same reason, and the public half is enough for this call.
  if (sig_len != 64 ||
      !ed25519_verify_internal(ED25519_ALG, msg, msg_len, sig, rec->public_key, nullptr, 0)) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidSignature);
    return 0;
  }
  return 1;
}

// ---- Ed25519ph operation method -----------------------------------------------------------------

int pkey_ed25519ph_init(EVP_PKEY_CTX *ctx) {
  // Zeroed memory means context_len 0, so the context string is empty until a control sets one.
  ctx->data = OPENSSL_zalloc(sizeof(ED25519PH_CTX_DATA));
  return ctx->data != nullptr;
}

// Gives dst its own block, so the two contexts can change or free their context strings
// independently. The block is attached to dst before src is checked; on that failure it still
// belongs to dst, and pkey_ed25519ph_cleanup releases it.
int pkey_ed25519ph_copy(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src) {
  ED25519PH_CTX_DATA *out = static_cast<ED25519PH_CTX_DATA *>(OPENSSL_zalloc(sizeof(ED25519PH_CTX_DATA)));
  if (out == nullptr) return 0;
  dst->data = out;
  if (src->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  *out = *static_cast<const ED25519PH_CTX_DATA *>(src->data);
  return 1;
}

void pkey_ed25519ph_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ed25519ph_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                        size_t digest_len) {
  const ED25519_RAW_KEY *rec = record_of<ED25519_RAW_KEY>(ctx->key);
  if (!rec->has_private_key) {
    OPENSSL_PUT_ERROR(EVP, kReasonNotAPrivateKey);
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = 64;
    return 1;
  }
  // A digest shorter than 64 bytes is refused with the same reason as a short signature buffer,
  // since exactly 64 bytes are read below.
  if (*sig_len < 64 || digest_len < 64) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // Looked up after the length query, which therefore works without operation state. Null here
  // means that pkey_ed25519ph_init has not set it up.
  const ED25519PH_CTX_DATA *data = static_cast<const ED25519PH_CTX_DATA *>(ctx->data);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The key layer passes SHA-512 output; only its 64 bytes are signed.
  if (!ed25519_sign_internal(ED25519PH_ALG, sig, digest, 64, signing_key(rec), data->context,
                             size_t(data->context_len))) {
    return 0;
  }
  *sig_len = 64;
  return 1;
}

int pkey_ed25519ph_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                          size_t digest_len) {
  const ED25519PH_CTX_DATA *data = static_cast<const ED25519PH_CTX_DATA *>(ctx->data);
  if (data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const ED25519_RAW_KEY *rec = record_of<ED25519_RAW_KEY>(ctx->key);
  // Uses the same 64 digest bytes and the same context string as signing; a signature made under a
  // different context does not verify. The length tests come first so that no short buffer is
  // read.
  if (sig_len != 64 || digest_len < 64 ||
      !ed25519_verify_internal(ED25519PH_ALG, digest, 64, sig, rec->public_key, data->context,
                               size_t(data->context_len))) {
    OPENSSL_PUT_ERROR(EVP, kReasonInvalidSignature);
    return 0;
  }
  return 1;
}

int pkey_ed25519ph_ctrl(EVP_PKEY_CTX *ctx, int type, int, void *p2) {
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  ED25519PH_CTX_DATA *data = static_cast<ED25519PH_CTX_DATA *>(ctx->data);
  switch (type) {
    case EVP_PKEY_CTRL_MD:
      // Ed25519ph is defined over SHA-512, so any other digest is turned down when it is chosen
      // and not later at signing.
      if (EVP_MD_type(static_cast<const EVP_MD *>(p2)) != NID_sha512) {
        OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
        return 0;
      }
      return 1;
    case ED25519PH_CTRL_SET_CONTEXT: {
      const ED25519PH_CONTEXT *in = static_cast<const ED25519PH_CONTEXT *>(p2);
      // 255 is the size of the context array, so the copy below cannot overrun it. These refusals
      // return 0 without recording an error.
      if (in == nullptr || data == nullptr || in->context_len > 255) return 0;
      // A zero length clears the context and is accepted even with a null pointer. Old bytes stay
      // in the array but count for nothing, as context_len decides how many are used.
      if (in->context_len == 0) {
        data->context_len = 0;
        return 1;
      }
      if (in->context == nullptr) return 0;
      memcpy(data->context, in->context, in->context_len);
      data->context_len = in->context_len;
      return 1;
    }
    case ED25519PH_CTRL_GET_CONTEXT: {
      ED25519PH_CONTEXT *out = static_cast<ED25519PH_CONTEXT *>(p2);
      if (out == nullptr || data == nullptr) return 0;
      // The pointer handed out refers to the operation state itself: it must not be freed, a later
      // set control changes the bytes behind it, and cleanup ends its life. An empty context is
      // reported as null and 0.
      out->context = data->context_len == 0 ? nullptr : data->context;
      out->context_len = size_t(data->context_len);
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
      return 0;
  }
}

}  // namespace

extern "C" {

// The identifier bytes repeat kX25519Oid of keys.cpp, and the two must stay the same for the key
// layer and the parsers there to agree on the type.
const EVP_PKEY_ASN1_METHOD x25519_asn1_meth = {
    .type = EVP_PKEY_X25519,
    .oid = {0x2b, 0x65, 0x6e},
    .oid_len = 3,
    .name = "X25519",
    .info = "X25519 algorithm",
    .pub_decode = X25519Methods::pub_decode,
    .pub_encode = X25519Methods::pub_encode,
    .pub_cmp = X25519Methods::pub_cmp,
    .priv_decode = X25519Methods::priv_decode,
    .priv_encode = X25519Methods::priv_encode,
    .priv_encode_v2 = X25519Methods::priv_encode_v2,
    .set_priv_raw = X25519Methods::set_priv_raw,
    .set_pub_raw = X25519Methods::set_pub_raw,
    .get_priv_raw = X25519Methods::get_priv_raw,
    .get_pub_raw = X25519Methods::get_pub_raw,
    .size = X25519Methods::size,
    .bits = X25519Methods::bits,
    .free = free_payload,
};

// Entries not named here are null, so this type offers derivation and key generation but no
// signing.
const EVP_PKEY_METHOD x25519_pkey_meth = {
    .pkey_id = EVP_PKEY_X25519,
    .copy = pkey_x25519_copy,
    .keygen = pkey_x25519_keygen,
    .derive = pkey_x25519_derive,
    .ctrl = pkey_x25519_ctrl,
};

const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth = {
    .type = EVP_PKEY_ED25519,
    .oid = {0x2b, 0x65, 0x70},
    .oid_len = 3,
    .name = "ED25519",
    .info = "ED25519 algorithm",
    .pub_decode = Ed25519Methods::pub_decode,
    .pub_encode = Ed25519Methods::pub_encode,
    .pub_cmp = Ed25519Methods::pub_cmp,
    .priv_decode = Ed25519Methods::priv_decode,
    .priv_encode = Ed25519Methods::priv_encode,
    .priv_encode_v2 = Ed25519Methods::priv_encode_v2,
    .set_priv_raw = Ed25519Methods::set_priv_raw,
    .set_pub_raw = Ed25519Methods::set_pub_raw,
    .get_priv_raw = Ed25519Methods::get_priv_raw,
    .get_pub_raw = Ed25519Methods::get_pub_raw,
    .size = Ed25519Methods::size,
    .bits = Ed25519Methods::bits,
    .free = free_payload,
};

// Has no object identifier, and its encode, decode and compare entries stay null: such keys come
// in and go out as raw bytes only. It shares the Ed25519 record, which is why the Ed25519
// functions fit.
const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth = {
    .type = EVP_PKEY_ED25519PH,
    .oid = {},
    .oid_len = 0,
    .name = "ED25519ph",
    .info = "ED25519ph algorithm",
    .set_priv_raw = Ed25519Methods::set_priv_raw,
    .set_pub_raw = Ed25519Methods::set_pub_raw,
    .get_priv_raw = Ed25519Methods::get_priv_raw,
    .get_pub_raw = Ed25519Methods::get_pub_raw,
    .size = Ed25519Methods::size,
    .bits = Ed25519Methods::bits,
    .free = free_payload,
};

}  // extern "C"

namespace {

// Allocates before changing pkey, so running out of memory leaves the key as it was. Afterwards
// pkey has the X25519 key method and a record with both halves, and its former record is freed.
int pkey_x25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey) {
  X25519_RAW_KEY *rec = static_cast<X25519_RAW_KEY *>(OPENSSL_malloc(sizeof(X25519_RAW_KEY)));
  if (rec == nullptr) return 0;
  evp_pkey_set_method(pkey, &x25519_asn1_meth);
  X25519_keypair(rec->public_key, rec->private_key);
  rec->has_private_key = 1;
  OPENSSL_free(pkey->key);
  pkey->key = rec;
  return 1;
}

int pkey_ed25519_keygen(EVP_PKEY_CTX *, EVP_PKEY *pkey) {
  ED25519_RAW_KEY *rec = static_cast<ED25519_RAW_KEY *>(OPENSSL_malloc(sizeof(ED25519_RAW_KEY)));
  if (rec == nullptr) return 0;
  evp_pkey_set_method(pkey, &ed25519_asn1_meth);
  uint8_t seed[32], pub[32], sk[64];
  RAND_bytes(seed, sizeof(seed));
  // Derives the pair from the random seed. The first half of sk is that seed again, which is what
  // the record stores.
  ED25519_keypair_from_seed(pub, sk, seed);
  memcpy(rec->seed, sk, 32);
  memcpy(rec->public_key, pub, 32);
  // The seed and the signing key are wiped from the stack; pub is not secret and is left.
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(sk, sizeof(sk));
  rec->has_private_key = 1;
  OPENSSL_free(pkey->key);
  pkey->key = rec;
  return 1;
}

// Static storage starts zeroed, so entries that the init functions below do not set stay null.
// Each table has its own once flag and is filled on first use.
EVP_PKEY_METHOD g_ed25519_pkey_meth;
CRYPTO_once_t g_ed25519_pkey_meth_once = CRYPTO_ONCE_INIT;
EVP_PKEY_METHOD g_ed25519ph_pkey_meth;
CRYPTO_once_t g_ed25519ph_pkey_meth_once = CRYPTO_ONCE_INIT;

void ed25519_pkey_meth_init() {
  g_ed25519_pkey_meth.pkey_id = EVP_PKEY_ED25519;
  g_ed25519_pkey_meth.copy = pkey_ed25519_copy;
  g_ed25519_pkey_meth.keygen = pkey_ed25519_keygen;
  // The message entries are set, not sign and verify, because Ed25519 needs the whole message and
  // not a digest.
  g_ed25519_pkey_meth.sign_message = pkey_ed25519_sign_message;
  g_ed25519_pkey_meth.verify_message = pkey_ed25519_verify_message;
}

// Sets sign and verify, which take a digest, plus init, copy, cleanup and ctrl to manage the
// context string. No keygen entry is set.
void ed25519ph_pkey_meth_init() {
  g_ed25519ph_pkey_meth.pkey_id = EVP_PKEY_ED25519PH;
  g_ed25519ph_pkey_meth.init = pkey_ed25519ph_init;
  g_ed25519ph_pkey_meth.copy = pkey_ed25519ph_copy;
  g_ed25519ph_pkey_meth.cleanup = pkey_ed25519ph_cleanup;
  g_ed25519ph_pkey_meth.sign = pkey_ed25519ph_sign;
  g_ed25519ph_pkey_meth.verify = pkey_ed25519ph_verify;
  g_ed25519ph_pkey_meth.ctrl = pkey_ed25519ph_ctrl;
}

}  // namespace

extern "C" const EVP_PKEY_METHOD *EVP_PKEY_ed25519_pkey_meth(void) noexcept {
  // CRYPTO_once runs the init function a single time even when threads race, and the others wait
  // until the table is complete. The table returned is static and must not be freed.
  CRYPTO_once(&g_ed25519_pkey_meth_once, ed25519_pkey_meth_init);
  return &g_ed25519_pkey_meth;
}

extern "C" const EVP_PKEY_METHOD *EVP_PKEY_ed25519ph_pkey_meth(void) noexcept {
  CRYPTO_once(&g_ed25519ph_pkey_meth_once, ed25519ph_pkey_meth_init);
  return &g_ed25519ph_pkey_meth;
}
