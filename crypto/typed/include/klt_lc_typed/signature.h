/*
 * Checks and makes ECDSA, Ed25519 and RSA signatures. Verification goes through stateless constant
 * objects that share one abstract interface and take the public key as raw bytes on each call.
 * Signing goes through key pairs, which come out of factories that parse a key and report a
 * KeyRejected reason, and then sign through const methods that report just Unspecified. The
 * algorithm records are held by pointer throughout, so they must outlive whatever refers to them;
 * the constants here have static storage and do.
 */
#pragma once
// Signature verification algorithms, signing keys and the generic key operations behind them.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_lc_typed/digest.h"
#include "klt_lc_typed/error.h"
#include "klt_lc_typed/managed.h"

namespace klt_lc_typed {

using Bytes = std::span<const uint8_t>;

// ---- generic operations on a key ----

// Signs `message`, hashing it with `digest` (none for Ed25519); `pss` selects RSA-PSS with a salt as
// long as the digest.
[[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> sign(const PKeyPtr& key, Bytes message,
                                                                   const DigestAlgorithm* digest, bool pss);
// Pass the digest and pss that the signer used: a PSS signature does not verify as PKCS#1 v1.5,
// nor the other way round. As in sign, digest is a pointer so that it can be null for Ed25519.
[[nodiscard]] base::Result<void, Unspecified> verify(const PKeyPtr& key, Bytes message,
                                                     const DigestAlgorithm* digest, bool pss,
                                                     Bytes signature);
// Verifies a signature over a precomputed digest. With `set_md` the digest's algorithm is told to the
// key's context (RSA); ECDSA verifies the bare digest bytes.
[[nodiscard]] base::Result<void, Unspecified> verify_digest_sig(const PKeyPtr& key, const Digest& digest,
                                                                bool set_md, bool pss, Bytes signature);
// The shared secret with `peer`: the X25519 output or the ECDH x-coordinate.
[[nodiscard]] base::Result<SecretBytes, Unspecified> agree(const PKeyPtr& key, const PKeyPtr& peer);
// A new key of `type`, on `curve` when one is named.
[[nodiscard]] base::Result<PKeyPtr, Unspecified> generate(int type, std::optional<int> curve);

// ---- verification ----

class VerificationAlgorithm {
 public:
  // The encoding of public_key depends on the algorithm, for example an EC point or an RSA key in
  // DER. Unspecified holds no reason, so a caller cannot tell a malformed key from a signature
  // that does not match.
  [[nodiscard]] virtual base::Result<void, Unspecified> verify_sig(Bytes public_key, Bytes message,
                                                                   Bytes signature) const = 0;
  // For callers that have hashed the message already. The Digest brings its own algorithm along,
  // which need not be the one the verification object was built with, so an override has both at
  // hand to compare.
  [[nodiscard]] virtual base::Result<void, Unspecified> verify_digest_sig(Bytes public_key,
                                                                          const Digest& digest,
                                                                          Bytes signature) const = 0;

 protected:
  // A constexpr constructor here lets the derived algorithms be compile-time constants, with no
  // initialization order to worry about between translation units.
  constexpr VerificationAlgorithm() = default;
  // Protected and non-virtual: nobody can delete an algorithm through a base pointer, and the
  // derived classes stay literal types. A public virtual destructor that is not constexpr would
  // break the constexpr constants below.
  ~VerificationAlgorithm() = default;
};

// Secp256k1 has an id, but none of the verification constants below uses it.
enum class CurveId : uint8_t { P256 = 0, P384 = 1, P521 = 2, Secp256k1 = 3 };
int curve_nid(CurveId id);
// P-521 is the uneven case: 521 bits need 66 bytes, not 65, so a width must be rounded up and not
// computed as bits / 8.
size_t curve_field_len(CurveId id);
void debug_fmt(base::Formatter& f, CurveId id);

// ASN1 is a DER SEQUENCE of two integers, whose length varies with their values. Fixed is r then
// s, each padded to the same width, so a P-256 signature takes 32 + 32 = 64 bytes.
// convert_fixed_signature turns the second form into the first.
enum class EcdsaSignatureFormat : uint8_t { ASN1 = 0, Fixed = 1 };
void debug_fmt(base::Formatter& f, EcdsaSignatureFormat format);

class EcdsaVerificationAlgorithm final : public VerificationAlgorithm {
 public:
  // Stores the address of digest, so pass a record with static storage such as SHA256; a temporary
  // would leave digest_ dangling.
  constexpr EcdsaVerificationAlgorithm(CurveId id, const DigestAlgorithm& digest, EcdsaSignatureFormat format)
      : id_(id), digest_(&digest), sig_format_(format) {}
  base::Result<void, Unspecified> verify_sig(Bytes public_key, Bytes message, Bytes signature) const override;
  base::Result<void, Unspecified> verify_digest_sig(Bytes public_key, const Digest& digest,
                                                    Bytes signature) const override;
  CurveId id() const { return id_; }
  const DigestAlgorithm& digest() const { return *digest_; }
  EcdsaSignatureFormat sig_format() const { return sig_format_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  CurveId id_;
  const DigestAlgorithm* digest_;
  EcdsaSignatureFormat sig_format_;
};

// The nine constants pair each of three curves with each of three hashes. Hash and curve sizes
// need not match: ECDSA uses the leftmost bits of a longer hash, so P-256 with SHA-512 takes 256
// of the 512 bits, while P-521 with SHA-256 takes the hash whole. Being inline, each constant is
// one object across the program, and its address can serve as its identity.
inline constexpr EcdsaVerificationAlgorithm ECDSA_P256_SHA256_ASN1{CurveId::P256, SHA256,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P256_SHA384_ASN1{CurveId::P256, SHA384,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P256_SHA512_ASN1{CurveId::P256, SHA512,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P384_SHA256_ASN1{CurveId::P384, SHA256,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P384_SHA384_ASN1{CurveId::P384, SHA384,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P384_SHA512_ASN1{CurveId::P384, SHA512,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P521_SHA256_ASN1{CurveId::P521, SHA256,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P521_SHA384_ASN1{CurveId::P521, SHA384,
                                                                   EcdsaSignatureFormat::ASN1};
inline constexpr EcdsaVerificationAlgorithm ECDSA_P521_SHA512_ASN1{CurveId::P521, SHA512,
                                                                   EcdsaSignatureFormat::ASN1};

// A signing algorithm names the verification algorithm of the same curve and digest.
struct EcdsaSigningAlgorithm {
  // Not owned. Curve and digest are reached through this pointer, so signing and verification
  // cannot drift apart.
  const EcdsaVerificationAlgorithm* verification;
  void debug_fmt(base::Formatter& f) const { verification->debug_fmt(f); }
};
// Signing has just the three pairs where the hash suits the curve's strength; the other six
// combinations above serve verification alone.
inline constexpr EcdsaSigningAlgorithm ECDSA_P256_SHA256_ASN1_SIGNING{&ECDSA_P256_SHA256_ASN1};
inline constexpr EcdsaSigningAlgorithm ECDSA_P384_SHA384_ASN1_SIGNING{&ECDSA_P384_SHA384_ASN1};
inline constexpr EcdsaSigningAlgorithm ECDSA_P521_SHA512_ASN1_SIGNING{&ECDSA_P521_SHA512_ASN1};

// Has no fields, since Ed25519 itself fixes the curve and the hash; the one constant below is
// enough.
class EdDSAParameters final : public VerificationAlgorithm {
 public:
  constexpr EdDSAParameters() = default;
  base::Result<void, Unspecified> verify_sig(Bytes public_key, Bytes message, Bytes signature) const override;
  // Ed25519 signs whole messages only.
  base::Result<void, Unspecified> verify_digest_sig(Bytes public_key, const Digest& digest,
                                                    Bytes signature) const override;
  void debug_fmt(base::Formatter& f) const { f.write("EdDSAParameters"); }
};
inline constexpr EdDSAParameters ED25519{};

// Pss corresponds to pss = true in the generic functions above. It draws a salt, so signing one
// message twice gives different signatures, while Pkcs1 gives the same bytes each time.
enum class RsaPadding : uint8_t { Pkcs1 = 0, Pss = 1 };

// Each name spells out padding, smallest and largest modulus in bits, and hash. Just the 2048-bit
// SHA-2 ids, 4 to 6 and 8 to 10, have an RsaParameters constant below.
enum class RsaAlgorithmId : uint8_t {
  RSA_PKCS1_1024_8192_SHA1_FOR_LEGACY_USE_ONLY = 0,
  RSA_PKCS1_1024_8192_SHA256_FOR_LEGACY_USE_ONLY = 1,
  RSA_PKCS1_1024_8192_SHA512_FOR_LEGACY_USE_ONLY = 2,
  RSA_PKCS1_2048_8192_SHA1_FOR_LEGACY_USE_ONLY = 3,
  RSA_PKCS1_2048_8192_SHA256 = 4,
  RSA_PKCS1_2048_8192_SHA384 = 5,
  RSA_PKCS1_2048_8192_SHA512 = 6,
  RSA_PKCS1_3072_8192_SHA384 = 7,
  RSA_PSS_2048_8192_SHA256 = 8,
  RSA_PSS_2048_8192_SHA384 = 9,
  RSA_PSS_2048_8192_SHA512 = 10,
};
std::string_view rsa_algorithm_name(RsaAlgorithmId id);

class RsaParameters final : public VerificationAlgorithm {
 public:
  // Nothing here checks that id agrees with the digest, padding and bounds, so a new constant must
  // keep all five arguments in step by hand.
  constexpr RsaParameters(const DigestAlgorithm& digest, RsaPadding padding, RsaAlgorithmId id, int min_bits,
                          int max_bits)
      : digest_(&digest), padding_(padding), id_(id), min_bits_(min_bits), max_bits_(max_bits) {}
  base::Result<void, Unspecified> verify_sig(Bytes public_key, Bytes message, Bytes signature) const override;
  // The digest's algorithm matters as well as its bytes: PKCS#1 v1.5 padding encodes the hash's
  // identifier next to the hash, so the same bytes under another algorithm do not verify.
  base::Result<void, Unspecified> verify_digest_sig(Bytes public_key, const Digest& digest,
                                                    Bytes signature) const override;
  const DigestAlgorithm& digest() const { return *digest_; }
  RsaPadding padding() const { return padding_; }
  RsaAlgorithmId id() const { return id_; }
  int min_bits() const { return min_bits_; }
  int max_bits() const { return max_bits_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  // The parsed key, if its modulus lies in the allowed range.
  base::Result<PKeyPtr, Unspecified> key_in_range(Bytes public_key) const;
  const DigestAlgorithm* digest_;
  RsaPadding padding_;
  RsaAlgorithmId id_;
  // Bounds on the modulus in bits, not bytes: 2048 means a 256-byte modulus and 8192 a 1024-byte
  // one. The upper bound also limits the work that one verification can cost.
  int min_bits_;
  int max_bits_;
};

inline constexpr RsaParameters RSA_PKCS1_2048_8192_SHA256{
    SHA256, RsaPadding::Pkcs1, RsaAlgorithmId::RSA_PKCS1_2048_8192_SHA256, 2048, 8192};
inline constexpr RsaParameters RSA_PKCS1_2048_8192_SHA384{
    SHA384, RsaPadding::Pkcs1, RsaAlgorithmId::RSA_PKCS1_2048_8192_SHA384, 2048, 8192};
inline constexpr RsaParameters RSA_PKCS1_2048_8192_SHA512{
    SHA512, RsaPadding::Pkcs1, RsaAlgorithmId::RSA_PKCS1_2048_8192_SHA512, 2048, 8192};
inline constexpr RsaParameters RSA_PSS_2048_8192_SHA256{SHA256, RsaPadding::Pss,
                                                        RsaAlgorithmId::RSA_PSS_2048_8192_SHA256, 2048, 8192};
inline constexpr RsaParameters RSA_PSS_2048_8192_SHA384{SHA384, RsaPadding::Pss,
                                                        RsaAlgorithmId::RSA_PSS_2048_8192_SHA384, 2048, 8192};
// The largest hash still fits the smallest key: PSS needs hash + salt + 2 bytes, here 64 + 64 + 2
// = 130, and a 2048-bit modulus gives 256.
inline constexpr RsaParameters RSA_PSS_2048_8192_SHA512{SHA512, RsaPadding::Pss,
                                                        RsaAlgorithmId::RSA_PSS_2048_8192_SHA512, 2048, 8192};

// Numbered apart from RsaAlgorithmId, with PSS first: PKCS#1 with SHA-256 is 3 here and 4 there,
// so the two must not be cast into each other.
enum class RsaSigningId : uint8_t {
  RSA_PSS_SHA256 = 0,
  RSA_PSS_SHA384 = 1,
  RSA_PSS_SHA512 = 2,
  RSA_PKCS1_SHA256 = 3,
  RSA_PKCS1_SHA384 = 4,
  RSA_PKCS1_SHA512 = 5,
};

// What a signer chooses for each signature. It has no size bounds, unlike RsaParameters, because
// rsa::KeyPair limits its key when it is created.
struct RsaSignatureEncoding {
  const DigestAlgorithm* digest;
  RsaPadding padding;
  RsaSigningId id;
  // Returns the object itself, so that code which asks for an encoding() accepts this record
  // directly. The reference lives no longer than the record.
  constexpr const RsaSignatureEncoding& encoding() const { return *this; }
  void debug_fmt(base::Formatter& f) const;
};
inline constexpr RsaSignatureEncoding RSA_PSS_SHA256{&SHA256, RsaPadding::Pss, RsaSigningId::RSA_PSS_SHA256};
inline constexpr RsaSignatureEncoding RSA_PSS_SHA384{&SHA384, RsaPadding::Pss, RsaSigningId::RSA_PSS_SHA384};
inline constexpr RsaSignatureEncoding RSA_PSS_SHA512{&SHA512, RsaPadding::Pss, RsaSigningId::RSA_PSS_SHA512};
inline constexpr RsaSignatureEncoding RSA_PKCS1_SHA256{&SHA256, RsaPadding::Pkcs1,
                                                       RsaSigningId::RSA_PKCS1_SHA256};
inline constexpr RsaSignatureEncoding RSA_PKCS1_SHA384{&SHA384, RsaPadding::Pkcs1,
                                                       RsaSigningId::RSA_PKCS1_SHA384};
inline constexpr RsaSignatureEncoding RSA_PKCS1_SHA512{&SHA512, RsaPadding::Pkcs1,
                                                       RsaSigningId::RSA_PKCS1_SHA512};

// ---- key pairs ----

class Ed25519PublicKey {
 public:
  // Does not compare bytes with key; the caller must pass two forms of the same public key.
  Ed25519PublicKey(std::array<uint8_t, 32> bytes, PKeyPtr key) : bytes_(bytes), key_(std::move(key)) {}
  std::span<const uint8_t> as_bytes() const { return bytes_; }
  const PKeyPtr& key() const { return key_; }

 private:
  // The raw key is kept beside the handle, so as_bytes needs no library call and cannot fail.
  std::array<uint8_t, 32> bytes_;
  PKeyPtr key_;
};

// The constructor is private, so a pair starts out from a successful parse_pkcs8. PKeyPtr has a
// single owner, so the pair and its public key each hold a handle; new_reference makes a second
// one without copying the key.
class Ed25519KeyPair {
 public:
  [[nodiscard]] static base::Result<Ed25519KeyPair, KeyRejected> parse_pkcs8(Bytes der);
  const PKeyPtr& key() const { return key_; }
  const Ed25519PublicKey& public_key() const { return public_key_; }
  // The 64-byte signature of `message`.
  [[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> sign(Bytes message) const;

 private:
  Ed25519KeyPair(PKeyPtr key, Ed25519PublicKey pub) : key_(std::move(key)), public_key_(std::move(pub)) {}
  PKeyPtr key_;
  Ed25519PublicKey public_key_;
};

// An ECDSA public key: the uncompressed SEC1 point and its own reference to the key.
class EcdsaPublicKey {
 public:
  EcdsaPublicKey(const EcdsaSigningAlgorithm& algorithm, std::vector<uint8_t> octets, PKeyPtr key)
      : algorithm_(&algorithm), octets_(std::move(octets)), key_(std::move(key)) {}
  const EcdsaSigningAlgorithm& algorithm() const { return *algorithm_; }
  std::span<const uint8_t> as_bytes() const { return octets_; }
  const PKeyPtr& key() const { return key_; }

 private:
  const EcdsaSigningAlgorithm* algorithm_;
  // A vector, because the length depends on the curve: 1 + 2 x 32 = 65 bytes for P-256, 97 for
  // P-384 and 133 for P-521.
  std::vector<uint8_t> octets_;
  PKeyPtr key_;
};

// Curve and digest are fixed when the pair is built, so sign takes just the message. rsa::KeyPair
// differs: it takes the encoding anew with each signature.
class EcdsaKeyPair {
 public:
  // The caller must name the algorithm because a PKCS#8 EC key can tell its curve but not the
  // digest to sign with.
  [[nodiscard]] static base::Result<EcdsaKeyPair, KeyRejected> from_pkcs8(
      const EcdsaSigningAlgorithm& algorithm, Bytes der);
  // An RFC 5915 ECPrivateKey, or a PKCS#8 key.
  [[nodiscard]] static base::Result<EcdsaKeyPair, KeyRejected> from_private_key_der(
      const EcdsaSigningAlgorithm& algorithm, Bytes der);
  const EcdsaSigningAlgorithm& algorithm() const { return *algorithm_; }
  const EcdsaPublicKey& public_key() const { return public_key_; }
  const PKeyPtr& key() const { return key_; }
  // A DER ECDSA-Sig-Value over `message` with the algorithm's digest.
  [[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> sign(Bytes message) const;

 private:
  EcdsaKeyPair(const EcdsaSigningAlgorithm& algorithm, EcdsaPublicKey pub, PKeyPtr key)
      : algorithm_(&algorithm), public_key_(std::move(pub)), key_(std::move(key)) {}
  // Takes over a key that has been parsed already and can still refuse it: a well-formed key may
  // lie on another curve than the algorithm's.
  [[nodiscard]] static base::Result<EcdsaKeyPair, KeyRejected> checked(const EcdsaSigningAlgorithm& algorithm,
                                                                       PKeyPtr key);
  const EcdsaSigningAlgorithm* algorithm_;
  EcdsaPublicKey public_key_;
  PKeyPtr key_;
};

namespace rsa {

class KeyPair {
 public:
  // A PKCS#1 RSAPrivateKey.
  [[nodiscard]] static base::Result<KeyPair, KeyRejected> from_der(Bytes der);
  // A parsed RSA or RSA-PSS key of 2048 to 8192 bits.
  [[nodiscard]] static base::Result<KeyPair, KeyRejected> create(PKeyPtr key);
  std::span<const uint8_t> public_key() const { return public_key_; }
  const PKeyPtr& key() const { return key_; }
  // The modulus length in bytes: every signature is exactly this long.
  size_t public_modulus_len() const;
  // The length follows from the key and not from the encoding: 256 bytes for a 2048-bit key, 384
  // for 3072 bits.
  [[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> sign(const RsaSignatureEncoding& encoding,
                                                                     Bytes message) const;

 private:
  // Checks nothing itself, and is private so that outside code has to go through the factories,
  // where the size limits apply.
  KeyPair(std::vector<uint8_t> pub, PKeyPtr key) : public_key_(std::move(pub)), key_(std::move(key)) {}
  std::vector<uint8_t> public_key_;
  PKeyPtr key_;
};

}  // namespace rsa

// ---- encodings ----

[[nodiscard]] base::Result<PKeyPtr, KeyRejected> parse_ec_public_key(Bytes der_or_point, int curve_nid);
// A bare point does not name its curve, so the caller must supply it. The first byte gives the
// form: 4 for uncompressed, 2 or 3 for compressed.
[[nodiscard]] base::Result<PKeyPtr, KeyRejected> parse_sec1_public_point(Bytes point, int curve_nid);
// The compressed form drops y and keeps its parity in the first byte: 33 bytes instead of 65 for
// P-256.
[[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> marshal_sec1_public_point(const PKeyPtr& key,
                                                                                        bool compressed);
// Uses the caller's buffer instead of a new vector; the size returned tells how much of it the
// point takes. For the curves up to P-521, 133 bytes are enough for either form.
[[nodiscard]] base::Result<size_t, Unspecified> marshal_sec1_public_point_into_buffer(
    std::span<uint8_t> buffer, const PKeyPtr& key, bool compressed);
// Borrows ec_key, which stays with its owner. Success carries no value, so the result itself must
// be tested.
[[nodiscard]] base::Result<void, KeyRejected> verify_ec_key_nid(const ec_key_st* ec_key, int curve_nid);
// The curve field of an ECPrivateKey is optional, so the expected curve comes from the caller.
[[nodiscard]] base::Result<PKeyPtr, KeyRejected> parse_rfc5915_private_key(Bytes der, int curve_nid);
// Takes no size limits; for verification these belong to RsaParameters::key_in_range.
[[nodiscard]] base::Result<PKeyPtr, KeyRejected> parse_rsa_public_key(Bytes der);
[[nodiscard]] base::Result<EcdsaPublicKey, Unspecified> public_key_from_evp_pkey(
    const PKeyPtr& key, const EcdsaSigningAlgorithm& algorithm);
// A fixed-width r || s signature as DER ECDSA-Sig-Value.
[[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> convert_fixed_signature(CurveId curve,
                                                                                      Bytes signature);

namespace rfc5280 {
// A SubjectPublicKeyInfo of an RSA or RSA-PSS key.
[[nodiscard]] base::Result<PKeyPtr, KeyRejected> decode_public_key_der(Bytes der);
}  // namespace rfc5280

namespace rfc8017 {
// The key's RSAPublicKey DER.
[[nodiscard]] base::Result<std::vector<uint8_t>, Unspecified> encode_public_key_der(const PKeyPtr& key);
}  // namespace rfc8017

// Parses a PKCS#8 PrivateKeyInfo (versions 1 and 2) of any key type.
[[nodiscard]] base::Result<PKeyPtr, KeyRejected> parse_private_key(Bytes der);
// The key's type (EVP_PKEY_id) and size in bits (EVP_PKEY_bits).
int key_type(const PKeyPtr& key);
// Round up when turning this into bytes: (521 + 7) / 8 = 66 for P-521, where plain division would
// give 65.
int key_bits(const PKeyPtr& key);

}  // namespace klt_lc_typed
