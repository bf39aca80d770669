// X25519 and Ed25519 keep private scalars, seeds and nonces out of branches and addresses: the
// ladder, both base-point multiplications, the scalar arithmetic and signing. Each runs in both forms
// where the processor (as valgrind reports it) has BMI2 and ADX.

#include <klt_lc/curve25519.h>
#include <string.h>

#include <initializer_list>

#include "ct_check.h"
#include "curve25519/internal.h"

namespace {

using ctcheck::declassify;
using ctcheck::secret;

// Gates the forms without the _alt suffix, whose instructions would fault on a processor that
// lacks them.
bool mulx_here() { return curve25519_use_mulx(OPENSSL_ia32cap_P); }

// Byte i is seed + 37 * i modulo 256: seed 1 gives 1, 38, 75, and at i = 7 the sum 260 wraps to 4.
// Different seeds keep the inputs distinct, and every run repeats them.
void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(seed + 37 * i);
}

// The _alt form computes the reference on public data, before the marking. Passing another form
// therefore also compares the two implementations, while passing _alt itself compares a secret run
// with a public one.
template <class Ladder>
int ladder_once(Ladder ladder) {
  uint64_t scalar[4], point[4], out[4], ref[4];
  fill(reinterpret_cast<uint8_t *>(scalar), 32, 1);
  fill(reinterpret_cast<uint8_t *>(point), 32, 2);
  curve25519_x25519_alt(ref, scalar, point);
  secret(scalar, sizeof(scalar));
  secret(point, sizeof(point));
  ladder(out, scalar, point);
  declassify(out, sizeof(out));
  return memcmp(out, ref, sizeof(out)) != 0;
}

template <class Base>
int base_once(Base base) {
  uint64_t scalar[4], out[4], ref[4];
  fill(reinterpret_cast<uint8_t *>(scalar), 32, 3);
  curve25519_x25519base_alt(ref, scalar);
  secret(scalar, sizeof(scalar));
  base(out, scalar);
  declassify(out, sizeof(out));
  return memcmp(out, ref, sizeof(out)) != 0;
}

template <class MulBase>
int edwards_base_once(MulBase mulbase) {
  // An Edwards point takes eight words, four for each of its two coordinates.
  uint64_t scalar[4], out[8], ref[8];
  fill(reinterpret_cast<uint8_t *>(scalar), 32, 4);
  edwards25519_scalarmulbase_alt(ref, scalar);
  secret(scalar, sizeof(scalar));
  mulbase(out, scalar);
  declassify(out, sizeof(out));
  return memcmp(out, ref, sizeof(out)) != 0;
}

template <class Madd>
int scalar_once(Madd madd) {
  uint64_t x[4], y[4], c[4], wide[8], out[4], ref[4];
  fill(reinterpret_cast<uint8_t *>(x), 32, 5);
  fill(reinterpret_cast<uint8_t *>(y), 32, 6);
  fill(reinterpret_cast<uint8_t *>(c), 32, 7);
  fill(reinterpret_cast<uint8_t *>(wide), 64, 8);
  bignum_madd_n25519_alt(ref, x, y, c);
  secret(x, sizeof(x));
  secret(y, sizeof(y));
  secret(c, sizeof(c));
  secret(wide, sizeof(wide));
  madd(out, x, y, c);
  declassify(out, sizeof(out));
  int failures = memcmp(out, ref, sizeof(out)) != 0;
  // Reduces a secret eight-word value in place. The result is not compared, so this call adds only
  // the observation of its branches and addresses.
  bignum_mod_n25519(wide, 8, wide);
  declassify(wide, sizeof(wide));
  return failures;
}

template <class Decode>
int decode_once(Decode decode) {
  // A valid encoding (the base point) and an invalid one: the decoder treats both alike.
  uint8_t encodings[2][32] = {{0x58}, {0x02}};
  // Completes the base point's encoding, 0x58 followed by 31 bytes of 0x66. The other entry stays
  // 0x02 followed by zeros.
  memset(encodings[0] + 1, 0x66, 31);
  int failures = 0;
  for (int i = 0; i < 2; i++) {
    uint64_t point[8];
    secret(encodings[i], 32);
    uint64_t status = decode(point, encodings[i]);
    declassify(&status, sizeof(status));
    declassify(point, sizeof(point));
    // The decoder returns 0 for a valid encoding and 1 for an invalid one, which equals the index,
    // so the valid entry must stay first.
    failures += status != uint64_t(i);
  }
  return failures;
}

}  // namespace

CT_CHECK(curve25519_ladder) {
  int failures = ladder_once(curve25519_x25519_alt);
  if (mulx_here()) failures += ladder_once(curve25519_x25519);
  return failures;
}

CT_CHECK(curve25519_base) {
  int failures = base_once(curve25519_x25519base_alt) + edwards_base_once(edwards25519_scalarmulbase_alt);
  if (mulx_here())
    failures += base_once(curve25519_x25519base) + edwards_base_once(edwards25519_scalarmulbase);
  return failures;
}

CT_CHECK(curve25519_scalars) {
  int failures = scalar_once(bignum_madd_n25519_alt);
  if (mulx_here()) failures += scalar_once(bignum_madd_n25519);
  return failures;
}

CT_CHECK(curve25519_decode) {
  int failures = decode_once(edwards25519_decode_alt);
  if (mulx_here()) failures += decode_once(edwards25519_decode);
  return failures;
}

// The functions: X25519 with its zero test, key generation from a seed, and signing.
CT_CHECK(curve25519_functions) {
  int failures = 0;
  uint8_t priv[32], peer[32], shared[32];
  fill(priv, 32, 9);
  fill(peer, 32, 10);
  secret(priv, sizeof(priv));
  int ok = X25519(shared, priv, peer);
  // The return value comes from the zero test on the secret shared value, so it must be public
  // before it is compared.
  declassify(&ok, sizeof(ok));
  declassify(shared, sizeof(shared));
  failures += ok != 1;
  uint8_t pub[32];
  // priv is still marked, so deriving the public key is observed under the same secret.
  X25519_public_from_private(pub, priv);
  declassify(pub, sizeof(pub));

  uint8_t seed[32], ed_pub[32], ed_priv[64], sig[64];
  const uint8_t msg[] = "message";
  fill(seed, 32, 11);
  secret(seed, sizeof(seed));
  ED25519_keypair_from_seed(ed_pub, ed_priv, seed);
  declassify(ed_pub, sizeof(ed_pub));
  // The private key is the seed followed by the public key. Copying the declassified bytes over
  // the second half makes it public as well, so only the seed half stays secret while signing.
  memcpy(ed_priv + 32, ed_pub, 32);
  const uint8_t ctx[] = {'c'};
  // Plain Ed25519 is given an empty context, and the context variant the single byte 'c'.
  for (int alg : {ED25519_ALG, ED25519CTX_ALG}) {
    int signed_ok =
        ed25519_sign_internal(alg, sig, msg, sizeof(msg), ed_priv, ctx, alg == ED25519_ALG ? 0 : 1);
    declassify(&signed_ok, sizeof(signed_ok));
    // Verification is variable-time on public input, so the signature is declassified before it
    // gets there.
    declassify(sig, sizeof(sig));
    failures += signed_ok != 1;
    failures +=
        ed25519_verify_internal(alg, msg, sizeof(msg), sig, ed_pub, ctx, alg == ED25519_ALG ? 0 : 1) != 1;
  }
  return failures;
}
