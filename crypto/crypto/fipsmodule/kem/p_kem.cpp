// The KEM operation method of the key layer (key generation, deterministic key generation,
// encapsulation, decapsulation) and the parameter setters.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include "../../evp/internal.h"
#include "kem.h"

namespace {

// Connects the generic key layer to the KEM method tables. An operation first resolves its
// parameter set, from the context's own record or else from the context's key, then answers a size
// query or checks the buffers, and only then calls the set's function. Encapsulation and
// decapsulation also need the matching half of the key to be present. Generated keys are built in
// a separate payload and attached to the EVP_PKEY at the end, while the parameter setters attach a
// payload that has a set but no key bytes.
struct KemPkeyCtx {
  const KEM *kem;
};

// The zeroed record means that no set has been chosen, which makes resolve fall back to the
// context's key.
int pkey_kem_init(EVP_PKEY_CTX *ctx) {
  auto *data = static_cast<KemPkeyCtx *>(OPENSSL_zalloc(sizeof(KemPkeyCtx)));
  if (data == nullptr) return 0;
  ctx->data = data;
  return 1;
}

// Only the small record is owned; the KEM it points to is a constant table entry.
void pkey_kem_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// The context's own set, else its key's; reports reason 124 when neither gives one.
const KEM *resolve(const EVP_PKEY_CTX *ctx) {
  const auto *data = static_cast<const KemPkeyCtx *>(ctx->data);
  if (data != nullptr && data->kem != nullptr) return data->kem;
  // The type is tested before the cast below, because the payload of another key type has a
  // different layout.
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  const KEM *kem = static_cast<const KEM_KEY *>(ctx->key->key)->kem;
  if (kem == nullptr) OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
  return kem;
}

// The context's KEM key, or null after reason 126.
const KEM_KEY *context_key(const EVP_PKEY_CTX *ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  return static_cast<const KEM_KEY *>(ctx->key->key);
}

// Generates into a fresh payload with gen, then attaches it to pkey.
template <typename Gen>
int keygen_into(EVP_PKEY *pkey, const KEM *kem, Gen &&gen) {
  // Zeroed because KEM_KEY_init starts by freeing whatever the two pointers hold.
  auto *key = static_cast<KEM_KEY *>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  if (key == nullptr) return 0;
  size_t pk_len = kem->public_key_len, sk_len = kem->secret_key_len;
  // The order matters: pkey is not touched until the key bytes exist, so a failed generation
  // leaves it unchanged. The short-circuit also keeps gen from running on buffers that were not
  // allocated.
  if (!KEM_KEY_init(key, kem) || !gen(key, &pk_len, &sk_len) ||
      !pkey_set_type(pkey, EVP_PKEY_KEM, nullptr, -1)) {
    KEM_KEY_free(key);
    return 0;
  }
  // Key generation writes the hash of the public half itself.
  key->secret_key_checked = kem->method->check_secret_key != nullptr ? 1 : 0;
  // From here pkey owns the payload, which is why no later step may fail.
  pkey->key = key;
  return 1;
}

int pkey_kem_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM *kem = resolve(ctx);
  if (kem == nullptr) return 0;
  // The lambda supplies only the call that differs between random and seeded generation;
  // keygen_into handles allocation, cleanup and attachment for both.
  return keygen_into(pkey, kem, [&](KEM_KEY *key, size_t *pk_len, size_t *sk_len) {
    return kem->method->keygen(key->public_key, pk_len, key->secret_key, sk_len);
  });
}

int pkey_kem_keygen_deterministic(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed, size_t *seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM *kem = resolve(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A null seed is a size query: it reports the needed length, 64 for the sets in the table, and
  // pkey is left alone.
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  // The seed length must match exactly; a longer seed is refused, not truncated.
  if (*seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SEED_LENGTH);
    return 0;
  }
  return keygen_into(pkey, kem, [&](KEM_KEY *key, size_t *pk_len, size_t *sk_len) {
    return kem->method->keygen_deterministic(key->public_key, pk_len, key->secret_key, sk_len, seed);
  });
}

