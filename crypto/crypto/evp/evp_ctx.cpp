// Key-operation contexts: the operation-method lists, creation, duplication, controls and the
// generic operation steps.

#include "internal.h"

// Runs key operations through a context that pairs a key with the operation record for its type.
// Creation searches the once-built list and then the constant list, takes its own reference to the
// key and lets the record's init hook set up private state. An init call next stores the chosen
// operation in the context, and the controls and the verify, derive and keygen steps refuse to run
// unless that field fits. Duplication and release keep the key and peer references balanced, while
// each record's copy and cleanup hooks look after the private state.
static const EVP_PKEY_METHOD *g_fips_methods[FIPS_EVP_PKEY_METHODS];
static CRYPTO_once_t g_fips_methods_once = CRYPTO_ONCE_INIT;

static void KLTLC_fips_evp_pkey_methods_init(void) {
  // Each getter builds its record under its own once-guard.
  g_fips_methods[0] = EVP_PKEY_rsa_pkey_meth();
  g_fips_methods[1] = EVP_PKEY_rsa_pss_pkey_meth();
  g_fips_methods[2] = EVP_PKEY_ec_pkey_meth();
  g_fips_methods[3] = EVP_PKEY_hkdf_pkey_meth();
  g_fips_methods[4] = EVP_PKEY_hmac_pkey_meth();
  g_fips_methods[5] = EVP_PKEY_ed25519_pkey_meth();
  g_fips_methods[6] = EVP_PKEY_kem_pkey_meth();
  g_fips_methods[7] = EVP_PKEY_pqdsa_pkey_meth();
  g_fips_methods[8] = EVP_PKEY_ed25519ph_pkey_meth();
}

// The once-guard runs on each call, so whichever caller comes first fills the table and concurrent
// callers wait until all nine slots are set.
extern "C" const EVP_PKEY_METHOD *const *KLTLC_fips_evp_pkey_methods(size_t *out_count) noexcept {
  CRYPTO_once(&g_fips_methods_once, KLTLC_fips_evp_pkey_methods_init);
  if (out_count != nullptr) *out_count = FIPS_EVP_PKEY_METHODS;
  return g_fips_methods;
}

static const EVP_PKEY_METHOD *const kNonFipsMethods[NON_FIPS_EVP_PKEY_METHODS] = {
    &x25519_pkey_meth, &dh_pkey_meth, &dsa_pkey_meth};

extern "C" const EVP_PKEY_METHOD *const *KLTLC_non_fips_pkey_evp_methods(size_t *out_count) noexcept {
  if (out_count != nullptr) *out_count = NON_FIPS_EVP_PKEY_METHODS;
  return kNonFipsMethods;
}

// Searches the nine once-built records first, then the three constant ones. X25519 (948), for
// instance, misses all nine and matches the first constant entry.
static const EVP_PKEY_METHOD *method_for(int type) {
  size_t count;
  const EVP_PKEY_METHOD *const *fips = KLTLC_fips_evp_pkey_methods(&count);
  for (size_t i = 0; i < count; i++) {
    if (fips[i]->pkey_id == type) return fips[i];
  }
  for (const EVP_PKEY_METHOD *m : kNonFipsMethods) {
    if (m->pkey_id == type) return m;
  }
  return nullptr;
}

static EVP_PKEY_CTX *ctx_new(EVP_PKEY *pkey, ENGINE *engine, int id) {
  // An id of -1 means the type comes from the key, which must then be bound to a method; otherwise
  // the result is null with no error record.
  if (id == -1) {
    if (pkey == nullptr || pkey->key_method == nullptr) return nullptr;
    id = pkey->type;
  }
  const EVP_PKEY_METHOD *method = method_for(id);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", id);
    return nullptr;
  }
  EVP_PKEY_CTX *ret = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) return nullptr;
  ret->method = method;
  ret->engine = engine;
  ret->operation = EVP_PKEY_OP_UNDEFINED;
  // The reference is taken before init runs, so the hook can already read ctx->key.
  if (pkey != nullptr) {
    EVP_PKEY_up_ref(pkey);
    ret->key = pkey;
  }
  // On failure only the key reference and the context are released. The cleanup hook does not run,
  // so an init hook that fails has to free its own partial state.
  if (method->init != nullptr && method->init(ret) <= 0) {
    EVP_PKEY_free(ret->key);
    OPENSSL_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *engine) noexcept {
  return ctx_new(pkey, engine, -1);
}

extern "C" EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *engine) noexcept {
  return ctx_new(nullptr, engine, id);
}

