// AES-GCM AEAD methods: plain, and the TLS 1.2 and TLS 1.3 record variants whose seals refuse
// any nonce that does not strictly advance the record counter.

#include <klt_lc/bytestring.h>
#include <stdio.h>
#include <stdlib.h>

#include "internal.h"

// Builds the EVP_AEAD method tables for AES-GCM and the seal and open routines behind them. A
// public getter fills its table once through fill_table; init then expands the key into state held
// inside the EVP_AEAD_CTX, and seal and open read that state. Both directions try
// CRYPTO_gcm128_short_message first and fall back to a streaming GCM_CTX when it returns 0. The
// two TLS variants wrap the plain seal with a counter check that changes the context, while all
// three share one open routine. Init must come before any other use of a context.
#define AES_ERROR(reason) OPENSSL_PUT_ERROR(CIPHER, reason)

namespace {

// Everything a seal or open needs from the key. It is filled once by aead_aes_gcm_init_impl and
// only read afterwards; per-message data lives on the stack of the call.
struct AES_GCM_AEAD_STATE {
  AES_KEY aes_key;
  GCM_KEY gcm_key;
  ctr128_f ctr_func;
};

// base must stay the first member: aead_aes_gcm_init and aead_aes_gcm_open_gather view the same
// storage as a bare AES_GCM_AEAD_STATE, so anything placed before it would make them read or write
// the wrong bytes. The same holds for the TLS 1.3 state.
struct AES_GCM_TLS12_AEAD_STATE {
  AES_GCM_AEAD_STATE base;
  // Lowest counter the next seal will accept, that is, the last accepted one plus 1.
  uint64_t min_next_counter;
};

struct AES_GCM_TLS13_AEAD_STATE {
  AES_GCM_AEAD_STATE base;
  uint64_t min_next_counter;
  // The low 8 nonce bytes of the first sealed record. The seal reads it only after first_record
  // has dropped to 0.
  uint64_t nonce_mask;
  uint8_t first_record;
};

// The state is placed directly in the context's opaque bytes, not on the heap, so it has to fit
// there in size and alignment. The TLS 1.3 state is checked because it holds the fields of the
// other two and more.
static_assert(sizeof(AES_GCM_TLS13_AEAD_STATE) <= EVP_AEAD_MAX_STATE_SIZE, "state too large");
static_assert(alignof(AES_GCM_TLS13_AEAD_STATE) <= alignof(evp_aead_ctx_st_state), "alignment");

template <typename T>
T *state_of(EVP_AEAD_CTX *ctx) {
  return reinterpret_cast<T *>(ctx->state.opaque);
}
template <typename T>
const T *state_of(const EVP_AEAD_CTX *ctx) {
  return reinterpret_cast<const T *>(ctx->state.opaque);
}

int aead_aes_gcm_init_impl(AES_GCM_AEAD_STATE *st, size_t *out_tag_len, const uint8_t *key, size_t key_len,
                           size_t tag_len) {
  const size_t key_bits = key_len * 8;
  // Lengths of 16, 24 and 32 bytes pass. The check also keeps a bad length from reaching
  // aes_ctr_set_key, which aborts the process instead of returning an error.
  if (key_bits != 128 && key_bits != 192 && key_bits != 256) {
    AES_ERROR(CIPHER_R_BAD_KEY_LENGTH);
    return 0;
  }
  // The default is resolved before the upper bound is tested, so the value handed back is the real
  // tag length and at most 16.
  if (tag_len == EVP_AEAD_DEFAULT_TAG_LENGTH) tag_len = 16;
  if (tag_len > 16) {
    AES_ERROR(CIPHER_R_TAG_TOO_LARGE);
    return 0;
  }
  // No single-block routine is requested, hence the nullptr: aes_ctr_set_key passes it to the GCM
  // key setup itself, and later calls need only the counter-mode routine.
  st->ctr_func = aes_ctr_set_key(&st->aes_key, &st->gcm_key, nullptr, key, key_len);
  *out_tag_len = tag_len;
  return 1;
}

int aead_aes_gcm_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  size_t actual;
  if (!aead_aes_gcm_init_impl(state_of<AES_GCM_AEAD_STATE>(ctx), &actual, key, key_len, tag_len)) {
    return 0;
  }
  // The narrowing loses nothing, since the init above lets through at most 16.
  ctx->tag_len = uint8_t(actual);
  return 1;
}

