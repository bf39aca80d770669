// RSA oracles over Botan 2 and Crypto++ public interfaces.

#include "rsa_oracle.h"

#include <botan/auto_rng.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/rsa.h>
#include <botan/x509_key.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace rsa_oracle {

namespace {

// Runs RSA operations in Botan and Crypto++ on keys passed as DER, and copies the results into
// lc_test::Bytes so that no library type reaches the caller. The four helpers parse the bare PKCS
// #1 structures, and the functions below build a signer, verifier, encryptor or decryptor on top
// of them. Nothing is kept between calls: a key is parsed anew and a generator seeded anew
// wherever one is needed. A key that does not parse throws, also in the two decryption functions,
// whose ok flag covers the decryption alone.
Botan::RSA_PrivateKey botan_private(const lc_test::Bytes &der) {
  return Botan::RSA_PrivateKey(Botan::AlgorithmIdentifier(),
                               Botan::secure_vector<uint8_t>(der.begin(), der.end()));
}

// The key bits are the RSAPublicKey sequence itself, and Botan reads no RSA parameters from the
// algorithm identifier, so an empty one will do.
Botan::RSA_PublicKey botan_public(const lc_test::Bytes &der) {
  return Botan::RSA_PublicKey(Botan::AlgorithmIdentifier(), std::vector<uint8_t>(der.begin(), der.end()));
}

CryptoPP::RSA::PublicKey cryptopp_public(const lc_test::Bytes &der) {
  CryptoPP::RSA::PublicKey key;
  CryptoPP::ByteQueue q;
  q.Put(der.data(), der.size());
  q.MessageEnd();
  // BERDecodePublicKey expects only the inner RSAPublicKey sequence, whereas Load would want a
  // SubjectPublicKeyInfo around it; false says that no algorithm parameters are present.
  key.BERDecodePublicKey(q, false, der.size());
  return key;
}

CryptoPP::RSA::PrivateKey cryptopp_private(const lc_test::Bytes &der) {
  CryptoPP::RSA::PrivateKey key;
  CryptoPP::ByteQueue q;
  q.Put(der.data(), der.size());
  q.MessageEnd();
  // As for public keys, this reads the bare RSAPrivateKey; Load would look for a PKCS #8 wrapper.
  key.BERDecodePrivateKey(q, false, der.size());
  return key;
}

}  // namespace

KeyPair botan_generate(size_t bits) {
  Botan::AutoSeeded_RNG rng;
  Botan::RSA_PrivateKey key(rng, bits);
  // These accessors return the PKCS #1 structures without their containers, the form botan_private
  // and botan_public take back.
  const auto priv = key.private_key_bits();
  const auto pub = key.public_key_bits();
  return {lc_test::Bytes(pub.begin(), pub.end()), lc_test::Bytes(priv.begin(), priv.end())};
}

lc_test::Bytes botan_sign(const lc_test::Bytes &private_der, const std::string &scheme,
                          const lc_test::Bytes &msg) {
  Botan::AutoSeeded_RNG rng;
  Botan::RSA_PrivateKey key = botan_private(private_der);
  // The signer hashes msg itself according to scheme. The generator serves blinding here and the
  // random salt of EMSA4 below; EMSA3 has no salt, so its signatures repeat.
  Botan::PK_Signer signer(key, rng, scheme);
  const auto sig = signer.sign_message(msg, rng);
  return lc_test::Bytes(sig.begin(), sig.end());
}

bool botan_verify(const lc_test::Bytes &public_der, const std::string &scheme, const lc_test::Bytes &msg,
                  const lc_test::Bytes &sig) {
  Botan::RSA_PublicKey key = botan_public(public_der);
  Botan::PK_Verifier verifier(key, scheme);
  return verifier.verify_message(msg, sig);
}

lc_test::Bytes botan_encrypt(const lc_test::Bytes &public_der, const std::string &scheme,
                             const lc_test::Bytes &msg) {
  Botan::AutoSeeded_RNG rng;
  Botan::RSA_PublicKey key = botan_public(public_der);
  Botan::PK_Encryptor_EME enc(key, rng, scheme);
  const auto ct = enc.encrypt(msg, rng);
  return lc_test::Bytes(ct.begin(), ct.end());
}

