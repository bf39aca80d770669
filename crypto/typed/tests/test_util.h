#pragma once
// Helpers of the typed interface's tests: hex, outside vectors, and the flat calls a test needs to
// build fixtures (included before the typed headers, as the library's own sources do).

#include <klt_lc/bn.h>
#include <klt_lc/bytestring.h>
#include <klt_lc/digest.h>
#include <klt_lc/ec.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/evp.h>
#include <klt_lc/mem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rsa.h>

#undef SHA256
#undef SHA384
#undef SHA512
#undef HKDF
#undef X25519

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "klt_lc_typed/managed.h"

namespace typed_test {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;  // spaces and line breaks of pasted dumps
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline std::string shared_path(const std::string& rel) {
  return std::string(TORVO_SHARED_TESTDATA) + "/" + rel;
}

// A Wycheproof file, or null when the vectors are not on this machine (a failure under CI).
inline nlohmann::json wycheproof(const std::string& name) {
  std::ifstream f(shared_path("wycheproof/" + name));
  if (!f) {
    if (std::getenv("CI")) ADD_FAILURE() << "Wycheproof file missing: " << name;
    return nullptr;
  }
  return nlohmann::json::parse(f);
}

inline bool is_valid(const nlohmann::json& t) { return t["result"].get<std::string>() == "valid"; }
inline bool is_invalid(const nlohmann::json& t) { return t["result"].get<std::string>() == "invalid"; }
inline Bytes hex_field(const nlohmann::json& t, const char* name) {
  return from_hex(t[name].get<std::string>());
}

// A PKCS#8 PrivateKeyInfo around a raw 25519 private key (RFC 8410): OID 1.3.101.110 for X25519,
// 1.3.101.112 for Ed25519.
inline Bytes pkcs8_25519(uint8_t oid_last, std::span<const uint8_t> raw) {
  Bytes out = from_hex("302e020100300506032b65");
  out.push_back(oid_last);
  Bytes tail = from_hex("04220420");
  out.insert(out.end(), tail.begin(), tail.end());
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

inline klt_lc_typed::PKeyPtr parse_pkcs8(std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  return klt_lc_typed::PKeyPtr(EVP_parse_private_key(&cbs));
}

// An EC key from a big-endian private scalar (Wycheproof's ECDH private values may carry a leading
// zero byte).
inline klt_lc_typed::PKeyPtr ec_private_key(int nid, std::span<const uint8_t> scalar) {
  const EC_GROUP* group = nid == NID_X9_62_prime256v1 ? EC_group_p256()
                          : nid == NID_secp384r1      ? EC_group_p384()
                                                      : EC_group_p521();
  EC_KEY* ec = EC_KEY_new();
  BIGNUM* d = BN_bin2bn(scalar.data(), scalar.size(), nullptr);
  bool ok =
      ec != nullptr && d != nullptr && EC_KEY_set_group(ec, group) == 1 && EC_KEY_set_private_key(ec, d) == 1;
  BN_free(d);
  EVP_PKEY* key = EVP_PKEY_new();
  if (!ok || key == nullptr || EVP_PKEY_assign_EC_KEY(key, ec) != 1) {
    EC_KEY_free(ec);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return klt_lc_typed::PKeyPtr(key);
}

inline Bytes to_vec(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

}  // namespace typed_test
