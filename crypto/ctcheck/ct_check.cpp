// Constant-time check, run under valgrind memcheck: secrets are marked undefined, so any branch or
// memory index that depends on them is reported as a use of uninitialised data. Outputs derived
// from secrets are marked defined again before they are looked at.
//
// With --leaky the program also runs a comparison with an early exit, which memcheck must flag:
// that run proves the check can see a leak at all.

#include <stdio.h>
#include <initializer_list>
#include <string.h>

#include <valgrind/memcheck.h>

#include <klt_lc/digest.h>
#include <klt_lc/hmac.h>
#include <klt_lc/mem.h>

namespace {

void secret(void *p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void declassify(void *p, size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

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

}  // namespace

int main(int argc, char **argv) {
  int failures = check_memcmp();
  for (const EVP_MD *md : {EVP_sha1(), EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sha3_256()}) {
    // Keys shorter than, equal to and longer than the block (the last are hashed first).
    const size_t block = EVP_MD_block_size(md);
    for (size_t key_len : {size_t(16), block, block + 1}) failures += check_hmac_keying(md, key_len);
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
