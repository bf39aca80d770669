// EC key parsing: ECPrivateKey (any curve, named or explicit) and SubjectPublicKeyInfo. A key that
// parses must pass the key check and parse again from its own encoding.

#include <klt_lc/bytestring.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <klt_lc/mem.h>
#include <stdint.h>
#include <stdlib.h>

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  CBS cbs;
  CBS_init(&cbs, data, size);
  EC_KEY *key = EC_KEY_parse_private_key(&cbs, nullptr);
  if (key != nullptr) {
    check(EC_KEY_check_key(key));
    CBB cbb;
    check(CBB_init(&cbb, 0) && EC_KEY_marshal_private_key(&cbb, key, EC_KEY_get_enc_flags(key)));
    CBS again;
    CBS_init(&again, CBB_data(&cbb), CBB_len(&cbb));
    EC_KEY *back = EC_KEY_parse_private_key(&again, nullptr);
    check(back != nullptr && CBS_len(&again) == 0);
    check(BN_cmp(EC_KEY_get0_private_key(back), EC_KEY_get0_private_key(key)) == 0);
    EC_KEY_free(back);
    CBB_cleanup(&cbb);
    EC_KEY_free(key);
  }
  CBS_init(&cbs, data, size);
  EVP_PKEY *pkey = EVP_parse_public_key(&cbs);
  if (pkey != nullptr && EVP_PKEY_id(pkey) == EVP_PKEY_EC)
    check(EC_KEY_check_key(EVP_PKEY_get0_EC_KEY(pkey)));
  EVP_PKEY_free(pkey);
  ERR_clear_error();
  return 0;
}
