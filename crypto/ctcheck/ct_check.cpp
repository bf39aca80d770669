// Constant-time check, run under valgrind memcheck: secrets are marked undefined, so any branch or
// memory index that depends on them is reported as a use of uninitialised data. Outputs derived
// from secrets are marked defined again before they are looked at.
//
// With --leaky the program also runs a comparison with an early exit, which memcheck must flag:
// that run proves the check can see a leak at all.

#include "ct_check.h"

#include <klt_lc/digest.h>
#include <klt_lc/hmac.h>
#include <klt_lc/mem.h>
#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

#include <initializer_list>
#include <vector>

#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/internal.h"

namespace ctcheck {

void secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

namespace {
struct Entry {
  const char *name;
  Check check;
};
std::vector<Entry> &registry() {
  static std::vector<Entry> entries;
  return entries;
}
}  // namespace

Register::Register(const char *name, Check check) { registry().push_back({name, check}); }

}  // namespace ctcheck

namespace {

using ctcheck::declassify;
using ctcheck::secret;

int leaky_compare(const uint8_t *a, const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return 1;
  }
  return 0;
}

int check_memcmp() {
  uint8_t a[64], b[64];
  memset(a, 0x11, sizeof(a));
  memset(b, 0x11, sizeof(b));
  b[40] = 0x12;
  secret(a, sizeof(a));
  secret(b, sizeof(b));
  int r = CRYPTO_memcmp(a, b, sizeof(a));
  declassify(&r, sizeof(r));
  return r != 0 ? 0 : 1;
}

int check_hmac_keying(const EVP_MD *md, size_t key_len) {
  uint8_t key[300], msg[100], out[EVP_MAX_MD_SIZE];
  memset(key, 0x5a, sizeof(key));
  memset(msg, 0x33, sizeof(msg));
  secret(key, key_len);
  secret(msg, sizeof(msg));
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  unsigned len = 0;
  int ok = HMAC_Init_ex(&ctx, key, key_len, md, nullptr) && HMAC_Update(&ctx, msg, sizeof(msg)) &&
           HMAC_Final(&ctx, out, &len);
  HMAC_CTX_cleanup(&ctx);
  declassify(out, sizeof(out));
  return ok ? 0 : 1;
}

// Both software AES routines must keep key and data out of branches and table indexes; the
// vector-permute one runs only where the processor has SSSE3, which valgrind emulates.
using SetKey = int (*)(const uint8_t *, unsigned, AES_KEY *);
using Block = void (*)(const uint8_t *, uint8_t *, const AES_KEY *);

int check_aes(SetKey set_enc, SetKey set_dec, Block enc, Block dec) {
  int failures = 0;
  for (unsigned bits : {128u, 192u, 256u}) {
    uint8_t key[32], in[16], out[16];
    memset(key, 0xa5, sizeof(key));
    memset(in, 0x3c, sizeof(in));
    secret(key, sizeof(key));
    secret(in, sizeof(in));
    AES_KEY ek, dk;
    int ok = set_enc(key, bits, &ek) == 0 && set_dec(key, bits, &dk) == 0;
    enc(in, out, &ek);
    dec(out, out, &dk);
    declassify(out, sizeof(out));
    declassify(in, sizeof(in));
    if (!ok || memcmp(in, out, sizeof(out)) != 0) failures++;
  }
  return failures;
}

// GHASH keeps the hash key and the data out of branches and indexes on every implementation.
int check_ghash(ghash_impl impl) {
  alignas(16) uint8_t table[16][16];
  uint8_t h[16], xi[16] = {0}, msg[16 * 9];
  memset(h, 0x6b, sizeof(h));
  memset(msg, 0x2d, sizeof(msg));
  secret(h, sizeof(h));
  secret(msg, sizeof(msg));
  gmult_func mult;
  ghash_func hash;
  int is_avx;
  CRYPTO_ghash_init_impl(impl, &mult, &hash, table, &is_avx, h);
  hash(xi, table, msg, sizeof(msg));
  mult(xi, table);
  declassify(xi, sizeof(xi));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int failures = check_memcmp();
  for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sha3_256()}) {
    // Keys shorter than, equal to and longer than the block (the last are hashed first).
    const size_t block = EVP_MD_block_size(md);
    for (size_t key_len : {size_t(16), block, block + 1}) failures += check_hmac_keying(md, key_len);
  }
  failures +=
      check_aes(aes_nohw_set_encrypt_key, aes_nohw_set_encrypt_key, aes_nohw_encrypt, aes_nohw_decrypt);
  if (__builtin_cpu_supports("ssse3")) {
    failures += check_aes(vpaes_set_encrypt_key, vpaes_set_decrypt_key, vpaes_encrypt, vpaes_decrypt);
  }
  failures += check_ghash(GHASH_IMPL_NOHW);
  if (__builtin_cpu_supports("ssse3")) failures += check_ghash(GHASH_IMPL_SSSE3);
  if (__builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3")) {
    failures += check_ghash(GHASH_IMPL_CLMUL);
  }
  for (const auto &entry : ctcheck::registry()) {
    const int n = entry.check();
    if (n != 0) fprintf(stderr, "constant-time check %s: %d functional failures\n", entry.name, n);
    failures += n;
  }
  if (argc > 1 && strcmp(argv[1], "--leaky") == 0) {
    uint8_t a[16] = {0}, b[16] = {0};
    secret(a, sizeof(a));
    volatile int r = leaky_compare(a, b, sizeof(a));
    (void)r;
  }
  if (failures != 0) fprintf(stderr, "constant-time check: %d functional failures\n", failures);
  return failures == 0 ? 0 : 1;
}
