// EC keys: life cycle, setters with their validation, key checks and key generation.

#include <klt_lc/err.h>
#include <klt_lc/mem.h>

#include <cstring>

#include "ec_internal.h"

using namespace klt_lc::ec;

namespace {

// Implements an EC_KEY as a reference-counted holder of a group, an optional public point and an
// optional private scalar. The group must be set first, because the setters, the checks and key
// generation take the curve from it, and it cannot be changed to another curve later. Setters
// build or validate the new value before the stored one is replaced where they can, while
// EC_KEY_check_key ties the two halves together by recomputing the public point from the scalar. A
// method table, all zero by default, supplies optional init and finish hooks and the opaque flag.
const EC_KEY_METHOD kDefaultMethod = {};

EC_PRIVATE_SCALAR *new_private_scalar(const EC_GROUP *g) {
  auto *s = static_cast<EC_PRIVATE_SCALAR *>(OPENSSL_zalloc(sizeof(EC_PRIVATE_SCALAR)));
  if (s == nullptr) return nullptr;
  // The BIGNUM is a view of the scalar in the same allocation, so one free releases both, and
  // copying the struct by value would leave d pointing into the old one.
  s->bignum.d = s->scalar.words;
  // The width is the full word count of the order, even when the top words of the scalar are zero.
  s->bignum.width = static_cast<int>(order_words(g));
  s->bignum.dmax = s->bignum.width;
  s->bignum.flags = BN_FLAG_BORROWED_WORDS;
  return s;
}

}  // namespace

extern "C" {

const EC_KEY_METHOD *EC_KEY_OpenSSL(void) noexcept { return &kDefaultMethod; }

EC_KEY *EC_KEY_new(void) noexcept { return EC_KEY_new_method(nullptr); }

EC_KEY *EC_KEY_new_method(const ENGINE *engine) noexcept {
  auto *key = static_cast<EC_KEY *>(OPENSSL_zalloc(sizeof(EC_KEY)));
  if (key == nullptr) return nullptr;
  if (engine != nullptr) key->meth = static_cast<const EC_KEY_METHOD *>(ENGINE_get_EC(engine));
  // Covers both a null engine and an engine without an EC method, so meth is set before init is
  // looked up.
  if (key->meth == nullptr) key->meth = EC_KEY_OpenSSL();
  key->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  key->references = 1;
  CRYPTO_new_ex_data(&key->ex_data);
  // If init fails, finish is not called: init has to release whatever it took, and only the
  // ex_data and the allocation are undone here.
  if (key->meth->init != nullptr && !key->meth->init(key)) {
    CRYPTO_free_ex_data(&key->ex_data);
    OPENSSL_free(key);
    return nullptr;
  }
  return key;
}

void EC_KEY_free(EC_KEY *key) noexcept {
  if (key == nullptr || !CRYPTO_refcount_dec_and_test_zero(&key->references)) return;
  // Runs first, while the group, both key halves and ex_data are still there for the hook to use.
  if (key->meth != nullptr && key->meth->finish != nullptr) key->meth->finish(key);
  CRYPTO_free_ex_data(&key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  OPENSSL_free(key->priv_key);  // wiped by the allocator
  OPENSSL_free(key);
}

int EC_KEY_up_ref(EC_KEY *key) noexcept {
  CRYPTO_refcount_inc(&key->references);
  return 1;
}

const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) noexcept { return key->group; }

int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) noexcept {
  // A group is set once. Setting an equal curve again succeeds and keeps the stored object; a
  // different curve is refused, since existing key halves belong to the old one.
  if (key->group != nullptr) {
    if (EC_GROUP_cmp(key->group, group, nullptr) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  LC_ASSERT(key->priv_key == nullptr && key->pub_key == nullptr);
  key->group = EC_GROUP_dup(group);
  return key->group != nullptr;
}

// The result points into the key and dies with the stored scalar, for example on the next
// successful EC_KEY_set_private_key or EC_KEY_generate_key.
const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) noexcept {
  return key->priv_key != nullptr ? &key->priv_key->bignum : nullptr;
}

int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) noexcept {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_PRIVATE_SCALAR *s = new_private_scalar(key->group);
  if (s == nullptr) return 0;
  // Zero is refused because it would give the point at infinity as public key. The new scalar is a
  // separate allocation, so the old private key survives a failure. No match with a stored public
  // key is checked here.
  if (!bignum_to_scalar(key->group, &s->scalar, priv) || scalar_is_zero_vartime(key->group, &s->scalar)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    OPENSSL_free(s);
    return 0;
  }
  OPENSSL_free(key->priv_key);
  key->priv_key = s;
  return 1;
}

const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) noexcept { return key->pub_key; }

