// HMAC and HKDF from nettle, for the key layer's tests. Behind plain types: nettle's headers
// cannot share a translation unit with ours.
#pragma once

#include <string>

#include "test_util.h"

namespace evp_oracle {

// name: sha1, sha256, sha384 or sha512. prk: HKDF-Extract, okm: HKDF-Expand (RFC 5869).
lc_test::Bytes hmac(const std::string &name, const lc_test::Bytes &key, const lc_test::Bytes &data);
lc_test::Bytes prk(const std::string &name, const lc_test::Bytes &salt, const lc_test::Bytes &ikm);
lc_test::Bytes okm(const std::string &name, const lc_test::Bytes &prk, const lc_test::Bytes &info,
                   size_t len);

}  // namespace evp_oracle
