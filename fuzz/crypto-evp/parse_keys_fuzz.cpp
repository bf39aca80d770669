// Feeds arbitrary bytes to both key parsers, and the rest of the input as string controls to the
// HKDF and HMAC key types. A parser either returns a typed key bound to its method after
// consuming exactly one DER element, or fails with a key-layer error; a control returns one of
// its documented results and leaves the context usable.

#include <klt_lc/bytestring.h>
#include <klt_lc/err.h>
#include <klt_lc/evp.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "evp/internal.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void parse_one(EVP_PKEY *(*parse)(CBS *), const uint8_t *data, size_t size) {
  ERR_clear_error();
  CBS cbs, elem;
  CBS_init(&cbs, data, size);
  CBS probe = cbs;
  const bool has_element = CBS_get_asn1(&probe, &elem, CBS_ASN1_SEQUENCE);
  EVP_PKEY *pkey = parse(&cbs);
  if (pkey == nullptr) {
    check(ERR_GET_LIB(ERR_peek_last_error()) != 0);
    return;
  }
  check(has_element && CBS_len(&cbs) == CBS_len(&probe));
  check(pkey->key_method != nullptr && pkey->type == pkey->key_method->type);
  check(pkey->references == 1);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}

const char *const HKDF_NAMES[] = {"mode", "md", "salt", "hexsalt", "key", "hexkey", "info", "hexinfo", "x"};
const char *const HMAC_NAMES[] = {"key", "hexkey", "md"};

// Splits the controls input into (name index, value) pairs at NUL bytes.
void controls(const uint8_t *data, size_t size) {
  EVP_PKEY_CTX *hkdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  EVP_PKEY_CTX *hmac = EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr);
  check(hkdf != nullptr && hmac != nullptr);
  check(EVP_PKEY_derive_init(hkdf) == 1 && EVP_PKEY_keygen_init(hmac) == 1);
  size_t at = 0;
  while (at < size) {
    const uint8_t selector = data[at++];
    const uint8_t *end = static_cast<const uint8_t *>(memchr(data + at, 0, size - at));
    const size_t len = end == nullptr ? size - at : size_t(end - (data + at));
    const std::string value(reinterpret_cast<const char *>(data + at), len);
    at += len + (end != nullptr);
    int ret;
    if (selector & 0x80) {
      ret = hmac->method->ctrl_str(hmac, HMAC_NAMES[selector % 3], value.c_str());
    } else {
      ret = hkdf->method->ctrl_str(hkdf, HKDF_NAMES[selector % 9], value.c_str());
    }
    check(ret == 1 || ret == 0 || ret == -2);
  }
  uint8_t out[256];
  size_t out_len = sizeof(out);
  if (EVP_PKEY_derive(hkdf, out, &out_len) == 1) check(out_len <= sizeof(out));
  EVP_PKEY *key = nullptr;
  check(EVP_PKEY_keygen(hmac, &key) == 1 && EVP_PKEY_id(key) == EVP_PKEY_HMAC);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(hkdf);
  EVP_PKEY_CTX_free(hmac);
  ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  parse_one(EVP_parse_public_key, data, size);
  parse_one(EVP_parse_private_key, data, size);
  // Whatever follows the first element drives the string controls.
  CBS cbs;
  CBS_init(&cbs, data, size);
  if (CBS_get_asn1(&cbs, nullptr, CBS_ASN1_SEQUENCE)) controls(CBS_data(&cbs), CBS_len(&cbs));
  return 0;
}
