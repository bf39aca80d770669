// RSA oracles (Botan 2 and Crypto++) behind plain types: their headers cannot share a translation
// unit with ours. Keys travel as DER RSAPublicKey / RSAPrivateKey.
#pragma once

#include <string>

#include "test_util.h"

namespace rsa_oracle {

struct KeyPair {
  lc_test::Bytes public_der;
  lc_test::Bytes private_der;
};

// Botan 2. Schemes are Botan names: "EMSA3(SHA-256)", "EMSA4(SHA-256,MGF1,32)", "OAEP(SHA-1)",
// "EME-PKCS1-v1_5". Messages are hashed by the oracle.
KeyPair botan_generate(size_t bits);
lc_test::Bytes botan_sign(const lc_test::Bytes &private_der, const std::string &scheme,
                          const lc_test::Bytes &msg);
bool botan_verify(const lc_test::Bytes &public_der, const std::string &scheme, const lc_test::Bytes &msg,
                  const lc_test::Bytes &sig);
lc_test::Bytes botan_encrypt(const lc_test::Bytes &public_der, const std::string &scheme,
                             const lc_test::Bytes &msg);
// Empty with ok = false when decryption fails.
lc_test::Bytes botan_decrypt(const lc_test::Bytes &private_der, const std::string &scheme,
                             const lc_test::Bytes &ct, bool *ok);
// Re-encodes a key through Botan's parser (round trip of our encodings).
lc_test::Bytes botan_reencode_private(const lc_test::Bytes &private_der);
bool botan_check_private(const lc_test::Bytes &private_der);
// The same key in Botan's containers: SubjectPublicKeyInfo and PKCS #8 PrivateKeyInfo.
struct Containers {
  lc_test::Bytes spki;
  lc_test::Bytes pkcs8;
};
Containers botan_containers(const lc_test::Bytes &private_der);

// Crypto++ with SHA-256 (PKCS #1 v1.5 and PSS with a digest-length salt) and OAEP with SHA-1.
bool cryptopp_verify_pkcs1_sha256(const lc_test::Bytes &public_der, const lc_test::Bytes &msg,
                                  const lc_test::Bytes &sig);
bool cryptopp_verify_pss_sha256(const lc_test::Bytes &public_der, const lc_test::Bytes &msg,
                                const lc_test::Bytes &sig);
lc_test::Bytes cryptopp_sign_pkcs1_sha256(const lc_test::Bytes &private_der, const lc_test::Bytes &msg);
lc_test::Bytes cryptopp_sign_pss_sha256(const lc_test::Bytes &private_der, const lc_test::Bytes &msg);
lc_test::Bytes cryptopp_encrypt_oaep_sha1(const lc_test::Bytes &public_der, const lc_test::Bytes &msg);
lc_test::Bytes cryptopp_decrypt_oaep_sha1(const lc_test::Bytes &private_der, const lc_test::Bytes &ct,
                                          bool *ok);

}  // namespace rsa_oracle
