// Shared pieces of the curve tests: the five curves in one table and small owning wrappers.
#pragma once

#include <gtest/gtest.h>
#include <klt_lc/bn.h>
#include <klt_lc/ec.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/ecdsa.h>
#include <klt_lc/mem.h>

#include <memory>
#include <string>

#include "ec_interop_oracle.h"
#include "test_util.h"

namespace ec_test {

using lc_test::Bytes;

// The group is held as a function pointer, so a test calls group() to get the curve. field_len is
// one coordinate in bytes, with the bit size rounded up: 521 bits need 66 bytes.
struct CurveCase {
  const char *name;
  const EC_GROUP *(*group)();
  int nid;
  ec_interop::Curve oracle;
  size_t field_len;
};

inline const CurveCase kCurves[] = {
    {"P-224", EC_group_p224, 713, ec_interop::Curve::P224, 28},
    {"P-256", EC_group_p256, 415, ec_interop::Curve::P256, 32},
    {"P-384", EC_group_p384, 715, ec_interop::Curve::P384, 48},
    {"P-521", EC_group_p521, 716, ec_interop::Curve::P521, 66},
    {"secp256k1", EC_group_secp256k1, 714, ec_interop::Curve::K256, 32},
};

// One deleter with an overload per pointer type, so each alias below frees its object with the
// matching library call. The uint8_t overload is for buffers the library allocated itself.
struct Free {
  void operator()(EC_KEY *k) const { EC_KEY_free(k); }
  void operator()(EC_POINT *p) const { EC_POINT_free(p); }
  void operator()(BIGNUM *b) const { BN_free(b); }
  void operator()(ECDSA_SIG *s) const { ECDSA_SIG_free(s); }
  void operator()(uint8_t *b) const { OPENSSL_free(b); }
};
using KeyPtr = std::unique_ptr<EC_KEY, Free>;
using PointPtr = std::unique_ptr<EC_POINT, Free>;
using BnPtr = std::unique_ptr<BIGNUM, Free>;
using SigPtr = std::unique_ptr<ECDSA_SIG, Free>;

inline BnPtr bn_from_bytes(const Bytes &b) { return BnPtr(BN_bin2bn(b.data(), b.size(), nullptr)); }

// The first call has no buffer and returns the length needed; the second writes the point. A
// failed encoding returns 0, so the caller gets an empty result.
inline Bytes encode_point(const EC_GROUP *g, const EC_POINT *p, point_conversion_form_t form) {
  Bytes out(EC_POINT_point2oct(g, p, form, nullptr, 0, nullptr));
  out.resize(EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr));
  return out;
}

// Returns null when the bytes do not decode to a point on g, so callers must check before using
// it.
inline PointPtr decode_point(const EC_GROUP *g, const Bytes &b) {
  PointPtr p(EC_POINT_new(g));
  if (!EC_POINT_oct2point(g, p.get(), b.data(), b.size(), nullptr)) return nullptr;
  return p;
}

// A key from a private scalar (big-endian) with its public point computed.
inline KeyPtr key_from_private(const EC_GROUP *g, const Bytes &priv) {
  KeyPtr key(EC_KEY_new());
  BnPtr d = bn_from_bytes(priv);
  if (!EC_KEY_set_group(key.get(), g) || !EC_KEY_set_private_key(key.get(), d.get())) return nullptr;
  return key;
}

inline KeyPtr key_from_public(const EC_GROUP *g, const Bytes &pub) {
  PointPtr p = decode_point(g, pub);
  if (!p) return nullptr;
  KeyPtr key(EC_KEY_new());
  // The group must go in first, since the public key setter checks the point against it; the ||
  // keeps that order.
  if (!EC_KEY_set_group(key.get(), g) || !EC_KEY_set_public_key(key.get(), p.get())) return nullptr;
  return key;
}

}  // namespace ec_test