extern "C" void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) noexcept {
  if (ctx == nullptr) return;
  // Cleanup goes first, while the key, the peer and ctx->data are all still there for the hook to
  // use.
  if (ctx->method != nullptr && ctx->method->cleanup != nullptr) ctx->method->cleanup(ctx);
  EVP_PKEY_free(ctx->key);
  EVP_PKEY_free(ctx->peer_key);
  OPENSSL_free(ctx);
}

// Types without a copy hook can't be duplicated; that case returns null without an error record.
// Both contexts share the same key and peer objects, each holding its own references.
extern "C" EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) noexcept {
  if (ctx->method == nullptr || ctx->method->copy == nullptr) return nullptr;
  EVP_PKEY_CTX *ret = static_cast<EVP_PKEY_CTX *>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) return nullptr;
  // Memory starts zeroed and only the generic fields are filled here, so data, app_data,
  // generate_callback and keygen_info stay null or zero unless the copy hook sets them.
  ret->method = ctx->method;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  if (ctx->key != nullptr) {
    EVP_PKEY_up_ref(ctx->key);
    ret->key = ctx->key;
  }
  if (ctx->peer_key != nullptr) {
    EVP_PKEY_up_ref(ctx->peer_key);
    ret->peer_key = ctx->peer_key;
  }
  if (ctx->method->copy(ret, ctx) <= 0) {
    // The copy hook left nothing that cleanup may release.
    ret->method = nullptr;
    EVP_PKEY_CTX_free(ret);
    OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
    return nullptr;
  }
  return ret;
}

// The checks of EVP_PKEY_CTX_ctrl in their order; keytype -1 skips the type check.
static int ctrl_checks(EVP_PKEY_CTX *ctx, int keytype, int optype) {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_COMMAND_NOT_SUPPORTED);
    return 0;
  }
  if (keytype != -1 && ctx->method->pkey_id != keytype) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // Controls are accepted only after an init call has chosen an operation, so settings such as the
  // digest must come between init and the operation itself.
  if (ctx->operation == EVP_PKEY_OP_UNDEFINED) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_OPERATION_SET);
    return 0;
  }
  // optype is a bit mask that may cover several operations; one bit shared with the current
  // operation is enough.
  if ((ctx->operation & optype) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_OPERATION);
    return 0;
  }
  return 1;
}

extern "C" int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1,
                                 void *p2) noexcept {
  if (!ctrl_checks(ctx, keytype, optype)) return 0;
  // The hook's value is passed on unchanged and may be something other than 0 or 1, whereas a
  // failed check above gives 0.
  return ctx->method->ctrl(ctx, cmd, p1, p2);
}

extern "C" int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) noexcept {
  return EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_TYPE_SIG, EVP_PKEY_CTRL_MD, 0, const_cast<EVP_MD *>(md));
}

extern "C" int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *md_name) noexcept {
  // A null name and an unknown name end the same way, as an invalid digest, before the context is
  // looked at.
  const EVP_MD *md = md_name == nullptr ? nullptr : EVP_get_digestbyname(md_name);
  if (md == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_DIGEST_TYPE);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD *>(md));
}

extern "C" int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info, size_t info_len) noexcept {
  CBS cbs;
  // The view lives on this stack frame and points at the caller's bytes, so the hook has to take
  // what it needs before it returns.
  CBS_init(&cbs, info, info_len);
  return EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_INFO, 0, &cbs);
}

// ---- operations ---------------------------------------------------------------------------------

static int not_supported() {
  OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
  return 0;
}

static int not_initialised() {
  OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_INITIALIZED);
  return 0;
}

// Only records the operation; no hook runs. A refused call leaves any earlier operation in force.
extern "C" int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->keygen == nullptr) return not_supported();
  ctx->operation = EVP_PKEY_OP_KEYGEN;
  return 1;
}

extern "C" int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) noexcept {
  // Support is tested before state, so a type that lacks the hook reports "not supported" even
  // when init was never called. The verify and derive calls keep the same order.
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->keygen == nullptr) return not_supported();
  if (ctx->operation != EVP_PKEY_OP_KEYGEN) return not_initialised();
  if (out_pkey == nullptr) return 0;
  // A key supplied by the caller is filled in place; a null one is replaced by a new key that the
  // caller then owns.
  if (*out_pkey == nullptr) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == nullptr) {
      OPENSSL_PUT_ERROR(EVP, ERR_R_EVP_LIB);
      return 0;
    }
  }
  // Failure drops a reference on *out_pkey and nulls it even when the caller supplied the key, so
  // the caller must not free it again.
  if (!ctx->method->keygen(ctx, *out_pkey)) {
    EVP_PKEY_free(*out_pkey);
    *out_pkey = nullptr;
    return 0;
  }
  return 1;
}

