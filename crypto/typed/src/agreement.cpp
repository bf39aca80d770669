// Key agreement: ephemeral keys, their public halves and the shared secret.
#include "flat.h"
// flat.h first: see there.
#include "klt_lc_typed/agreement.h"
#include "klt_lc_typed/signature.h"

namespace klt_lc_typed::agreement {

namespace {

using base::err;

// The curve NID of an ECDH algorithm; 0 for X25519.
int ecdh_nid(AlgorithmId id) {
  // The switch has no default, so compiler warnings can point out a new enumerator; the return
  // after it covers values outside the enum.
  switch (id) {
    case AlgorithmId::EcdhP256:
      return NID_X9_62_prime256v1;
    case AlgorithmId::EcdhP384:
      return NID_secp384r1;
    case AlgorithmId::EcdhP521:
      return NID_secp521r1;
    case AlgorithmId::X25519:
      return 0;
  }
  return 0;
}

// Returns null when the bytes are not a public key structure the library can read. Callers take
// that as a cue to try a raw encoding, not as an error.
PKeyPtr parse_spki(std::span<const uint8_t> bytes) {
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  return PKeyPtr(EVP_parse_public_key(&cbs));
}

}  // namespace

base::Result<PrivateKey, Unspecified> PrivateKey::generate(const Algorithm& algorithm) {
  if (algorithm.id == AlgorithmId::X25519) {
    // The namespace is spelled out because a plain generate would find this static member instead.
    auto key = klt_lc_typed::generate(EVP_PKEY_X25519, std::nullopt);
    if (!key) return err(Unspecified{});
    return PrivateKey(algorithm.id, std::move(*key));
  }
  auto key = klt_lc_typed::generate(EVP_PKEY_EC, ecdh_nid(algorithm.id));
  if (!key) return err(Unspecified{});
  return PrivateKey(algorithm.id, std::move(*key));
}

base::Result<AgreementPublicKey, Unspecified> PrivateKey::compute_public_key() const {
  std::array<uint8_t, MAX_PUBLIC_KEY_LEN> bytes{};
  // Passed in as the capacity and overwritten with the number of bytes written.
  size_t len = bytes.size();
  if (id_ == AlgorithmId::X25519) {
    if (!ok(EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &len))) return err(Unspecified{});
  } else {
    auto written = marshal_sec1_public_point_into_buffer(bytes, key_, false);
    if (!written) return err(Unspecified{});
    len = *written;
  }
  // The public key takes its own reference, so it stays valid after this private key is gone.
  return AgreementPublicKey(id_, new_reference(key_), len, bytes);
}

base::Result<SecretBytes, Unspecified> PrivateKey::agree(const ParsedPublicKey& peer) const {
  // Rejects a peer key made for another algorithm, such as P-384 against P-256, before the library
  // sees it.
  if (peer.algorithm() != id_) return err(Unspecified{});
  return klt_lc_typed::agree(key_, peer.key());
}

// Accepts two encodings: the full public key structure is tried first, then the bare key or point.
base::Result<ParsedPublicKey, KeyRejected> ParsedPublicKey::parse(const Algorithm& algorithm,
                                                                  std::span<const uint8_t> bytes) {
  if (algorithm.id == AlgorithmId::X25519) {
    PKeyPtr key = parse_spki(bytes);
    if (key && EVP_PKEY_id(key.get()) == EVP_PKEY_X25519)
      return ParsedPublicKey(algorithm.id, std::move(key));
    // A bare X25519 key is exactly 32 bytes, while its structured form takes 44, so the two can't
    // be confused.
    if (bytes.size() != 32) return err(KeyRejected::invalid_encoding());
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes.data(), bytes.size()));
    if (!key) return err(KeyRejected::invalid_encoding());
    return ParsedPublicKey(algorithm.id, std::move(key));
  }
  int nid = ecdh_nid(algorithm.id);
  PKeyPtr key = parse_spki(bytes);
  if (key && EVP_PKEY_id(key.get()) == EVP_PKEY_EC) {
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
    // A well-formed structure may still name another curve or hold an invalid point. Such input
    // falls through to the point parser, whose error is the one reported.
    if (verify_ec_key_nid(ec, nid) && ok(EC_KEY_check_key(ec)))
      return ParsedPublicKey(algorithm.id, std::move(key));
  }
  auto point = parse_sec1_public_point(bytes, nid);
  if (!point) return err(point.error());
  return ParsedPublicKey(algorithm.id, std::move(*point));
}

}  // namespace klt_lc_typed::agreement