lc_test::Bytes botan_decrypt(const lc_test::Bytes &private_der, const std::string &scheme,
                             const lc_test::Bytes &ct, bool *ok) {
  Botan::AutoSeeded_RNG rng;
  Botan::RSA_PrivateKey key = botan_private(private_der);
  // Parsing and setup sit outside the try block, so a bad key or an unknown scheme name throws
  // instead of passing for a failed decryption.
  Botan::PK_Decryptor_EME dec(key, rng, scheme);
  try {
    const auto pt = dec.decrypt(ct);
    *ok = true;
    return lc_test::Bytes(pt.begin(), pt.end());
  } catch (const std::exception &) {
    *ok = false;
    return {};
  }
}

lc_test::Bytes botan_reencode_private(const lc_test::Bytes &private_der) {
  const auto bits = botan_private(private_der).private_key_bits();
  return lc_test::Bytes(bits.begin(), bits.end());
}

Containers botan_containers(const lc_test::Bytes &private_der) {
  Botan::RSA_PrivateKey key = botan_private(private_der);
  const auto spki = Botan::X509::BER_encode(key);
  const auto pkcs8 = Botan::PKCS8::BER_encode(key);
  return {lc_test::Bytes(spki.begin(), spki.end()), lc_test::Bytes(pkcs8.begin(), pkcs8.end())};
}

bool botan_check_private(const lc_test::Bytes &private_der) {
  Botan::AutoSeeded_RNG rng;
  // true asks for the strong check, which tests the primes harder and also signs and verifies with
  // the key.
  return botan_private(private_der).check_key(rng, true);
}

bool cryptopp_verify_pkcs1_sha256(const lc_test::Bytes &public_der, const lc_test::Bytes &msg,
                                  const lc_test::Bytes &sig) {
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier v(cryptopp_public(public_der));
  return v.VerifyMessage(msg.data(), msg.size(), sig.data(), sig.size());
}

bool cryptopp_verify_pss_sha256(const lc_test::Bytes &public_der, const lc_test::Bytes &msg,
                                const lc_test::Bytes &sig) {
  CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Verifier v(cryptopp_public(public_der));
  return v.VerifyMessage(msg.data(), msg.size(), sig.data(), sig.size());
}

lc_test::Bytes cryptopp_sign_pkcs1_sha256(const lc_test::Bytes &private_der, const lc_test::Bytes &msg) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer s(cryptopp_private(private_der));
  lc_test::Bytes sig(s.MaxSignatureLength());
  // The buffer starts at the largest possible size and shrinks to the length SignMessage returns.
  sig.resize(s.SignMessage(rng, msg.data(), msg.size(), sig.data()));
  return sig;
}

lc_test::Bytes cryptopp_sign_pss_sha256(const lc_test::Bytes &private_der, const lc_test::Bytes &msg) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer s(cryptopp_private(private_der));
  lc_test::Bytes sig(s.MaxSignatureLength());
  sig.resize(s.SignMessage(rng, msg.data(), msg.size(), sig.data()));
  return sig;
}

lc_test::Bytes cryptopp_encrypt_oaep_sha1(const lc_test::Bytes &public_der, const lc_test::Bytes &msg) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor e(cryptopp_public(public_der));
  lc_test::Bytes ct(e.CiphertextLength(msg.size()));
  e.Encrypt(rng, msg.data(), msg.size(), ct.data());
  return ct;
}

lc_test::Bytes cryptopp_decrypt_oaep_sha1(const lc_test::Bytes &private_der, const lc_test::Bytes &ct,
                                          bool *ok) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor d(cryptopp_private(private_der));
  lc_test::Bytes pt(d.MaxPlaintextLength(ct.size()));
  const CryptoPP::DecodingResult r = d.Decrypt(rng, ct.data(), ct.size(), pt.data());
  *ok = r.isValidCoding;
  // messageLength counts only for a valid decoding; a failed one gives an empty result, as in
  // botan_decrypt.
  pt.resize(r.isValidCoding ? r.messageLength : 0);
  return pt;
}

}  // namespace rsa_oracle