extern "C" int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx) noexcept {
  // Either verify hook is enough here, but EVP_PKEY_verify needs the digest one. A type with only
  // verify_message can be initialised and still be refused there.
  if (ctx == nullptr || ctx->method == nullptr ||
      (ctx->method->verify == nullptr && ctx->method->verify_message == nullptr)) {
    return not_supported();
  }
  // Set before the hook runs so that the hook sees the operation it is preparing, and any control
  // it issues passes ctrl_checks. A failing hook resets the field to undefined, not to its earlier
  // value.
  ctx->operation = EVP_PKEY_OP_VERIFY;
  if (ctx->method->verify_init != nullptr && !ctx->method->verify_init(ctx)) {
    ctx->operation = EVP_PKEY_OP_UNDEFINED;
    return 0;
  }
  return 1;
}

extern "C" int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                               size_t digest_len) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->verify == nullptr) return not_supported();
  if (ctx->operation != EVP_PKEY_OP_VERIFY) return not_initialised();
  return ctx->method->verify(ctx, sig, sig_len, digest, digest_len);
}

extern "C" int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->derive == nullptr) return not_supported();
  ctx->operation = EVP_PKEY_OP_DERIVE;
  return 1;
}

extern "C" int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->derive == nullptr) return not_supported();
  if (ctx->operation != EVP_PKEY_OP_DERIVE) return not_initialised();
  return ctx->method->derive(ctx, key, out_key_len);
}

// Asks the type about the peer twice: with p1 = 0 before anything changes, and with p1 = 1 once
// the peer is stored. Between them come the generic checks on key type and parameters.
extern "C" int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer) noexcept {
  const EVP_PKEY_METHOD *m = ctx == nullptr ? nullptr : ctx->method;
  if (m == nullptr || m->ctrl == nullptr ||
      (m->derive == nullptr && m->encrypt == nullptr && m->decrypt == nullptr)) {
    return not_supported();
  }
  if (ctx->operation != EVP_PKEY_OP_DERIVE && ctx->operation != EVP_PKEY_OP_ENCRYPT &&
      ctx->operation != EVP_PKEY_OP_DECRYPT) {
    return not_initialised();
  }
  const int ret = m->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 0, peer);
  // Zero or less refuses the peer, 2 ends the call at once with no generic checks and no peer_key
  // change, and other positive values continue.
  if (ret <= 0) return 0;
  if (ret == 2) return 1;  // the method took the peer itself
  if (ctx->key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  if (ctx->key->type != peer->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  // A peer without parameters of its own is accepted as it is.
  const EVP_PKEY_ASN1_METHOD *km = ctx->key->key_method;
  const bool peer_has_params = peer->key_method == nullptr ||
                               peer->key_method->missing_parameters == nullptr ||
                               !peer->key_method->missing_parameters(peer);
  // Parameters are compared only if the context key's type has the hook, and only a result of 0
  // rejects the peer.
  if (peer_has_params && km != nullptr && km->cmp_parameters != nullptr &&
      km->cmp_parameters(ctx->key, peer) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  // Drops the previous peer's reference and stores the new pointer without one yet, so the second
  // control call can find the peer in the context.
  EVP_PKEY_free(ctx->peer_key);
  ctx->peer_key = peer;
  if (m->ctrl(ctx, EVP_PKEY_CTRL_PEER_KEY, 1, peer) <= 0) {
    // Cleared rather than freed, because no reference to this peer has been taken. The earlier
    // peer is already gone, so the context ends up with none.
    ctx->peer_key = nullptr;
    return 0;
  }
  // From here the context owns its own reference, which EVP_PKEY_CTX_free gives back; the caller
  // keeps theirs.
  EVP_PKEY_up_ref(peer);
  return 1;
}

// Needs no init call: ctx->operation is neither read nor set, and the hook's presence is the only
// condition. Buffer and length handling is left entirely to the hook.
extern "C" int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                    uint8_t *shared_secret, size_t *shared_secret_len) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->encapsulate == nullptr) {
    return not_supported();
  }
  return ctx->method->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len) != 0;
}

// Mirrors encapsulation, with the secret as output and the ciphertext as input, so the ciphertext
// length is passed by value here.
extern "C" int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                                    const uint8_t *ciphertext, size_t ciphertext_len) noexcept {
  if (ctx == nullptr || ctx->method == nullptr || ctx->method->decapsulate == nullptr) {
    return not_supported();
  }
  return ctx->method->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext, ciphertext_len) != 0;
}