int aead_aes_gcm_tls12_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  // Written through the larger type before the shared init fills base; the two touch separate
  // bytes, so the counter survives that call.
  state_of<AES_GCM_TLS12_AEAD_STATE>(ctx)->min_next_counter = 0;
  return aead_aes_gcm_init(ctx, key, key_len, tag_len);
}

int aead_aes_gcm_tls13_init(EVP_AEAD_CTX *ctx, const uint8_t *key, size_t key_len, size_t tag_len) {
  auto *st = state_of<AES_GCM_TLS13_AEAD_STATE>(ctx);
  st->min_next_counter = 0;
  // Marks that no nonce has been seen yet, so the first seal will learn the mask instead of
  // checking against it.
  st->first_record = 1;
  return aead_aes_gcm_init(ctx, key, key_len, tag_len);
}

// The state lies inside the context and owns no heap memory, so there is nothing to free.
void aead_aes_gcm_cleanup(EVP_AEAD_CTX *) {}

int aead_aes_gcm_seal_scatter_impl(const AES_GCM_AEAD_STATE *st, uint8_t *out, uint8_t *out_tag,
                                   size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                   size_t nonce_len, const uint8_t *in, size_t in_len,
                                   const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                   size_t ad_len, size_t tag_len) {
  // Catches wrap-around of the sum: with extra_in_len at SIZE_MAX and a 16-byte tag it comes to
  // 15, which is below 16. Without this test the wrapped sum would pass the buffer check that
  // follows.
  if (extra_in_len + tag_len < tag_len) {
    AES_ERROR(CIPHER_R_TOO_LARGE);
    return 0;
  }
  if (extra_in_len + tag_len > max_out_tag_len) {
    AES_ERROR(CIPHER_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (nonce_len == 0) {
    AES_ERROR(CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  const AES_KEY *key = &st->aes_key;
  // The one-call path takes a single input, so it is tried only without extra input. A return of 0
  // from it means the message goes through the streaming path below.
  if (extra_in_len == 0) {
    uint8_t tag[16];
    if (CRYPTO_gcm128_short_message(&st->gcm_key, key, nonce, nonce_len, ad, ad_len, in, in_len, out, tag,
                                    1)) {
      // The full 16-byte tag is built locally and only its first tag_len bytes are copied out, so
      // a shorter configured tag is a truncation.
      memcpy(out_tag, tag, tag_len);
      *out_tag_len = tag_len;
      OPENSSL_cleanse(tag, sizeof(tag));
      return 1;
    }
  }
  // setiv initialises every per-message field; the key table is only pointed at.
  GCM_CTX gcm;
  gcm.gcm_key = &st->gcm_key;
  CRYPTO_gcm128_setiv(&gcm, key, nonce, nonce_len);
  // GCM hashes the additional data ahead of the ciphertext, so the order is fixed. The extra input
  // continues the same key stream, but its ciphertext goes to the front of out_tag instead of out.
  int ok = (ad_len == 0 || CRYPTO_gcm128_add_aad(&gcm, ad, ad_len)) &&
           CRYPTO_gcm128_encrypt_ctr32(&gcm, key, in, out, in_len, st->ctr_func) &&
           (extra_in_len == 0 ||
            CRYPTO_gcm128_encrypt_ctr32(&gcm, key, extra_in, out_tag, extra_in_len, st->ctr_func));
  if (ok) {
    CRYPTO_gcm128_finish(&gcm, nullptr, 0);
    // finish leaves the tag in ghash_acc. With 1 byte of extra input and a 16-byte tag, out_tag[0]
    // holds the extra ciphertext, the tag starts at out_tag + 1 and the reported length is 17.
    memcpy(out_tag + extra_in_len, gcm.ghash_acc, tag_len);
    *out_tag_len = extra_in_len + tag_len;
  }
  OPENSSL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

int aead_aes_gcm_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag, size_t *out_tag_len,
                              size_t max_out_tag_len, const uint8_t *nonce, size_t nonce_len,
                              const uint8_t *in, size_t in_len, const uint8_t *extra_in, size_t extra_in_len,
                              const uint8_t *ad, size_t ad_len) {
  return aead_aes_gcm_seal_scatter_impl(state_of<AES_GCM_AEAD_STATE>(ctx), out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len, extra_in, extra_in_len,
                                        ad, ad_len, ctx->tag_len);
}

int aead_aes_gcm_open_gather_impl(const AES_GCM_AEAD_STATE *st, uint8_t *out, const uint8_t *nonce,
                                  size_t nonce_len, const uint8_t *in, size_t in_len, const uint8_t *in_tag,
                                  size_t in_tag_len, const uint8_t *ad, size_t ad_len, size_t tag_len) {
  if (nonce_len == 0) {
    AES_ERROR(CIPHER_R_INVALID_NONCE_SIZE);
    return 0;
  }
  // The tag must have exactly the length fixed at init. A mismatch gives the same error as a tag
  // that does not verify.
  if (in_tag_len != tag_len) {
    AES_ERROR(CIPHER_R_BAD_DECRYPT);
    return 0;
  }
  const AES_KEY *key = &st->aes_key;
  uint8_t tag[16];
  if (CRYPTO_gcm128_short_message(&st->gcm_key, key, nonce, nonce_len, ad, ad_len, in, in_len, out, tag, 0)) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ, which an ordinary memcmp does
    // not promise.
    const int ok = CRYPTO_memcmp(tag, in_tag, tag_len) == 0;
    OPENSSL_cleanse(tag, sizeof(tag));
    if (!ok) AES_ERROR(CIPHER_R_BAD_DECRYPT);
    return ok;
  }
  // setiv initialises every per-message field; the key table is only pointed at.
  GCM_CTX gcm;
  gcm.gcm_key = &st->gcm_key;
  CRYPTO_gcm128_setiv(&gcm, key, nonce, nonce_len);
  // This writes to out before the tag has been compared, so the contents of out count only if the
  // function returns 1.
  int ok = (ad_len == 0 || CRYPTO_gcm128_add_aad(&gcm, ad, ad_len)) &&
           CRYPTO_gcm128_decrypt_ctr32(&gcm, key, in, out, in_len, st->ctr_func);
  if (ok) {
    CRYPTO_gcm128_finish(&gcm, nullptr, 0);
    if (CRYPTO_memcmp(gcm.ghash_acc, in_tag, tag_len) != 0) {
      AES_ERROR(CIPHER_R_BAD_DECRYPT);
      ok = 0;
    }
  }
  OPENSSL_cleanse(&gcm, sizeof(gcm));
  return ok;
}

int aead_aes_gcm_open_gather(const EVP_AEAD_CTX *ctx, uint8_t *out, const uint8_t *nonce, size_t nonce_len,
                             const uint8_t *in, size_t in_len, const uint8_t *in_tag, size_t in_tag_len,
                             const uint8_t *ad, size_t ad_len) {
  return aead_aes_gcm_open_gather_impl(state_of<AES_GCM_AEAD_STATE>(ctx), out, nonce, nonce_len, in, in_len,
                                       in_tag, in_tag_len, ad, ad_len, ctx->tag_len);
}

// The context is const at the interface, but the record variants must advance their counter on
// every seal; the caller owns the context exclusively for that call.
int aead_aes_gcm_tls12_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                    size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                    size_t nonce_len, const uint8_t *in, size_t in_len,
                                    const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                    size_t ad_len) {
  auto *st = state_of<AES_GCM_TLS12_AEAD_STATE>(const_cast<EVP_AEAD_CTX *>(ctx));
  if (nonce_len != 12) {
    AES_ERROR(CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  // The last 8 of the 12 nonce bytes, read big-endian, are the record counter.
  const uint64_t given = CRYPTO_load_u64_be(nonce + 4);
  // UINT64_MAX is refused because adding 1 would wrap the minimum to 0 and let old counters
  // through again. Gaps are allowed: after counter 5 the minimum is 6, so 5 fails, while 9 passes
  // and moves the minimum to 10.
  if (given == UINT64_MAX || given < st->min_next_counter) {
    AES_ERROR(CIPHER_R_INVALID_NONCE);
    return 0;
  }
  // Advanced before sealing, so a counter is used up even if the seal then fails, for example on a
  // short tag buffer.
  st->min_next_counter = given + 1;
  return aead_aes_gcm_seal_scatter_impl(&st->base, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len,
                                        ctx->tag_len);
}

int aead_aes_gcm_tls13_seal_scatter(const EVP_AEAD_CTX *ctx, uint8_t *out, uint8_t *out_tag,
                                    size_t *out_tag_len, size_t max_out_tag_len, const uint8_t *nonce,
                                    size_t nonce_len, const uint8_t *in, size_t in_len,
                                    const uint8_t *extra_in, size_t extra_in_len, const uint8_t *ad,
                                    size_t ad_len) {
  auto *st = state_of<AES_GCM_TLS13_AEAD_STATE>(const_cast<EVP_AEAD_CTX *>(ctx));
  if (nonce_len != 12) {
    AES_ERROR(CIPHER_R_UNSUPPORTED_NONCE_SIZE);
    return 0;
  }
  const uint64_t given = CRYPTO_load_u64_be(nonce + 4);
  uint64_t seq;
  // TLS 1.3 XORs the record number into a fixed IV. The first record counts as number 0, so its
  // nonce bytes are the mask itself.
  if (st->first_record) {
    st->nonce_mask = given;
    st->first_record = 0;
    seq = 0;
  } else {
    // XOR with the mask recovers the record number. If the mask ends in 0xA7 and this nonce ends
    // in 0xA6, with the other bytes equal, the number is 1; repeating 0xA7 gives 0, which is below
    // the minimum of 1 and is refused.
    seq = given ^ st->nonce_mask;
    if (seq == UINT64_MAX) {
      AES_ERROR(CIPHER_R_INVALID_NONCE);
      return 0;
    }
  }
  if (seq < st->min_next_counter) {
    AES_ERROR(CIPHER_R_INVALID_NONCE);
    return 0;
  }
  st->min_next_counter = seq + 1;
  return aead_aes_gcm_seal_scatter_impl(&st->base, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                        nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len,
                                        ctx->tag_len);
}

// State of a TLS 1.3 context: SEQUENCE { version 1, min_next_counter, nonce_mask, first_record }.
int aead_aes_gcm_tls13_serialize_state(const EVP_AEAD_CTX *ctx, CBB *cbb) {
  const auto *st = state_of<AES_GCM_TLS13_AEAD_STATE>(ctx);
  CBB seq;
  // The key is not part of the output, so whoever restores this state must supply the same key
  // through init.
  if (!CBB_add_asn1(cbb, &seq, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&seq, 1) ||
      !CBB_add_asn1_uint64(&seq, st->min_next_counter) || !CBB_add_asn1_uint64(&seq, st->nonce_mask) ||
      !CBB_add_asn1_bool(&seq, st->first_record ? 1 : 0)) {
    AES_ERROR(ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // Flushing writes the length of the still open SEQUENCE into the parent.
  return CBB_flush(cbb);
}

int aead_aes_gcm_tls13_deserialize_state(EVP_AEAD_CTX *ctx, CBS *cbs) {
  auto *st = state_of<AES_GCM_TLS13_AEAD_STATE>(ctx);
  CBS seq;
  uint64_t version;
  int first_record;
  // Call this after init, which would otherwise reset the restored counter to 0. The fields are
  // read in the order in which the serializer writes them, and a version other than 1 is rejected.
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&seq, &version) || version != 1 ||
      !CBS_get_asn1_uint64(&seq, &st->min_next_counter) || !CBS_get_asn1_uint64(&seq, &st->nonce_mask) ||
      !CBS_get_asn1_bool(&seq, &first_record)) {
    AES_ERROR(CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
    return 0;
  }
  st->first_record = first_record ? 1 : 0;
  return 1;
}

enum class Variant { kPlain, kTls12, kTls13 };

void fill_table(EVP_AEAD *out, uint8_t key_len, uint16_t id, Variant v) {
  // Hooks not assigned below stay null; for the plain and TLS 1.2 tables these include
  // serialize_state and deserialize_state.
  memset(out, 0, sizeof(*out));
  out->key_len = key_len;
  out->nonce_len = 12;
  out->max_overhead = 16;
  out->max_tag_len = 16;
  out->method_id = id;
  out->supports_extra_in = 1;
  out->cleanup = aead_aes_gcm_cleanup;
  // Opening checks no counter and needs only the base state, so one routine serves all variants.
  out->open_gather = aead_aes_gcm_open_gather;
  switch (v) {
    case Variant::kPlain:
      out->init = aead_aes_gcm_init;
      out->seal_scatter = aead_aes_gcm_seal_scatter;
      break;
    case Variant::kTls12:
      out->init = aead_aes_gcm_tls12_init;
      out->seal_scatter = aead_aes_gcm_tls12_seal_scatter;
      break;
    case Variant::kTls13:
      out->init = aead_aes_gcm_tls13_init;
      out->seal_scatter = aead_aes_gcm_tls13_seal_scatter;
      out->serialize_state = aead_aes_gcm_tls13_serialize_state;
      out->deserialize_state = aead_aes_gcm_tls13_deserialize_state;
      break;
  }
}

}  // namespace

// Each use defines static storage, a once flag and a getter. CRYPTO_once makes concurrent first
// calls fill the table a single time, and each later call returns the same pointer.
#define AES_GCM_METHOD(name, key_len, id, variant)                                     \
  static EVP_AEAD name##_storage;                                                      \
  static CRYPTO_once_t name##_once = CRYPTO_ONCE_INIT;                                 \
  static void name##_init(void) { fill_table(&name##_storage, key_len, id, variant); } \
  extern "C" const EVP_AEAD *name(void) noexcept {                                     \
    CRYPTO_once(&name##_once, name##_init);                                            \
    return &name##_storage;                                                            \
  }

// The numbers are the key length in bytes and then the method id; that both are 16 in this row is
// a coincidence.
AES_GCM_METHOD(EVP_aead_aes_128_gcm, 16, 16, Variant::kPlain)
AES_GCM_METHOD(EVP_aead_aes_256_gcm, 32, 18, Variant::kPlain)
AES_GCM_METHOD(EVP_aead_aes_128_gcm_tls12, 16, 21, Variant::kTls12)
AES_GCM_METHOD(EVP_aead_aes_256_gcm_tls12, 32, 22, Variant::kTls12)
AES_GCM_METHOD(EVP_aead_aes_128_gcm_tls13, 16, 23, Variant::kTls13)
AES_GCM_METHOD(EVP_aead_aes_256_gcm_tls13, 32, 24, Variant::kTls13)

extern "C" ctr128_f aes_ctr_set_key(AES_KEY *aes_key, GCM_KEY *gcm_key, block128_f *out_block,
                                    const uint8_t *key, size_t key_bytes) noexcept {
  // A wrong length ends the process, so callers have to validate it first, as
  // aead_aes_gcm_init_impl does.
  if (!(key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8)) {
    fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", "crypto/fipsmodule/cipher/e_aes", __LINE__,
            KLT_LC_PREFIX_STR "aes_ctr_set_key",
            "key_bytes == 128 / 8 || key_bytes == 192 / 8 || key_bytes == 256 / 8");
    abort();
  }
  const enum aes_impl impl = aes_select_impl(OPENSSL_ia32cap_P);
  // Key expansion, block encryption and counter mode are taken from one implementation, because
  // the layout of an expanded key can differ between implementations.
  const aes_impl_funcs f = aes_impl_funcs_for(impl);
  f.set_encrypt_key(key, unsigned(key_bytes * 8), aes_key);
  // Runs after the key expansion because the GCM setup encrypts with aes_key to derive its hash
  // key.
  if (gcm_key != nullptr) CRYPTO_gcm128_set_key(gcm_key, aes_key, f.encrypt, impl == AES_IMPL_HW);
  if (out_block != nullptr) *out_block = f.encrypt;
  return f.ctr32;
}
