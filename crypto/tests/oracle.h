// Independent implementations used as oracles. Kept behind plain types: their headers cannot share
// a translation unit with ours (our prefix macros and their names collide).
#pragma once

#include <string>

#include "test_util.h"

namespace lc_oracle {

// Hash names: md4 md5 ripemd160 sha1 sha224 sha256 sha384 sha512 sha512-224 sha512-256
// sha3-224 sha3-256 sha3-384 sha3-512 shake128 shake256 (xof_len bytes for the last two).
lc_test::Bytes hash(const std::string &name, const lc_test::Bytes &data, size_t xof_len = 0);
lc_test::Bytes hmac(const std::string &name, const lc_test::Bytes &key, const lc_test::Bytes &data);
// HKDF over sha1/sha256/sha384/sha512.
lc_test::Bytes hkdf(const std::string &name, const lc_test::Bytes &ikm, const lc_test::Bytes &salt,
                    const lc_test::Bytes &info, size_t len);
// TLS 1.2 PRF over sha256/sha384, or the TLS 1.0/1.1 MD5+SHA-1 PRF for "md5-sha1".
lc_test::Bytes tls_prf(const std::string &name, const lc_test::Bytes &secret, const std::string &label,
                       const lc_test::Bytes &seed, size_t len);

}  // namespace lc_oracle

namespace lc_oracle {

// SP 800-90A CTR_DRBG (AES-256, no derivation function) written from the standard over another
// library's AES, for comparison on arbitrary inputs.
class RefCtrDrbg {
 public:
  RefCtrDrbg(const lc_test::Bytes &entropy, const lc_test::Bytes &personalization);
  void reseed(const lc_test::Bytes &entropy, const lc_test::Bytes &additional);
  lc_test::Bytes generate(size_t len, const lc_test::Bytes &additional);

 private:
  void update(const lc_test::Bytes &provided);
  lc_test::Bytes key_, v_;
};

}  // namespace lc_oracle
