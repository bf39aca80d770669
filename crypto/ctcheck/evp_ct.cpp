// The key layer's HMAC and HKDF key types keep key bytes and data out of branches and indexes:
// key generation copies the pending key, digest signing keys and runs the HMAC held by the key
// context, and HKDF derivation runs extract and expand over secret inputs.

#include <klt_lc/bytestring.h>
#include <klt_lc/evp.h>
#include <string.h>

#include "ct_check.h"

using ctcheck::declassify;
using ctcheck::secret;

CT_CHECK(evp_hmac_digest_sign) {
  uint8_t key[100], msg[300], sig[EVP_MAX_MD_SIZE];
  memset(key, 0x4b, sizeof(key));
  memset(msg, 0x6d, sizeof(msg));
  secret(key, sizeof(key));
  secret(msg, sizeof(msg));
  EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  EVP_PKEY *pkey = nullptr;
  int ok = gen != nullptr && EVP_PKEY_keygen_init(gen) &&
           EVP_PKEY_CTX_ctrl(gen, EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_HMAC_KEY, int(sizeof(key)),
                             key) == 1 &&
           EVP_PKEY_keygen(gen, &pkey);
  EVP_PKEY_CTX_free(gen);
  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  size_t len = sizeof(sig);
  ok = ok && EVP_DigestSignInit(&md, nullptr, EVP_sha256(), nullptr, pkey) &&
       EVP_DigestSign(&md, sig, &len, msg, sizeof(msg));
  EVP_MD_CTX_cleanup(&md);
  EVP_PKEY_free(pkey);
  declassify(sig, sizeof(sig));
  return ok && len == 32 ? 0 : 1;
}

CT_CHECK(evp_hkdf_derive) {
  uint8_t ikm[40], salt[20], out[80];
  memset(ikm, 0x21, sizeof(ikm));
  memset(salt, 0x73, sizeof(salt));
  secret(ikm, sizeof(ikm));
  secret(salt, sizeof(salt));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  CBS key_cbs, salt_cbs;
  CBS_init(&key_cbs, ikm, sizeof(ikm));
  CBS_init(&salt_cbs, salt, sizeof(salt));
  size_t len = sizeof(out);
  const int ok =
      ctx != nullptr && EVP_PKEY_derive_init(ctx) &&
      EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_MD, 0,
                        const_cast<EVP_MD *>(EVP_sha384())) == 1 &&
      EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_KEY, 0, &key_cbs) == 1 &&
      EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_HKDF, EVP_PKEY_OP_DERIVE, EVP_PKEY_CTRL_HKDF_SALT, 0, &salt_cbs) == 1 &&
      EVP_PKEY_derive(ctx, out, &len);
  EVP_PKEY_CTX_free(ctx);
  declassify(out, sizeof(out));
  return ok ? 0 : 1;
}
