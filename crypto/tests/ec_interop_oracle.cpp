/*
 * Wraps two independent crypto libraries behind plain byte vectors, so that a test can create
 * keys, signatures and shared secrets on one side and check them on another. Each public function
 * rebuilds its library's key objects from the curve enum and the raw bytes on every call; nothing
 * but the groups and the random generators outlives a call. The Botan signing functions take a
 * finished digest, while the Crypto++ ones hash the message themselves with a digest picked by
 * curve. Signatures go in and out as DER on both sides, for which the Crypto++ helpers convert
 * from and to fixed-width r || s.
 */
#include "ec_interop_oracle.h"

#include <botan/auto_rng.h>
#include <botan/bigint.h>
#include <botan/ec_group.h>
#include <botan/ecdh.h>
#include <botan/ecdsa.h>
#include <botan/point_gfp.h>
#include <botan/pubkey.h>
#include <crypto++/dsa.h>
#include <crypto++/eccrypto.h>
#include <crypto++/oids.h>
#include <crypto++/osrng.h>
#include <crypto++/sha.h>

namespace ec_interop {
namespace {

// The groups are built once, on the first call, and handed out by reference. K256 leaves the
// switch and reaches the final return, which gives every path a result.
const Botan::EC_Group &bgroup(Curve c) {
  static const Botan::EC_Group g224("secp224r1"), g256("secp256r1"), g384("secp384r1"), g521("secp521r1"),
      gk("secp256k1");
  switch (c) {
    case Curve::P224:
      return g224;
    case Curve::P256:
      return g256;
    case Curve::P384:
      return g384;
    case Curve::P521:
      return g521;
    case Curve::K256:
      break;
  }
  return gk;
}

// One generator per thread, so concurrent callers share no generator state.
Botan::RandomNumberGenerator &rng() {
  static thread_local Botan::AutoSeeded_RNG r;
  return r;
}

Bytes to_bytes(const std::vector<uint8_t> &v) { return Bytes(v.begin(), v.end()); }
Bytes to_bytes(const Botan::secure_vector<uint8_t> &v) { return Bytes(v.begin(), v.end()); }

size_t order_len(Curve c) { return bgroup(c).get_order_bytes(); }

CryptoPP::OID cpp_oid(Curve c) {
  switch (c) {
    case Curve::P224:
      return CryptoPP::ASN1::secp224r1();
    case Curve::P256:
      return CryptoPP::ASN1::secp256r1();
    case Curve::P384:
      return CryptoPP::ASN1::secp384r1();
    case Curve::P521:
      return CryptoPP::ASN1::secp521r1();
    case Curve::K256:
      break;
  }
  return CryptoPP::ASN1::secp256k1();
}

CryptoPP::AutoSeededRandomPool &cpp_rng() {
  static thread_local CryptoPP::AutoSeededRandomPool r;
  return r;
}

// Splits 04 || x || y: the size less the form byte, halved, is the coordinate length, so 65 bytes
// give 32. The point must be uncompressed, since the form byte is skipped without a look.
CryptoPP::ECP::Point cpp_point(Curve c, const Bytes &pub) {
  const size_t len = (pub.size() - 1) / 2;
  (void)c;
  return CryptoPP::ECP::Point(CryptoPP::Integer(pub.data() + 1, len),
                              CryptoPP::Integer(pub.data() + 1 + len, len));
}

template <class H>
Bytes cpp_sign(Curve c, const Bytes &priv, const Bytes &msg) {
  typename CryptoPP::ECDSA<CryptoPP::ECP, H>::PrivateKey key;
  key.Initialize(cpp_oid(c), CryptoPP::Integer(priv.data(), priv.size()));
  typename CryptoPP::ECDSA<CryptoPP::ECP, H>::Signer signer(key);
  Bytes p1363(signer.MaxSignatureLength());
  const size_t len = signer.SignMessage(cpp_rng(), msg.data(), msg.size(), p1363.data());
  // DER adds headers and sign bytes to r || s. For a 32-byte order, 64 bytes can grow to 72 (two
  // for the SEQUENCE, three for each INTEGER), which fits in 64 + 16; the resize below then cuts
  // the slack.
  Bytes der(len + 16);
  const size_t der_len = CryptoPP::DSAConvertSignatureFormat(der.data(), der.size(), CryptoPP::DSA_DER,
                                                             p1363.data(), len, CryptoPP::DSA_P1363);
  der.resize(der_len);
  return der;
}

template <class H>
bool cpp_verify(Curve c, const Bytes &pub, const Bytes &msg, const Bytes &der) {
  typename CryptoPP::ECDSA<CryptoPP::ECP, H>::PublicKey key;
  key.Initialize(cpp_oid(c), cpp_point(c, pub));
  typename CryptoPP::ECDSA<CryptoPP::ECP, H>::Verifier verifier(key);
  // The verifier wants r and s at fixed width, so the DER integers are padded back to the full
  // signature length first.
  Bytes p1363(verifier.SignatureLength());
  const size_t len = CryptoPP::DSAConvertSignatureFormat(p1363.data(), p1363.size(), CryptoPP::DSA_P1363,
                                                         der.data(), der.size(), CryptoPP::DSA_DER);
  return verifier.VerifyMessage(msg.data(), msg.size(), p1363.data(), len);
}

}  // namespace

KeyPair botan_generate(Curve c) {
  Botan::ECDSA_PrivateKey key(rng(), bgroup(c));
  // encode_1363 pads on the left to the order length, so a private value with leading zero bytes
  // keeps its full width.
  return {to_bytes(Botan::BigInt::encode_1363(key.private_value(), order_len(c))),
          to_bytes(key.public_point().encode(Botan::PointGFp::UNCOMPRESSED))};
}

Bytes botan_sign(Curve c, const Bytes &priv, const Bytes &digest) {
  Botan::ECDSA_PrivateKey key(rng(), bgroup(c), Botan::BigInt(priv.data(), priv.size()));
  Botan::PK_Signer signer(key, rng(), "Raw", Botan::DER_SEQUENCE);
  return to_bytes(signer.sign_message(digest, rng()));
}

bool botan_verify(Curve c, const Bytes &pub, const Bytes &digest, const Bytes &der_sig) {
  Botan::ECDSA_PublicKey key(bgroup(c), bgroup(c).OS2ECP(pub));
  Botan::PK_Verifier verifier(key, "Raw", Botan::DER_SEQUENCE);
  return verifier.verify_message(digest, der_sig);
}

Bytes botan_ecdh(Curve c, const Bytes &priv, const Bytes &peer_pub) {
  Botan::ECDH_PrivateKey key(rng(), bgroup(c), Botan::BigInt(priv.data(), priv.size()));
  Botan::PK_Key_Agreement ka(key, rng(), "Raw");
  // The Raw KDF hands the agreed value through unchanged, so the length of 0 does not cut it.
  return to_bytes(ka.derive_key(0, peer_pub).bits_of());
}

Bytes botan_reencode(Curve c, const Bytes &point, int form) {
  try {
    const Botan::PointGFp p = bgroup(c).OS2ECP(point);
    // Botan can refuse a point by throwing or by failing this check; both end in the same empty
    // result.
    if (!p.on_the_curve()) return {};
    // Any form other than 2 or 6 gives the uncompressed encoding, not only 4.
    const auto f = form == 2   ? Botan::PointGFp::COMPRESSED
                   : form == 6 ? Botan::PointGFp::HYBRID
                               : Botan::PointGFp::UNCOMPRESSED;
    return to_bytes(p.encode(f));
  } catch (const std::exception &) {
    return {};
  }
}

Bytes botan_base_mul(Curve c, const Bytes &scalar) {
  const Botan::PointGFp p = bgroup(c).get_base_point() * Botan::BigInt(scalar.data(), scalar.size());
  // A scalar of 0 or a multiple of the order gives the point at infinity, returned as the single
  // byte 00. An empty result therefore never stands for infinity here.
  if (p.is_zero()) return {0};
  return to_bytes(p.encode(Botan::PointGFp::UNCOMPRESSED));
}

KeyPair cryptopp_generate(Curve c) {
  CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(cpp_oid(c));
  CryptoPP::SecByteBlock priv(dh.PrivateKeyLength()), pub(dh.PublicKeyLength());
  dh.GenerateKeyPair(cpp_rng(), priv, pub);
  return {Bytes(priv.begin(), priv.end()), Bytes(pub.begin(), pub.end())};
}

Bytes cryptopp_sign_message(Curve c, const Bytes &priv, const Bytes &msg) {
  switch (c) {
    case Curve::P224:
      return cpp_sign<CryptoPP::SHA224>(c, priv, msg);
    case Curve::P384:
      return cpp_sign<CryptoPP::SHA384>(c, priv, msg);
    case Curve::P521:
      return cpp_sign<CryptoPP::SHA512>(c, priv, msg);
    // Takes in both P256 and K256; the verifying switch must keep the same pairing of curve and
    // digest.
    default:
      return cpp_sign<CryptoPP::SHA256>(c, priv, msg);
  }
}

bool cryptopp_verify_message(Curve c, const Bytes &pub, const Bytes &msg, const Bytes &der_sig) {
  switch (c) {
    case Curve::P224:
      return cpp_verify<CryptoPP::SHA224>(c, pub, msg, der_sig);
    case Curve::P384:
      return cpp_verify<CryptoPP::SHA384>(c, pub, msg, der_sig);
    case Curve::P521:
      return cpp_verify<CryptoPP::SHA512>(c, pub, msg, der_sig);
    default:
      return cpp_verify<CryptoPP::SHA256>(c, pub, msg, der_sig);
  }
}

Bytes cryptopp_ecdh(Curve c, const Bytes &priv, const Bytes &peer_pub) {
  CryptoPP::ECDH<CryptoPP::ECP>::Domain dh(cpp_oid(c));
  CryptoPP::SecByteBlock shared(dh.AgreedValueLength());
  // Agree gets bare pointers, so both inputs must already have the lengths of the domain: 32 and
  // 65 bytes for P-256. A refused peer point yields an empty vector.
  if (!dh.Agree(shared, priv.data(), peer_pub.data())) return {};
  return Bytes(shared.begin(), shared.end());
}

}  // namespace ec_interop