int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) noexcept {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  // Null clears the public key yet returns 0, with no error queued.
  if (pub == nullptr) {
    EC_POINT_free(key->pub_key);
    key->pub_key = nullptr;
    return 0;
  }
  if (EC_GROUP_cmp(key->group, pub->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
    return 0;
  }
  EC_POINT_free(key->pub_key);
  key->pub_key = EC_POINT_dup(pub, key->group);
  // When the duplication fails the old point is already gone, so the key is left without a public
  // half.
  return key->pub_key != nullptr;
}

unsigned EC_KEY_get_enc_flags(const EC_KEY *key) noexcept { return key->enc_flag; }

int EC_KEY_is_opaque(const EC_KEY *key) noexcept {
  return key->meth != nullptr && (key->meth->flags & ECDSA_FLAG_OPAQUE) != 0;
}

int EC_KEY_check_key(const EC_KEY *key) noexcept {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP *g = key->group;
  // Both point checks compare the curves first, and each reports a foreign point's curve.
  const bool foreign = EC_GROUP_cmp(g, key->pub_key->group, nullptr) != 0;
  if (foreign) OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
  // A foreign point at infinity reports the curve mismatch once and stops here; a finite one
  // reports it twice, then as not on the curve.
  if (is_infinity_mask(g, &key->pub_key->raw)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (foreign) OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
  if (foreign || !is_on_curve(g, &key->pub_key->raw)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  // A key with only a public half is complete at this point.
  if (key->priv_key == nullptr) return 1;
  // Cofactor 1 on every curve: no multiplication by the order is needed.
  EC_JACOBIAN point;
  g->meth->mul_base(g, &point, &key->priv_key->scalar);
  // A multiple of the generator must lie on the curve, so a failure here means the computation
  // went wrong, hence the internal error.
  if (!is_on_curve(g, &point)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INTERNAL_ERROR);
    OPENSSL_PUT_ERROR(EC, EC_R_EC_LIB);
    return 0;
  }
  // The points may have different Z values, so they are compared as points and not word by word.
  const int equal = points_equal(g, &point, &key->pub_key->raw);
  OPENSSL_cleanse(&point, sizeof(point));
  if (!equal) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    return 0;
  }
  return 1;
}

int EC_KEY_check_fips(const EC_KEY *key) noexcept {
  // The null test guards the dereference in EC_KEY_is_opaque; a null key goes on to
  // EC_KEY_check_key, which reports it.
  if (key != nullptr && EC_KEY_is_opaque(key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (!EC_KEY_check_key(key)) return 0;
  const EC_GROUP *g = key->group;
  const EC_JACOBIAN &raw = key->pub_key->raw;
  // Z is compared with one in the field's own representation. For other Z values X and Y are not
  // the affine coordinates, and the range check is skipped.
  if (CRYPTO_memcmp(&raw.Z, felem_one(g), field_words(g) * sizeof(BN_ULONG)) == 0) {
    // Affine, as every decoded point is: the coordinates must be below p. Field elements are
    // always reduced, so this holds by construction; it is checked all the same.
    uint8_t bytes[EC_MAX_BYTES];
    size_t len;
    BIGNUM *x = BN_new(), *y = BN_new();
    int ok = x != nullptr && y != nullptr;
    if (ok) {
      g->meth->felem_to_bytes(g, bytes, &len, &raw.X);
      ok = BN_bin2bn(bytes, len, x) != nullptr;
    }
    if (ok) {
      g->meth->felem_to_bytes(g, bytes, &len, &raw.Y);
      ok = BN_bin2bn(bytes, len, y) != nullptr;
    }
    // The bytes are out of the internal representation, so these are plain integers that can be
    // compared with p.
    if (ok && (BN_cmp(x, &g->field.N) >= 0 || BN_cmp(y, &g->field.N) >= 0)) {
      OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
      ok = 0;
    }
    BN_free(x);
    BN_free(y);
    return ok;
  }
  return 1;
}

int EC_KEY_generate_key(EC_KEY *key) noexcept {
  if (key == nullptr || key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP *g = key->group;
  if (EC_GROUP_order_bits(g) < 160) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  static const uint8_t kDefaultAdditionalData[32] = {0};
  EC_PRIVATE_SCALAR *priv = new_private_scalar(g);
  EC_POINT *pub = EC_POINT_new(g);
  // The conditions run in order: allocation, then a scalar from 1 up to but excluding n, then its
  // public point. A failure frees both new objects and leaves the key's old pair in place.
  if (priv == nullptr || pub == nullptr ||
      !bn_rand_range_words(priv->scalar.words, 1, g->order.N.d, order_words(g), kDefaultAdditionalData) ||
      !point_mul_scalar_base(g, &pub->raw, &priv->scalar)) {
    EC_POINT_free(pub);
    OPENSSL_free(priv);
    return 0;
  }
  // Both halves are replaced only after everything succeeded, so the key never mixes a new scalar
  // with an old point.
  OPENSSL_free(key->priv_key);
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

}  // extern "C"
