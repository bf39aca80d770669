#pragma once
// The crypto seam of the TLS client and the certificate verifier: every hash, MAC, AEAD, key
// exchange, signature check and random byte goes through one Provider, so the same handshake runs on
// either backend and each backend can check the other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "klt_lc_typed/managed.h"

namespace tls {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using SecretBytes = klt_lc_typed::SecretBytes;

enum class HashAlg { Sha256, Sha384, Sha512 };
size_t hash_length(HashAlg h);

enum class AeadAlg { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };
size_t aead_key_length(AeadAlg a);

enum class NamedGroup : uint16_t {
  Secp256r1 = 0x0017,
  Secp384r1 = 0x0018,
  X25519 = 0x001D,
  X25519MLKEM768 = 0x11EC,
};

enum class KeyType { Rsa, EcP256, EcP384, EcP521, Ed25519 };

// A subject public key as the verifier extracted it: RSA keys as the RSAPublicKey DER, EC keys as the
// uncompressed point, Ed25519 keys as their 32 bytes.
struct PublicKey {
  KeyType type = KeyType::Rsa;
  Bytes data;
  size_t bits = 0;  // RSA modulus size
};

enum class SigKind { RsaPkcs1, RsaPss, Ecdsa, Ed25519 };
struct SignatureAlgorithm {
  SigKind kind = SigKind::RsaPkcs1;
  HashAlg hash = HashAlg::Sha256;  // unused for Ed25519
  friend bool operator==(const SignatureAlgorithm&, const SignatureAlgorithm&) = default;
};

class Hash {
 public:
  virtual ~Hash() = default;
  virtual void update(ByteView data) = 0;
  // The digest of everything so far; the state stays usable (transcripts are hashed many times).
  virtual Bytes peek() const = 0;
  virtual std::unique_ptr<Hash> clone() const = 0;
};

// One direction's AEAD key. The record layer seals straight into the buffer that goes out and opens
// in the buffer the bytes came in, so no record is copied or allocated for the AEAD's sake.
class Aead {
 public:
  static constexpr size_t TAG_LENGTH = 16;
  virtual ~Aead() = default;
  // Seals `plaintext` followed by `extra` straight into `out`, which is exactly as long as both and
  // the tag: the ciphertext, then the tag. `out` overlaps neither input.
  virtual bool seal_into(ByteView nonce, ByteView ad, ByteView plaintext, ByteView extra,
                         std::span<uint8_t> out) const = 0;
  // Checks and decrypts `in_out` (ciphertext, then the tag) in place. On success the plaintext is its
  // first size() - TAG_LENGTH bytes; on failure none of it is plaintext.
  virtual bool open_in_place(ByteView nonce, ByteView ad, std::span<uint8_t> in_out) const = 0;

  // Copying forms: `out` is the ciphertext followed by the tag, or the plaintext.
  bool seal(ByteView nonce, ByteView ad, ByteView plaintext, Bytes& out) const;
  bool open(ByteView nonce, ByteView ad, ByteView ciphertext, Bytes& out) const;
};

enum class RecordProtocol { Tls12, Tls13 };
enum class RecordDirection { Seal, Open };

// A client's ephemeral key share for one group.
class KeyShare {
 public:
  virtual ~KeyShare() = default;
  virtual NamedGroup group() const = 0;
  virtual const Bytes& public_value() const = 0;
  // The shared secret from the server's share, or nullopt when the share is malformed or degenerate.
  // It stays in wiped memory until it is dropped.
  virtual std::optional<SecretBytes> finish(ByteView server_share) = 0;
};

// What a server computes from a client share (used by the test server and by known-answer tests).
struct ServerShare {
  Bytes public_value;
  SecretBytes secret;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view name() const = 0;

  virtual std::unique_ptr<Hash> hash(HashAlg h) const = 0;
  virtual Bytes hmac(HashAlg h, ByteView key, ByteView data) const = 0;
  virtual Bytes hkdf_extract(HashAlg h, ByteView salt, ByteView ikm) const;
  virtual Bytes hkdf_expand(HashAlg h, ByteView prk, ByteView info, size_t length) const;

  // Null when the backend lacks the algorithm or the key has the wrong size.
  virtual std::unique_ptr<Aead> aead(AeadAlg a, ByteView key) const = 0;
  // The key of one direction of record protection. A backend whose library holds the record nonce
  // rules itself (each sealed record's sequence number above the last) returns a key that enforces
  // them and refuses the other direction; by default it is aead().
  virtual std::unique_ptr<Aead> record_aead(AeadAlg a, RecordProtocol protocol, RecordDirection direction,
                                            ByteView key) const;

  virtual bool supports_group(NamedGroup g) const = 0;
  virtual std::unique_ptr<KeyShare> key_share(NamedGroup g) const = 0;
  virtual std::optional<ServerShare> respond_share(NamedGroup g, ByteView client_share) const = 0;

  // Whether `alg` can be checked with a key of type `key`: both providers verify every pairing
  // that makes sense, so the answer is the pairing's.
  virtual bool supports_signature(KeyType key, SignatureAlgorithm alg) const;
  // True only for a valid signature over `message` (the provider hashes it).
  virtual bool verify(const PublicKey& key, SignatureAlgorithm alg, ByteView message,
                      ByteView signature) const = 0;

  virtual void random(std::span<uint8_t> out) const = 0;

  Bytes digest(HashAlg h, ByteView data) const;
};

// The crypto library's backend: every suite, group and signature scheme.
std::shared_ptr<const Provider> lc_provider();
// The general-purpose backend (nettle and hogweed): every suite; groups X25519, secp256r1, secp384r1.
std::shared_ptr<const Provider> nettle_provider();

}  // namespace tls
