// DH and DSA oracles over Botan 2's public interface.

#include "dh_dsa_oracle.h"

#include <botan/auto_rng.h>
#include <botan/data_src.h>
#include <botan/dh.h>
#include <botan/dl_group.h>
#include <botan/dsa.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <memory>

namespace dh_dsa_oracle {

namespace {

// Wraps Botan's DH and DSA so that callers exchange nothing but byte strings with it. Numbers
// cross the boundary as big-endian bytes through the two conversion helpers, and DSA keys travel
// as PKCS#8 and SubjectPublicKeyInfo DER. No state survives a call: signing, verifying and
// agreeing rebuild their key or group from the bytes passed in, so what a generate function
// returns can be fed straight to them.
lc_test::Bytes to_bytes(const Botan::BigInt &n) {
  const std::vector<uint8_t> v = Botan::BigInt::encode(n);
  return lc_test::Bytes(v.begin(), v.end());
}

Botan::BigInt from_bytes(const lc_test::Bytes &b) { return Botan::BigInt(b.data(), b.size()); }

Botan::DL_Group dl_group(const DhGroup &group) {
  return Botan::DL_Group(from_bytes(group.p), from_bytes(group.g));
}

}  // namespace

DsaKey botan_dsa_generate(const std::string &group) {
  Botan::AutoSeeded_RNG rng;
  Botan::DSA_PrivateKey key(rng, Botan::DL_Group(group));
  const auto priv = Botan::PKCS8::BER_encode(key);
  const auto pub = Botan::X509::BER_encode(key);
  return {lc_test::Bytes(pub.begin(), pub.end()), lc_test::Bytes(priv.begin(), priv.end())};
}

lc_test::Bytes botan_dsa_sign(const lc_test::Bytes &pkcs8, const lc_test::Bytes &msg) {
  Botan::AutoSeeded_RNG rng;
  Botan::DataSource_Memory src(pkcs8.data(), pkcs8.size());
  std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(src);
  // EMSA1(SHA-256) hashes inside Botan, so the signer takes the whole message rather than a
  // digest. DER_SEQUENCE selects the encoded pair of r and s instead of their fixed-width
  // concatenation.
  Botan::PK_Signer signer(*key, rng, "EMSA1(SHA-256)", Botan::DER_SEQUENCE);
  const auto sig = signer.sign_message(msg.data(), msg.size(), rng);
  return lc_test::Bytes(sig.begin(), sig.end());
}

bool botan_dsa_verify(const lc_test::Bytes &spki, const lc_test::Bytes &msg, const lc_test::Bytes &sig) {
  // load_key returns an owning raw pointer, which the unique_ptr takes over.
  std::unique_ptr<Botan::Public_Key> key(
      Botan::X509::load_key(std::vector<uint8_t>(spki.begin(), spki.end())));
  Botan::PK_Verifier verifier(*key, "EMSA1(SHA-256)", Botan::DER_SEQUENCE);
  return verifier.verify_message(msg.data(), msg.size(), sig.data(), sig.size());
}

DhGroup botan_dh_group(const std::string &name) {
  Botan::DL_Group group(name);
  return {to_bytes(group.get_p()), to_bytes(group.get_g())};
}

DhParty botan_dh_generate(const DhGroup &group) {
  Botan::AutoSeeded_RNG rng;
  Botan::DH_PrivateKey key(rng, dl_group(group));
  return {to_bytes(key.get_x()), to_bytes(key.get_y())};
}

lc_test::Bytes botan_dh_agree(const DhGroup &group, const lc_test::Bytes &x, const lc_test::Bytes &peer_y) {
  Botan::AutoSeeded_RNG rng;
  Botan::DH_PrivateKey key(rng, dl_group(group), from_bytes(x));
  Botan::PK_Key_Agreement agreement(key, rng, "Raw");
  // With the "Raw" derivation, length 0 asks for the shared secret as it is.
  const auto secret = agreement.derive_key(0, peer_y.data(), peer_y.size()).bits_of();
  const size_t p_len = group.p.size();
  // The conditional keeps the unsigned subtraction from wrapping when nothing is missing. A
  // 128-byte p with a 127-byte secret yields one leading zero byte.
  lc_test::Bytes out(p_len > secret.size() ? p_len - secret.size() : 0, 0);
  out.insert(out.end(), secret.begin(), secret.end());
  return out;
}

}  // namespace dh_dsa_oracle
