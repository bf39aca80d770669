// Keys: creation, reference counts, key-method binding, payload accessors and parameters.

#include <klt_lc/nid.h>

#include "internal.h"

// Manages the shared key object: one atomic count decides when it dies, and its bound method
// record does the type-specific work. Creation yields an untyped key with one reference; binding
// picks a record from the fixed table by type or name and releases the previous payload first; a
// payload pointer is stored last. Accessors, raw-key calls and parameter copying then go through
// the record's hooks, checking for a null hook where a type may lack one. The last release runs
// the record's free hook before the object's memory goes.
static_assert(sizeof(EVP_PKEY_ASN1_METHOD) == 16 + 2 * 8 + 17 * 8, "key method layout");
// The int fills bytes 0 to 3 and the eleven OID bytes 4 to 14, so the length byte lands at 15 and
// the pointers start at 16 without padding.
static_assert(offsetof(EVP_PKEY_ASN1_METHOD, oid_len) == 15, "key method layout");
// Twenty hooks precede decapsulate, and the int before them is padded to 8 bytes, which gives
// offset 168. Inserting or reordering a hook breaks the build here.
static_assert(offsetof(EVP_PKEY_METHOD, decapsulate) == 8 + 20 * 8, "operation method layout");

// Searches return the first match, so order matters to any lookup that more than one entry could
// satisfy.
static const EVP_PKEY_ASN1_METHOD *const kASN1Methods[ASN1_EVP_PKEY_METHODS] = {
    &rsa_asn1_meth,     &rsa_pss_asn1_meth, &ec_asn1_meth,        &dsa_asn1_meth,
    &ed25519_asn1_meth, &x25519_asn1_meth,  &pqdsa_asn1_meth,     &kem_asn1_meth,
    &hmac_asn1_meth,    &dh_asn1_meth,      &ed25519ph_asn1_meth,
};

extern "C" const EVP_PKEY_ASN1_METHOD *const *KLTLC_non_fips_pkey_evp_asn1_methods(
    size_t *out_count) noexcept {
  if (out_count != nullptr) *out_count = ASN1_EVP_PKEY_METHODS;
  return kASN1Methods;
}

extern "C" EVP_PKEY *EVP_PKEY_new(void) noexcept {
  EVP_PKEY *ret = static_cast<EVP_PKEY *>(OPENSSL_zalloc(sizeof(EVP_PKEY)));
  if (ret == nullptr) return nullptr;
  ret->references = 1;
  return ret;
}

// Empties the key but leaves key_method in place. The hook also runs when no payload was ever
// stored, for example after a failed decode, so a type's free hook has to accept a null key->key.
static void free_it(EVP_PKEY *pkey) {
  if (pkey->key_method != nullptr && pkey->key_method->free != nullptr) pkey->key_method->free(pkey);
  pkey->key = nullptr;
  pkey->type = EVP_PKEY_NONE;
}

extern "C" void EVP_PKEY_free(EVP_PKEY *pkey) noexcept {
  // Only the caller that drops the last reference gets past this test; for the others the key
  // stays alive and must not be touched through the reference they gave up.
  if (pkey == nullptr || !CRYPTO_refcount_dec_and_test_zero(&pkey->references)) return;
  free_it(pkey);
  OPENSSL_free(pkey);
}

extern "C" int EVP_PKEY_up_ref(EVP_PKEY *pkey) noexcept {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

extern "C" int EVP_PKEY_id(const EVP_PKEY *pkey) noexcept { return pkey->type; }

// Returns 0 for a null key, an untyped key or a type without the hook, and pushes no error record.
extern "C" int EVP_PKEY_bits(const EVP_PKEY *pkey) noexcept {
  if (pkey == nullptr || pkey->key_method == nullptr || pkey->key_method->bits == nullptr) return 0;
  return pkey->key_method->bits(pkey);
}

extern "C" void evp_pkey_set_method(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method) noexcept {
  // Must come before the new method is installed: the old payload can be released only by the
  // method that made it.
  free_it(pkey);
  pkey->key_method = method;
  pkey->type = method->type;
}

static const EVP_PKEY_ASN1_METHOD *method_by_type(int type) {
  // RSA has two NIDs, 19 and 6, and the table lists only 6; without this mapping a request for 19
  // would find nothing.
  if (type == NID_rsa) type = EVP_PKEY_RSA;
  for (const EVP_PKEY_ASN1_METHOD *m : kASN1Methods) {
    if (m->type == type) return m;
  }
  return nullptr;
}

extern "C" const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find_str(ENGINE **, const char *name, int len) noexcept {
  if (len < 0) return nullptr;
  // The name ends at its first NUL or after len bytes.
  const size_t name_len = OPENSSL_strnlen(name, size_t(len));
  for (const EVP_PKEY_ASN1_METHOD *m : kASN1Methods) {
    // Comparing lengths first makes this a whole-name match, so a mere prefix of a listed name is
    // not accepted.
    if (strlen(m->name) == name_len && OPENSSL_strncasecmp(m->name, name, name_len) == 0) return m;
  }
  return nullptr;
}

extern "C" int pkey_set_type(EVP_PKEY *pkey, int type, const char *name, int name_len) noexcept {
  // Release happens before the lookup, so an unknown type still costs the key its old payload and
  // leaves its type at EVP_PKEY_NONE.
  if (pkey != nullptr && pkey->key != nullptr) {
    free_it(pkey);
  }
  // A given name wins and type is then ignored, except that the error text below still prints
  // type.
  const EVP_PKEY_ASN1_METHOD *method =
      name != nullptr ? EVP_PKEY_asn1_find_str(nullptr, name, name_len) : method_by_type(type);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", type);
    return 0;
  }
  if (pkey == nullptr) return 1;
  pkey->key_method = method;
  pkey->type = method->type;
  return 1;
}

