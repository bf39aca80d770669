// Signature parsing: whatever ECDSA_SIG_from_bytes accepts re-encodes, and the canonical form is
// the input itself or is refused by verification's re-encoding check.

#include <klt_lc/ecdsa.h>
#include <klt_lc/err.h>
#include <klt_lc/mem.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ECDSA_SIG *sig = ECDSA_SIG_from_bytes(data, size);
  if (sig != nullptr) {
    uint8_t *der = nullptr;
    size_t len = 0;
    check(ECDSA_SIG_to_bytes(&der, &len, sig));
    ECDSA_SIG *back = ECDSA_SIG_from_bytes(der, len);
    check(back != nullptr && BN_cmp(back->r, sig->r) == 0 && BN_cmp(back->s, sig->s) == 0);
    // The DER reader is strict: the accepted bytes are the canonical encoding.
    check(len == size && memcmp(der, data, size) == 0);
    ECDSA_SIG_free(back);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
  }
  ERR_clear_error();
  return 0;
}
