// X25519 and Ed25519 of three independent libraries, behind plain types (their headers cannot share
// a translation unit with ours).
#pragma once

#include <string>

#include "test_util.h"

namespace lc_oracle25519 {

enum class Lib { kSodium, kBotan, kNettle };
const char *lib_name(Lib lib);

// X25519(scalar, u) with the scalar clamped as RFC 7748 says. For libsodium an all-zero result
// comes back as an empty vector (it refuses it).
lc_test::Bytes x25519(Lib lib, const lc_test::Bytes &scalar, const lc_test::Bytes &u);
lc_test::Bytes x25519_base(Lib lib, const lc_test::Bytes &scalar);

// Pure Ed25519 from a 32-byte seed.
lc_test::Bytes ed25519_public(Lib lib, const lc_test::Bytes &seed);
lc_test::Bytes ed25519_sign(Lib lib, const lc_test::Bytes &seed, const lc_test::Bytes &msg);
bool ed25519_verify(Lib lib, const lc_test::Bytes &pub, const lc_test::Bytes &msg, const lc_test::Bytes &sig);

// Ed25519ph with an empty context (Botan only): msg is the message itself, hashed by the oracle.
lc_test::Bytes ed25519ph_sign_botan(const lc_test::Bytes &seed, const lc_test::Bytes &msg);
bool ed25519ph_verify_botan(const lc_test::Bytes &pub, const lc_test::Bytes &msg, const lc_test::Bytes &sig);

// Scalars modulo L (libsodium): any 64-byte input reduced; (x*y + c) mod L for 32-byte values.
lc_test::Bytes scalar_reduce64(const lc_test::Bytes &s64);
lc_test::Bytes scalar_madd(const lc_test::Bytes &x, const lc_test::Bytes &y, const lc_test::Bytes &c);

// Edwards points through libsodium (prime-order points only): n*B for 0 < n < L (no clamping),
// n*P, P + Q. Empty on refusal.
lc_test::Bytes ed_mul_base(const lc_test::Bytes &n);
lc_test::Bytes ed_mul(const lc_test::Bytes &n, const lc_test::Bytes &p);
lc_test::Bytes ed_add(const lc_test::Bytes &p, const lc_test::Bytes &q);

}  // namespace lc_oracle25519

namespace lc_oracle25519 {

// Botan's RFC 8410 documents for a raw X25519 private key or Ed25519 seed.
lc_test::Bytes botan_spki(bool ed25519, const lc_test::Bytes &priv);
lc_test::Bytes botan_pkcs8(bool ed25519, const lc_test::Bytes &priv);
// Botan reading a document: the raw public key (and, for PKCS #8, the raw private key), with the
// algorithm name; empty on refusal.
struct BotanKey {
  std::string algorithm;
  lc_test::Bytes pub, priv;
};
BotanKey botan_load_public(const lc_test::Bytes &der);
BotanKey botan_load_private(const lc_test::Bytes &der);

}  // namespace lc_oracle25519
