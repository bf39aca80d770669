// The PQ DSA operation method: key generation, whole-message signing and verification (pure
// ML-DSA, empty context) and the digest entries over a 64-byte external mu.

#include <klt_lc/err.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>

#include "../../evp/internal.h"
#include "pqdsa.h"

namespace {

// Connects the generic EVP_PKEY operations to the ML-DSA routines through a method table that is
// filled once on first request. The four sign and verify entries are thin wrappers that pass a
// flag to one shared signer or verifier, choosing between a whole message and a precomputed mu.
// Each operation first settles on a parameter set, taken from the context data or else from the
// attached key, and then calls that set's own function table. Parameters can also be bound to an
// empty key, whose buffers the decoders fill later.
struct PqdsaPkeyCtx {
  const PQDSA *pqdsa;
};

// The zeroed allocation leaves pqdsa null, which resolve and verify_generic read as "take the
// parameter set from the key".
int pkey_pqdsa_init(EVP_PKEY_CTX *ctx) {
  auto *data = static_cast<PqdsaPkeyCtx *>(OPENSSL_zalloc(sizeof(PqdsaPkeyCtx)));
  if (data == nullptr) return 0;
  ctx->data = data;
  return 1;
}

void pkey_pqdsa_cleanup(EVP_PKEY_CTX *ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// A set stored in the context wins over the key's. The type check must come before the cast,
// because key->key is an untyped payload that is a PQDSA_KEY only for EVP_PKEY_PQDSA.
const PQDSA *resolve(const EVP_PKEY_CTX *ctx) {
  const auto *data = static_cast<const PqdsaPkeyCtx *>(ctx->data);
  if (data != nullptr && data->pqdsa != nullptr) return data->pqdsa;
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != EVP_PKEY_PQDSA) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  return static_cast<const PQDSA_KEY *>(ctx->key->key)->pqdsa;
}

const PQDSA_KEY *context_key(const EVP_PKEY_CTX *ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != EVP_PKEY_PQDSA) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
    return nullptr;
  }
  return static_cast<const PQDSA_KEY *>(ctx->key->key);
}

int pkey_pqdsa_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA *s = resolve(ctx);
  if (s == nullptr) return 0;
  // The memory must be zeroed: PQDSA_KEY_init begins by freeing the three buffer pointers, and
  // garbage there would be freed.
  auto *key = static_cast<PQDSA_KEY *>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
  if (key == nullptr) return 0;
  // The order matters, since init allocates the three buffers at the sizes of s and keypair then
  // writes into them. Any failure frees the whole key here, because pkey does not own it yet.
  if (!PQDSA_KEY_init(key, s) || !s->method->keypair(key->public_key, key->private_key, key->seed) ||
      !pkey_set_type(pkey, EVP_PKEY_PQDSA, nullptr, -1)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  // Ownership passes to pkey only after every step has succeeded; pqdsa_free releases it later.
  pkey->key = key;
  return 1;
}

constexpr size_t kMuLen = 64;