// Binds the type's method (always in the list) and takes ownership of the payload.
static int assign_typed(EVP_PKEY *pkey, int type, void *key) {
  const EVP_PKEY_ASN1_METHOD *method = method_by_type(type);
  LC_ASSERT(method != NULL);
  // Binding has to precede the store below, since it releases and nulls whatever pkey->key holds.
  // A null key therefore still drops the old payload and sets the type, but the result is 0.
  evp_pkey_set_method(pkey, method);
  pkey->key = key;
  return key != nullptr;
}

extern "C" int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key) noexcept {
  return assign_typed(pkey, EVP_PKEY_RSA, key);
}
extern "C" int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *key) noexcept {
  return assign_typed(pkey, EVP_PKEY_DSA, key);
}
extern "C" int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *key) noexcept {
  return assign_typed(pkey, EVP_PKEY_DH, key);
}
extern "C" int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) noexcept {
  return assign_typed(pkey, EVP_PKEY_EC, key);
}

extern "C" int EVP_PKEY_assign(EVP_PKEY *pkey, int type, void *key) noexcept {
  switch (type) {
    case EVP_PKEY_RSA:
      return EVP_PKEY_assign_RSA(pkey, static_cast<RSA *>(key));
    case EVP_PKEY_DH:
      return EVP_PKEY_assign_DH(pkey, static_cast<DH *>(key));
    case EVP_PKEY_DSA:
      return EVP_PKEY_assign_DSA(pkey, static_cast<DSA *>(key));
    case EVP_PKEY_EC:
      return EVP_PKEY_assign_EC_KEY(pkey, static_cast<EC_KEY *>(key));
    default:
      // Types without a typed wrapper take this route, where an unknown type is reported as an
      // error instead of hitting the assertion in assign_typed.
      if (!pkey_set_type(pkey, type, nullptr, -1)) return 0;
      pkey->key = key;
      return key != nullptr;
  }
}

// Lends the payload without adding a reference, so the pointer is good only while the key keeps
// it. RSA-PSS keys pass too, as both types hold an RSA.
extern "C" RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey) noexcept {
  if (pkey->type != EVP_PKEY_RSA && pkey->type != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return nullptr;
  }
  return static_cast<RSA *>(pkey->key);
}

extern "C" EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey) noexcept {
  if (pkey->type != EVP_PKEY_EC) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_EC_KEY);
    return nullptr;
  }
  return static_cast<EC_KEY *>(pkey->key);
}

extern "C" EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *, const uint8_t *in, size_t len) noexcept {
  const EVP_PKEY_ASN1_METHOD *method;
  switch (type) {
    case EVP_PKEY_X25519:
      method = &x25519_asn1_meth;
      break;
    case EVP_PKEY_ED25519:
      method = &ed25519_asn1_meth;
      break;
    case EVP_PKEY_ED25519PH:
      method = &ed25519ph_asn1_meth;
      break;
    default:
      OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
      return nullptr;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  // The setter expects a key already bound to its type, and binding first also lets EVP_PKEY_free
  // below release anything a failing setter stored.
  evp_pkey_set_method(ret, method);
  // The placeholder of a type not built yet has no setter: refuse rather than hand out an empty key.
  if (method->set_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  if (!method->set_pub_raw(ret, in, len)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

extern "C" int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) noexcept {
  if (pkey == nullptr || pkey->key_method == nullptr || pkey->key_method->get_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->key_method->get_pub_raw(pkey, out, out_len);
}

// A type without the hook, or a key without a method, counts as missing nothing.
static int missing_parameters(const EVP_PKEY *pkey) {
  return pkey->key_method != nullptr && pkey->key_method->missing_parameters != nullptr &&
         pkey->key_method->missing_parameters(pkey);
}

extern "C" int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) noexcept {
  if (to->type == EVP_PKEY_NONE) {
    // An untyped source has nothing to give (and no method to install).
    if (from->key_method == nullptr) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
      return 0;
    }
    // Gives the blank target the source's type but no payload; the steps below then decide whether
    // parameters are copied into it.
    evp_pkey_set_method(to, from->key_method);
  } else if (to->type != from->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (missing_parameters(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // A target that already has parameters is never overwritten: it falls through to the comparison,
  // and the call succeeds only if both sets are equal.
  if (missing_parameters(to)) {
    if (from->key_method->copy_parameters == nullptr) return 0;
    return from->key_method->copy_parameters(to, from);
  }
  if (to->type == from->type && from->key_method->cmp_parameters != nullptr &&
      from->key_method->cmp_parameters(to, from) == 1) {
    return 1;
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
  return 0;
}
