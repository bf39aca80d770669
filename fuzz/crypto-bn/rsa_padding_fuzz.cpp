// Padding checks on arbitrary blocks: no crash, and a result never longer than the block allows.

#include <klt_lc/digest.h>
#include <klt_lc/rsa.h>

#include <vector>

#include "fipsmodule/rsa/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out(size + 1);
  size_t len = 0;
  if (RSA_padding_check_PKCS1_type_1(out.data(), &len, out.size(), data, size) && len + 11 > size)
    __builtin_trap();
  if (rsa_padding_check_PKCS1_type_2(out.data(), &len, out.size(), data, size) && len + 11 > size)
    __builtin_trap();
  if (RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), &len, out.size(), data, size, nullptr, 0, nullptr,
                                        nullptr) &&
      len + 42 > size) {
    __builtin_trap();
  }
  // PSS verification against a fixed 1024-bit modulus when the block has its size.
  static RSA *rsa = [] {
    RSA *r = RSA_new();
    BIGNUM *n = BN_new(), *e = BN_new();
    BN_set_bit(n, 1023);
    BN_add_word(n, 1);
    BN_set_word(e, 65537);
    r->n = n;
    r->e = e;
    return r;
  }();
  if (size == 128 + 32) {
    const uint8_t *digest = data + 128;
    RSA_verify_PKCS1_PSS_mgf1(rsa, digest, EVP_sha256(), nullptr, data, -2);
    RSA_verify_PKCS1_PSS_mgf1(rsa, digest, EVP_sha256(), EVP_sha1(), data, -1);
  }
  return 0;
}