// Meant to be called twice: first with both output pointers null to learn the sizes, then with
// buffers. ct_len and ss_len carry capacities in and the written lengths out.
int pkey_kem_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len) {
  const KEM *kem = resolve(ctx);
  if (kem == nullptr) return 0;
  if (ct_len == nullptr || ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The query needs only a parameter set, so it is answered before any key is looked up. For
  // ML-KEM-768 it gives 1088 and 32.
  if (ct == nullptr && ss == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  // Just one null buffer is an error, not a partial query.
  if (ct == nullptr || ss == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Larger buffers are accepted; the lengths are cut down to the real sizes after success.
  if (*ct_len < kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const KEM_KEY *key = context_key(ctx);
  if (key == nullptr) return 0;
  // A payload that only had its parameters set, or only a secret key loaded, has no public half to
  // encapsulate to.
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (!kem->method->encaps(ct, ct_len, ss, ss_len, key->public_key)) return 0;
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX *ctx, uint8_t *ct, size_t *ct_len, uint8_t *ss,
                                       size_t *ss_len, const uint8_t *seed, size_t *seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM *kem = resolve(ctx);
  if (kem == nullptr) return 0;
  if (ct_len == nullptr || ss_len == nullptr || seed_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The query form needs all three pointers null. A null seed with real buffers is reported as a
  // missing parameter instead, so it can't be mistaken for a request for random encapsulation.
  if (ct == nullptr && ss == nullptr && seed == nullptr) {
    *ct_len = kem->ciphertext_len;
    *ss_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (ct == nullptr || ss == nullptr || seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  if (*ct_len < kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  // The two outputs may be oversized, but the seed has to be exactly encaps_seed_len bytes, 32 for
  // the sets in the table.
  if (*seed_len != kem->encaps_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SEED_LENGTH);
    return 0;
  }
  const KEM_KEY *key = context_key(ctx);
  if (key == nullptr) return 0;
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (!kem->method->encaps_deterministic(ct, ct_len, ss, ss_len, key->public_key, seed)) return 0;
  *ct_len = kem->ciphertext_len;
  *ss_len = kem->shared_secret_len;
  return 1;
}

int pkey_kem_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *ss, size_t *ss_len, const uint8_t *ct, size_t ct_len) {
  const KEM *kem = resolve(ctx);
  if (kem == nullptr) return 0;
  if (ss_len == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Only ss decides whether this is a size query; ct and ct_len are not examined in that case.
  if (ss == nullptr) {
    *ss_len = kem->shared_secret_len;
    return 1;
  }
  // The ciphertext length must be exact because the method's decaps takes no length for it, while
  // ss_len is a capacity. Both failures give the same error.
  if (ct_len != kem->ciphertext_len || *ss_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const KEM_KEY *key = context_key(ctx);
  if (key == nullptr) return 0;
  // A key imported from its public bytes alone ends here.
  if (key->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // The shortcut needs both a key that passed its check and a set that offers the function.
  // Otherwise the plain decaps runs.
  const bool checked = key->secret_key_checked != 0 && kem->method->decaps_checked_key != nullptr;
  if (!(checked ? kem->method->decaps_checked_key : kem->method->decaps)(ss, ss_len, ct, key->secret_key)) {
    return 0;
  }
  *ss_len = kem->shared_secret_len;
  return 1;
}

// Static storage starts zeroed, so the slots that the initialiser does not assign stay null.
EVP_PKEY_METHOD g_kem_pkey_meth;
CRYPTO_once_t g_kem_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_kem_pkey_meth_init(void) {
  g_kem_pkey_meth.pkey_id = EVP_PKEY_KEM;
  g_kem_pkey_meth.init = pkey_kem_init;
  g_kem_pkey_meth.cleanup = pkey_kem_cleanup;
  g_kem_pkey_meth.keygen = pkey_kem_keygen;
  g_kem_pkey_meth.keygen_deterministic = pkey_kem_keygen_deterministic;
  g_kem_pkey_meth.encapsulate_deterministic = pkey_kem_encapsulate_deterministic;
  g_kem_pkey_meth.encapsulate = pkey_kem_encapsulate;
  g_kem_pkey_meth.decapsulate = pkey_kem_decapsulate;
}

int bind_params(EVP_PKEY *pkey, int nid) {
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  evp_pkey_set_method(pkey, &kem_asn1_meth);
  // Zeroed directly, not through KEM_KEY_init, so both buffers stay null. Seed import depends on
  // that, and the null pointers are how other functions see that no key is set.
  auto *key = static_cast<KEM_KEY *>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  if (key == nullptr) return 0;
  key->kem = kem;
  pkey->key = key;
  return 1;
}

}  // namespace

extern "C" const EVP_PKEY_METHOD *EVP_PKEY_kem_pkey_meth(void) noexcept {
  // Filling the table under CRYPTO_once lets several threads ask for it first without seeing it
  // half written.
  CRYPTO_once(&g_kem_pkey_meth_once, EVP_PKEY_kem_pkey_meth_init);
  return &g_kem_pkey_meth;
}

extern "C" int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid) noexcept {
  // A context of another key type has a record of its own kind in data: never write into it.
  if (ctx == nullptr || ctx->data == nullptr || ctx->method == nullptr ||
      ctx->method->pkey_id != EVP_PKEY_KEM) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A context that has a key takes its set from that key, so a separate choice could contradict
  // it.
  if (ctx->key != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  const KEM *kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  static_cast<KemPkeyCtx *>(ctx->data)->kem = kem;
  return 1;
}

extern "C" int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid) noexcept {
  if (pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  return bind_params(pkey, nid);
}

extern "C" EVP_PKEY *EVP_PKEY_kem_new(int nid) noexcept {
  EVP_PKEY *pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  // The new key is freed on failure, so the caller gets either a key bound to a set or null.
  if (!bind_params(pkey, nid)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

extern "C" EVP_PKEY *EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t *in, size_t len) noexcept {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EVP_PKEY *pkey = EVP_PKEY_kem_new(nid);
  if (pkey == nullptr) return nullptr;
  auto *key = static_cast<KEM_KEY *>(pkey->key);
  // The length can be judged only once the nid has been turned into a set, hence the key is
  // created first and freed again on a mismatch.
  if (len != key->kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  if (!KEM_KEY_set_raw_public_key(key, in)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}
