// ChaCha20-Poly1305 keeps the key, the message and the Poly1305 accumulator out of branches and
// addresses: the main and the keystream pass of the 256-bit paths in both their forms (the
// assembly kernel and its C++ twin), and the whole-message routines of both widths at lengths that
// reach their head, main passes and remainders.

#include <string.h>

#include <initializer_list>

#include "cipher_extra/internal.h"
#include "ct_check.h"

namespace {

using ctcheck::declassify;
using ctcheck::secret;

void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(seed + 37 * i);
}

using Pass = decltype(&chacha20_poly1305_pass_avx2);

// A state of clamped r and a partly reduced accumulator, marked secret.
void secret_state(CHACHA20_POLY1305_PASS_STATE *st, uint8_t seed) {
  fill(reinterpret_cast<uint8_t *>(st), sizeof(*st), seed);
  st->r0 &= 0x0ffffffc0fffffff;
  st->r1 &= 0x0ffffffc0ffffffc;
  st->s1 = st->r1 + (st->r1 >> 2);
  st->h[2] &= 3;
  secret(st, sizeof(*st));
}

// Three passes with a secret state and secret bytes: open in place, seal with the stream starting
// 448 bytes before out. Returns the output.
void run_pass(Pass pass, uint8_t out[1536], CHACHA20_POLY1305_PASS_STATE *st, int seal) {
  alignas(32) static uint8_t buf[1536 + 448 + 1536];
  fill(buf, sizeof(buf), uint8_t(seal));
  secret(buf, sizeof(buf));
  secret_state(st, 5);
  uint8_t *o = seal ? buf + 1536 + 448 : buf;
  pass(o, buf, 3, seal ? o - 448 : buf, st, seal);
  declassify(buf, sizeof(buf));
  declassify(st, sizeof(*st));
  memcpy(out, o, 1536);
}

CT_CHECK(chacha20_poly1305_main_pass) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) return 0;
  int failures = 0;
  for (int seal : {0, 1}) {
    uint8_t want[1536], got[1536];
    CHACHA20_POLY1305_PASS_STATE a, b;
    run_pass(chacha20_poly1305_pass_avx2, want, &a, seal);
    run_pass(chacha20_poly1305_pass_avx2_asm, got, &b, seal);
    failures += memcmp(want, got, 1536) != 0 || memcmp(&a, &b, sizeof(a)) != 0;
  }
  return failures;
}

// The keystream pass hashing 29 secret blocks (more than its rounds take) under a secret state.
void run_keystream(decltype(&chacha20_poly1305_keystream_avx2) keystream, uint8_t ks[512],
                   CHACHA20_POLY1305_PASS_STATE *st) {
  alignas(32) static uint8_t hash[29 * 16];
  fill(hash, sizeof(hash), 11);
  secret(hash, sizeof(hash));
  secret_state(st, 6);
  keystream(ks, hash, 29, st);
  declassify(ks, 512);
  declassify(st, sizeof(*st));
}

CT_CHECK(chacha20_poly1305_keystream_pass) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) return 0;
  uint8_t want[512], got[512];
  CHACHA20_POLY1305_PASS_STATE a, b;
  run_keystream(chacha20_poly1305_keystream_avx2, want, &a);
  run_keystream(chacha20_poly1305_keystream_avx2_asm, got, &b);
  return memcmp(want, got, sizeof(want)) != 0 || memcmp(&a, &b, sizeof(a)) != 0;
}

struct Routines {
  decltype(&chacha20_poly1305_seal) seal;
  decltype(&chacha20_poly1305_open) open;
};

// Seal, then open of what was sealed; the tags must agree. Additional data of 13 bytes takes the
// record-header form, 20 bytes the general one.
int check_routines(const Routines &r, size_t len, size_t ad_len) {
  static uint8_t pt[2200], ct[2200], back[2200], ad[20];
  fill(pt, len, uint8_t(len));
  fill(ad, ad_len, 9);
  CHACHA20_POLY1305_SEAL_DATA s;
  fill(reinterpret_cast<uint8_t *>(&s), 48, 3);
  s.counter = 0;
  s.extra_in_ciphertext = nullptr;
  s.extra_in_ciphertext_len = 0;
  CHACHA20_POLY1305_OPEN_DATA o;
  memcpy(&o, &s, sizeof(o));
  secret(pt, len);
  secret(&s, 48);
  secret(&o, sizeof(o));
  r.seal(ct, pt, len, ad, ad_len, &s);
  r.open(back, ct, len, ad, ad_len, &o);
  declassify(ct, len);
  declassify(back, len);
  declassify(pt, len);
  declassify(&s, 48);
  declassify(&o, sizeof(o));
  return memcmp(s.key, o.key, 16) != 0 || memcmp(back, pt, len) != 0;
}

CT_CHECK(chacha20_poly1305_whole_message) {
  int failures = 0;
  const Routines both[] = {{chacha20_poly1305_seal_sse41, chacha20_poly1305_open_sse41},
                           {chacha20_poly1305_seal_avx2, chacha20_poly1305_open_avx2}};
  for (size_t i = 0; i < 2; i++) {
    if (!__builtin_cpu_supports("sse4.1")) break;
    if (i == 1 && (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2"))) break;
    for (size_t len : {size_t(15), size_t(200), size_t(1100), size_t(2100)}) {
      for (size_t ad_len : {size_t(13), size_t(20)}) failures += check_routines(both[i], len, ad_len);
    }
  }
  return failures;
}

}  // namespace