int sign_generic(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *in, size_t in_len,
                 bool extmu) {
  if (sig_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA *s = resolve(ctx);
  if (s == nullptr) return 0;
  // A null sig is a size query. It is answered before the key is looked at, so a parameter set
  // alone is enough.
  if (sig == nullptr) {
    *sig_len = s->signature_len;
    return 1;
  }
  // The length must match exactly, so a larger buffer is refused too: for MLDSA44 the caller sets
  // *sig_len to 2420, and 4096 fails.
  if (*sig_len != s->signature_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const PQDSA_KEY *key = context_key(ctx);
  if (key == nullptr) return 0;
  // A key decoded from a public key alone has the right type but no private buffer, so it gets
  // this far and is stopped here.
  if (key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // mu is exactly 64 bytes: anything else would overrun or under-fill the representative.
  if (extmu && in_len != kMuLen) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  const int ok = extmu ? s->method->extmu_sign(key->private_key, sig, sig_len, in, in_len)
                       : s->method->sign(key->private_key, sig, sig_len, in, in_len, nullptr, 0);
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int verify_generic(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *in, size_t in_len,
                   bool extmu) {
  if (sig == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  const auto *data = static_cast<const PqdsaPkeyCtx *>(ctx->data);
  // With neither a stored set nor a key, the error names the missing parameters; without this test
  // context_key would report an uninitialised operation instead.
  if ((data == nullptr || data->pqdsa == nullptr) && ctx->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  const PQDSA_KEY *key = context_key(ctx);
  if (key == nullptr) return 0;
  const PQDSA *s = data != nullptr && data->pqdsa != nullptr ? data->pqdsa : key->pqdsa;
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  // The length tests come first so that short-circuiting keeps a wrongly sized signature or mu
  // from reaching the method. Only a result of exactly 1 counts as valid, and every other outcome
  // ends in the same INVALID_SIGNATURE error.
  const bool ok = sig_len == s->signature_len && (!extmu || in_len == kMuLen) &&
                  (extmu ? s->method->extmu_verify(key->public_key, sig, sig_len, in, in_len)
                         : s->method->verify(key->public_key, sig, sig_len, in, in_len, nullptr, 0)) == 1;
  if (!ok) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_SIGNATURE);
    return 0;
  }
  return 1;
}

// The plain sign entry takes tbs as the 64-byte mu, not as a message; whole messages go through
// pkey_pqdsa_sign_message. The verify pair is split the same way.
int pkey_pqdsa_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs, size_t tbs_len) {
  return sign_generic(ctx, sig, sig_len, tbs, tbs_len, true);
}
int pkey_pqdsa_sign_message(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *tbs,
                            size_t tbs_len) {
  return sign_generic(ctx, sig, sig_len, tbs, tbs_len, false);
}
int pkey_pqdsa_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                      size_t tbs_len) {
  return verify_generic(ctx, sig, sig_len, tbs, tbs_len, true);
}
int pkey_pqdsa_verify_message(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *tbs,
                              size_t tbs_len) {
  return verify_generic(ctx, sig, sig_len, tbs, tbs_len, false);
}

EVP_PKEY_METHOD g_pqdsa_pkey_meth;
CRYPTO_once_t g_pqdsa_pkey_meth_once = CRYPTO_ONCE_INIT;

void EVP_PKEY_pqdsa_pkey_meth_init(void) {
  g_pqdsa_pkey_meth.pkey_id = EVP_PKEY_PQDSA;
  g_pqdsa_pkey_meth.init = pkey_pqdsa_init;
  g_pqdsa_pkey_meth.cleanup = pkey_pqdsa_cleanup;
  g_pqdsa_pkey_meth.keygen = pkey_pqdsa_keygen;
  g_pqdsa_pkey_meth.sign = pkey_pqdsa_sign;
  g_pqdsa_pkey_meth.sign_message = pkey_pqdsa_sign_message;
  g_pqdsa_pkey_meth.verify = pkey_pqdsa_verify;
  g_pqdsa_pkey_meth.verify_message = pkey_pqdsa_verify_message;
}

}  // namespace

// CRYPTO_once makes concurrent first callers wait until the table is filled, so the returned
// static pointer refers to a complete method.
extern "C" const EVP_PKEY_METHOD *EVP_PKEY_pqdsa_pkey_meth(void) noexcept {
  CRYPTO_once(&g_pqdsa_pkey_meth_once, EVP_PKEY_pqdsa_pkey_meth_init);
  return &g_pqdsa_pkey_meth;
}

extern "C" int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid) noexcept {
  const PQDSA *s = PQDSA_find_dsa_by_nid(nid);
  if (pkey == nullptr || s == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return 0;
  }
  evp_pkey_set_method(pkey, &pqdsa_asn1_meth);
  auto *key = static_cast<PQDSA_KEY *>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
  if (key == nullptr) return 0;
  // Only the parameter set is bound. The key buffers stay null from the zeroed allocation, and the
  // code that uses them tests for that.
  key->pqdsa = s;
  pkey->key = key;
  return 1;
}
