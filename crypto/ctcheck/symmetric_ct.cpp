// Poly1305 keeps its one-time key and the message out of branches and addresses on both of its
// representations: the scalar limbs of short messages and tails, and the two vector lanes from the
// 33rd byte on, across every buffering boundary of the incremental interface. Both forms of the
// Keccak permutation do the same with a secret state, and SHA-512 with a secret message long
// enough for every path of its block function.

#include <klt_lc/poly1305.h>
#include <klt_lc/sha.h>
#include <string.h>

#include <initializer_list>

#include "ct_check.h"
#include "fipsmodule/sha3/internal.h"

namespace {

using ctcheck::declassify;
using ctcheck::secret;

void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(seed + 29 * i);
}

void poly1305_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t *msg, size_t len, size_t piece) {
  POLY1305_STATE st;
  CRYPTO_poly1305_init(&st, key);
  for (size_t off = 0; off < len; off += piece) {
    CRYPTO_poly1305_update(&st, msg + off, len - off < piece ? len - off : piece);
  }
  CRYPTO_poly1305_finish(&st, tag);
}

CT_CHECK(poly1305_both_representations) {
  int failures = 0;
  uint8_t key[32], msg[200];
  for (size_t len : {size_t(16), size_t(31), size_t(33), size_t(64), size_t(97), size_t(200)}) {
    fill(key, sizeof(key), uint8_t(len));
    fill(msg, sizeof(msg), uint8_t(3 * len));
    uint8_t want[16], got[16];
    poly1305_tag(want, key, msg, len, len);
    for (size_t piece : {len, size_t(17)}) {
      secret(key, sizeof(key));
      secret(msg, len);
      poly1305_tag(got, key, msg, len, piece);
      declassify(got, sizeof(got));
      declassify(key, sizeof(key));
      declassify(msg, len);
      failures += memcmp(want, got, sizeof(got)) != 0;
    }
  }
  return failures;
}

CT_CHECK(keccak_permutation_both_forms) {
  int failures = 0;
  uint64_t want[25];
  for (size_t i = 0; i < 25; i++) want[i] = 0x9e3779b97f4a7c15u * (i + 1);
  sha3_keccak_f1600_nohw(want, KLTLC_keccak_iotas);
  for (auto *form : {&sha3_keccak_f1600_nohw, &sha3_keccak_f1600_bmi2}) {
    if (form == &sha3_keccak_f1600_bmi2 && !sha3_keccak_use_bmi2(OPENSSL_ia32cap_P)) continue;
    uint64_t A[25];
    for (size_t i = 0; i < 25; i++) A[i] = 0x9e3779b97f4a7c15u * (i + 1);
    secret(A, sizeof(A));
    form(A, KLTLC_keccak_iotas);
    declassify(A, sizeof(A));
    if (memcmp(A, want, sizeof(A)) != 0) failures++;
  }
  return failures;
}

CT_CHECK(sha512_every_block_path) {
  // 1 to 9 blocks: the first pair alone, a last second block, and pairs scheduled ahead.
  int failures = 0;
  for (size_t blocks = 1; blocks <= 9; blocks++) {
    uint8_t msg[9 * 128], a[64], b[64];
    fill(msg, sizeof(msg), uint8_t(blocks));
    const size_t len = blocks * 128 - 17;  // the padding ends the last block
    SHA512(msg, len, a);
    secret(msg, len);
    SHA512(msg, len, b);
    declassify(msg, len);
    declassify(b, sizeof(b));
    if (memcmp(a, b, sizeof(a)) != 0) failures++;
  }
  return failures;
}

}  // namespace
