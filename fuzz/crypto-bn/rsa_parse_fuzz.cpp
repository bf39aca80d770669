// RSA key readers and RSASSA-PSS parameters: accepted keys pass the key check and re-encode to the
// bytes they came from.

#include <klt_lc/bytestring.h>
#include <klt_lc/mem.h>
#include <klt_lc/rsa.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  RSA *pub = RSA_public_key_from_bytes(data, size);
  if (pub != nullptr) {
    uint8_t *der;
    size_t len;
    if (!RSA_check_key(pub) || !RSA_public_key_to_bytes(&der, &len, pub)) __builtin_trap();
    if (len != size || memcmp(der, data, len) != 0) __builtin_trap();
    OPENSSL_free(der);
    RSA_free(pub);
  }
  RSA *priv = RSA_private_key_from_bytes(data, size);
  if (priv != nullptr) {
    if (!RSA_check_key(priv)) __builtin_trap();
    RSA_free(priv);
  }
  CBS cbs;
  CBS_init(&cbs, data, size);
  RSASSA_PSS_PARAMS *params = nullptr;
  if (RSASSA_PSS_parse_params(&cbs, &params) && params != nullptr) {
    const EVP_MD *md, *mgf1;
    int salt;
    if (RSASSA_PSS_PARAMS_get(params, &md, &mgf1, &salt) && salt < 0) __builtin_trap();
    RSASSA_PSS_PARAMS_free(params);
  }
  return 0;
}
