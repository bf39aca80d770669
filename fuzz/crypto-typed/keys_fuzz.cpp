// Outside bytes into every typed key parser; whatever parses must also survive the operations the
// handshake runs on it next.
#include <cstddef>
#include <cstdint>
#include <span>

#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/signature.h"

namespace t = klt_lc_typed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the curve and the algorithm; the rest is the input.
  const uint8_t pick = data[0];
  std::span<const uint8_t> in(data + 1, size - 1);
  static constexpr int NIDS[] = {415, 715, 716, 714, 713};
  const int nid = NIDS[pick % 5];
  const uint8_t msg[] = {'m'};

  if (auto key = t::parse_ec_public_key(in, nid)) {
    (void)t::marshal_sec1_public_point(*key, (pick & 0x10) != 0);
  }
  (void)t::parse_sec1_public_point(in, nid);
  if (auto key = t::parse_rsa_public_key(in)) (void)t::rfc8017::encode_public_key_der(*key);
  (void)t::RSA_PSS_2048_8192_SHA256.verify_sig(in, msg, in);
  (void)t::ECDSA_P256_SHA256_ASN1.verify_sig(in, msg, in);
  (void)t::ED25519.verify_sig(in, msg, in);
  (void)t::convert_fixed_signature(static_cast<t::CurveId>(pick % 4), in);

  if (auto kp = t::Ed25519KeyPair::parse_pkcs8(in)) (void)kp->sign(msg);
  static const t::EcdsaSigningAlgorithm* ALGS[] = {&t::ECDSA_P256_SHA256_ASN1_SIGNING,
                                                   &t::ECDSA_P384_SHA384_ASN1_SIGNING,
                                                   &t::ECDSA_P521_SHA512_ASN1_SIGNING};
  if (auto kp = t::EcdsaKeyPair::from_private_key_der(*ALGS[pick % 3], in)) (void)kp->sign(msg);
  // RSA private keys are slow to use; parsing them is the part that meets outside bytes.
  (void)t::rsa::KeyPair::from_der(in);

  static const t::agreement::Algorithm* AGREE[] = {&t::agreement::X25519, &t::agreement::ECDH_P256,
                                                   &t::agreement::ECDH_P384, &t::agreement::ECDH_P521};
  const auto& alg = *AGREE[(pick >> 2) % 4];
  if (auto peer = t::agreement::ParsedPublicKey::parse(alg, in)) {
    static const auto ours = [] {
      struct Keys {
        t::agreement::PrivateKey x25519, p256, p384, p521;
      };
      return Keys{t::agreement::PrivateKey::generate(t::agreement::X25519).value(),
                  t::agreement::PrivateKey::generate(t::agreement::ECDH_P256).value(),
                  t::agreement::PrivateKey::generate(t::agreement::ECDH_P384).value(),
                  t::agreement::PrivateKey::generate(t::agreement::ECDH_P521).value()};
    }();
    const t::agreement::PrivateKey* own[] = {&ours.x25519, &ours.p256, &ours.p384, &ours.p521};
    (void)own[static_cast<int>(alg.id) == 3 ? 0 : static_cast<int>(alg.id) + 1]->agree(*peer);
  }
  return 0;
}
