#pragma once
// The flat library interface as the typed layer's sources see it. Included before any typed header:
// the library's prefix header turns a few plain words (SHA256, HKDF, X25519...) into prefixed
// function names, which would also rename the typed records of the same names, so those calls are
// wrapped here and the words given back.

#include <klt_lc/aead.h>
#include <klt_lc/aes.h>
#include <klt_lc/bn.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/curve25519.h>
#include <klt_lc/digest.h>
#include <klt_lc/ec.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/ecdsa.h>
#include <klt_lc/evp.h>
#include <klt_lc/hkdf.h>
#include <klt_lc/kem.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rsa.h>
#include <klt_lc/sha.h>

#include <cstddef>
#include <cstdint>

namespace klt_lc_typed::flat {
inline uint8_t* sha256(const uint8_t* data, size_t len, uint8_t* out) { return SHA256(data, len, out); }
inline uint8_t* sha384(const uint8_t* data, size_t len, uint8_t* out) { return SHA384(data, len, out); }
inline uint8_t* sha512(const uint8_t* data, size_t len, uint8_t* out) { return SHA512(data, len, out); }
inline int hkdf(uint8_t* out, size_t out_len, const EVP_MD* md, const uint8_t* secret, size_t secret_len,
                const uint8_t* salt, size_t salt_len, const uint8_t* info, size_t info_len) {
  return HKDF(out, out_len, md, secret, secret_len, salt, salt_len, info, info_len);
}
}  // namespace klt_lc_typed::flat

#undef SHA256
#undef SHA384
#undef SHA512
#undef HKDF
#undef X25519

#include <utility>

#include "klt_lc_typed/managed.h"

namespace klt_lc_typed {

// Calls that give 1 on success and anything else on failure.
inline bool ok(int rc) { return rc == 1; }

// A digest context on the stack, cleaned up on every path.
class DigestContext {
 public:
  DigestContext() { EVP_MD_CTX_init(&ctx_); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;
  ~DigestContext() { EVP_MD_CTX_cleanup(&ctx_); }
  EVP_MD_CTX* get() { return &ctx_; }

 private:
  EVP_MD_CTX ctx_;
};

// A DER builder whose finished bytes are handed over into owned memory.
class LcCBB {
 public:
  LcCBB() { CBB_zero(&cbb_); }
  LcCBB(const LcCBB&) = delete;
  LcCBB& operator=(const LcCBB&) = delete;
  ~LcCBB() { CBB_cleanup(&cbb_); }
  CBB* get() { return &cbb_; }
  // The finished bytes, or none when the builder cannot finish.
  std::optional<std::vector<uint8_t>> into_vec();

 private:
  CBB cbb_;
};

inline PKeyPtr adopt(EVP_PKEY* key) { return PKeyPtr(key); }

}  // namespace klt_lc_typed
