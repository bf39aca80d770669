// nettle adapters for the key layer's tests.

#include "evp_nettle_oracle.h"

#include <nettle/hkdf.h>
#include <nettle/hmac.h>

#include <stdexcept>

namespace evp_oracle {

namespace {

// Computes HMAC, HKDF-Extract and HKDF-Expand through nettle, chosen by hash name. mac_for turns
// the name into a Mac, a digest size with three untyped function pointers, and the public
// functions apply it to an AnyCtx on the stack. The key has to be set before any data or HKDF call
// uses the context.
struct Mac {
  size_t digest_size;
  void (*set_key)(void *ctx, size_t len, const uint8_t *key);
  nettle_hash_update_func *update;
  nettle_hash_digest_func *digest;
};

// One context big enough for every MAC below.
union AnyCtx {
  hmac_sha1_ctx sha1;
  hmac_sha256_ctx sha256;
  hmac_sha384_ctx sha384;
  hmac_sha512_ctx sha512;
};

// Compares the name with the hashes in turn and throws std::invalid_argument when none matches, so
// a mistyped name cannot yield a wrong reference value.
Mac mac_for(const std::string &name) {
// The set_key lambda captures nothing, which lets it convert to a plain function pointer.
#define EVP_ORACLE_MAC(NAME, SIZE)                                                  \
  if (name == #NAME) {                                                              \
    return Mac{SIZE,                                                                \
               [](void *c, size_t l, const uint8_t *k) {                            \
                 hmac_##NAME##_set_key(static_cast<hmac_##NAME##_ctx *>(c), l, k);  \
               },                                                                   \
               reinterpret_cast<nettle_hash_update_func *>(&hmac_##NAME##_update),  \
               reinterpret_cast<nettle_hash_digest_func *>(&hmac_##NAME##_digest)}; \
  }
  EVP_ORACLE_MAC(sha1, SHA1_DIGEST_SIZE)
  EVP_ORACLE_MAC(sha256, SHA256_DIGEST_SIZE)
  EVP_ORACLE_MAC(sha384, SHA384_DIGEST_SIZE)
  EVP_ORACLE_MAC(sha512, SHA512_DIGEST_SIZE)
#undef EVP_ORACLE_MAC
  throw std::invalid_argument("no nettle mac " + name);
}

}  // namespace

lc_test::Bytes hmac(const std::string &name, const lc_test::Bytes &key, const lc_test::Bytes &data) {
  const Mac m = mac_for(name);
  AnyCtx ctx;
  m.set_key(&ctx, key.size(), key.data());
  m.update(&ctx, data.size(), data.data());
  lc_test::Bytes out(m.digest_size);
  m.digest(&ctx, out.size(), out.data());
  return out;
}

lc_test::Bytes prk(const std::string &name, const lc_test::Bytes &salt, const lc_test::Bytes &ikm) {
  const Mac m = mac_for(name);
  AnyCtx ctx;
  // Extract uses the salt as the HMAC key and the input key material as the message; swapping them
  // gives a different result.
  m.set_key(&ctx, salt.size(), salt.data());
  lc_test::Bytes out(m.digest_size);
  ::hkdf_extract(&ctx, m.update, m.digest, m.digest_size, ikm.size(), ikm.data(), out.data());
  return out;
}

lc_test::Bytes okm(const std::string &name, const lc_test::Bytes &prk, const lc_test::Bytes &info,
                   size_t len) {
  const Mac m = mac_for(name);
  AnyCtx ctx;
  m.set_key(&ctx, prk.size(), prk.data());
  // The caller picks the length, which need not be a multiple of the digest size.
  lc_test::Bytes out(len);
  ::hkdf_expand(&ctx, m.update, m.digest, m.digest_size, info.size(), info.data(), len, out.data());
  return out;
}

}  // namespace evp_oracle
