// The crypto library backend, through the library's typed interface: every key is owned by a typed
// object, every secret it hands back is wiped when released, and no flat C name appears here.
#include <klt_lc_typed/aead.h>
#include <klt_lc_typed/agreement.h>
#include <klt_lc_typed/digest.h>
#include <klt_lc_typed/hkdf.h>
#include <klt_lc_typed/hmac.h>
#include <klt_lc_typed/rand.h>
#include <klt_lc_typed/running_digest.h>
#include <klt_lc_typed/scatter_key.h>
#include <klt_lc_typed/seeded.h>
#include <klt_lc_typed/signature.h>

#include <array>
#include <cstring>

#include "base/fatal.h"
#include "base/secret.h"
#include "lc_hybrid.h"
#include "tls/provider.h"

namespace tls {
namespace {

namespace lt = klt_lc_typed;

// Returns a reference to a library constant, so callers may keep it. The switch covers each known
// hash; a value outside them ends in the fatal call instead of returning.
const lt::DigestAlgorithm& digest_of(HashAlg h) {
  switch (h) {
    case HashAlg::Sha256:
      return lt::SHA256;
    case HashAlg::Sha384:
      return lt::SHA384;
    case HashAlg::Sha512:
      return lt::SHA512;
  }
  base::fatal("unknown hash");
}

Bytes to_bytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// A running hash. peek() yields the digest so far and leaves the state open, so the handshake can
// read its transcript hash again and again while adding messages; clone() copies the state.
class LcHash final : public Hash {
 public:
  explicit LcHash(HashAlg h) : d_(digest_of(h)) {}
  void update(ByteView data) override { d_.update(data); }
  Bytes peek() const override { return to_bytes(d_.current().as_bytes()); }
  std::unique_ptr<Hash> clone() const override { return std::make_unique<LcHash>(*this); }

 private:
  lt::RunningDigest d_;
};

// An AEAD key of the typed interface. The library's AES-GCM record keys (TlsRecordSealingKey,
// TlsRecordOpeningKey) refuse a sealed record whose sequence number does not exceed the last one's,
// and each has one direction only: the other one fails here.
template <class Key>
class LcAead final : public Aead {
 public:
  explicit LcAead(Key key) : key_(std::move(key)) {}

  bool seal_into(ByteView nonce, ByteView ad, ByteView plaintext, ByteView extra,
                 std::span<uint8_t> out) const override {
    // Decided at compile time: a key type without seal_scatter gets a body that only returns
    // false, which lets one template wrap sealing-only, opening-only and two-way keys.
    if constexpr (requires { &Key::seal_scatter; }) {
      auto n = lt::Nonce::try_assume_unique_for_key(nonce);
      // out must fit exactly. For 100 bytes of plaintext, one extra byte and a 16-byte tag that is
      // 117: the first 100 take the encrypted plaintext, the other 17 the encrypted extra byte and
      // the tag.
      if (!n || out.size() != plaintext.size() + extra.size() + TAG_LENGTH) return false;
      return key_
          .seal_scatter(std::move(*n), ad, plaintext, extra, out.first(plaintext.size()),
                        out.subspan(plaintext.size()))
          .has_value();
    } else {
      return false;
    }
  }
  bool open_in_place(ByteView nonce, ByteView ad, std::span<uint8_t> in_out) const override {
    if constexpr (requires { &Key::open_within; }) {
      auto n = lt::Nonce::try_assume_unique_for_key(nonce);
      // False covers both a nonce the library does not accept and a record that fails
      // authentication.
      return n && key_.open_within(std::move(*n), ad, in_out).has_value();
    } else {
      return false;
    }
  }

 private:
  Key key_;
};

// Turns a failed key creation into a null pointer, which callers have to test for. Key is deduced
// from the argument, so each library key type gets its own LcAead.
template <class Key>
std::unique_ptr<Aead> wrap(base::Result<Key, lt::Unspecified> key) {
  if (!key) return nullptr;
  return std::make_unique<LcAead<Key>>(std::move(*key));
}

constexpr size_t kX25519 = lt::seeded::X25519_LEN;

// X25519 through the library's key type: a generated key pair, the peer's share as a public key,
// and the derivation, which refuses an all-zero secret.
class LcX25519Share final : public KeyShare {
 public:
  // A constructor cannot return a failure, so both steps here end in base::fatal. The public value
  // is computed once and kept, since public_value() returns a reference to it.
  LcX25519Share() : key_(generate()) {
    auto pub = key_.compute_public_key();
    if (!pub) base::fatal("X25519 public key failed");
    public_ = to_bytes(pub->as_bytes());
  }
  NamedGroup group() const override { return NamedGroup::X25519; }
  const Bytes& public_value() const override { return public_; }
  std::optional<SecretBytes> finish(ByteView server_share) override {
    // A share is the raw 32 bytes; the typed parser would also take a SubjectPublicKeyInfo.
    if (server_share.size() != kX25519) return std::nullopt;
    auto peer = lt::agreement::ParsedPublicKey::parse(lt::agreement::X25519, server_share);
    if (!peer) return std::nullopt;
    // A refused derivation becomes an empty result, which the handshake reports as a bad server
    // key share.
    auto secret = key_.agree(*peer);
    if (!secret) return std::nullopt;
    return std::move(*secret);
  }

 private:
  // Static because it runs in the member initialiser, before the object is complete.
  static lt::agreement::PrivateKey generate() {
    auto k = lt::agreement::PrivateKey::generate(lt::agreement::X25519);
    if (!k) base::fatal("X25519 key generation failed");
    return std::move(*k);
  }
  lt::agreement::PrivateKey key_;
  Bytes public_;
};

// A client share that joins ML-KEM-768 and X25519. The random input is drawn here and the
// arithmetic left to lc_detail, where it is an argument.
class LcHybridShare final : public KeyShare {
 public:
  LcHybridShare() {
    std::array<uint8_t, lt::seeded::ML_KEM_768_KEYGEN_SEED_LEN> seed{};
    std::array<uint8_t, kX25519> x{};
    lt::rand::fill(seed);
    lt::rand::fill(x);
    // HybridClientKey declares a destructor and so has no implicit move: this assignment copies,
    // and the temporary wipes its own secrets as it goes.
    key_ = lc_detail::hybrid_client_key(seed, x);
    // key_ holds what finish() needs, so the random input is erased from the stack at once.
    base::secure_wipe(seed.data(), seed.size());
    base::secure_wipe(x.data(), x.size());
  }
  NamedGroup group() const override { return NamedGroup::X25519MLKEM768; }
  const Bytes& public_value() const override { return key_.public_value; }
  std::optional<SecretBytes> finish(ByteView server_share) override {
    return lc_detail::hybrid_client_finish(key_, server_share);
  }

 private:
  lc_detail::HybridClientKey key_;
};

// The server's side is the same computation: make a fresh key pair, then treat the client's share
// as the peer's. An invalid client share yields no answer.
std::optional<ServerShare> x25519_respond(ByteView client_share) {
  LcX25519Share mine;
  auto secret = mine.finish(client_share);
  if (!secret) return std::nullopt;
  return ServerShare{.public_value = mine.public_value(), .secret = std::move(*secret)};
}

// Null means the group is not one of the two curves. key_share and respond_share test for that
// before building an LcEcdhShare, which dereferences the result unchecked.
const lt::agreement::Algorithm* ecdh_of(NamedGroup g) {
  return g == NamedGroup::Secp256r1   ? &lt::agreement::ECDH_P256
         : g == NamedGroup::Secp384r1 ? &lt::agreement::ECDH_P384
                                      : nullptr;
}

// Meant for the two curves of ecdh_of only: whatever is not P-256 gets 48.
size_t field_bytes(NamedGroup g) { return g == NamedGroup::Secp256r1 ? 32 : 48; }

// TLS carries EC points uncompressed only. The typed parser also takes other encodings (compressed
// points, a SubjectPublicKeyInfo), so the form is pinned here before it sees the bytes.
bool uncompressed_point(ByteView enc, size_t field) { return enc.size() == 1 + 2 * field && enc[0] == 0x04; }

class LcEcdhShare final : public KeyShare {
 public:
  explicit LcEcdhShare(NamedGroup g) : group_(g), key_(generate(g)) {
    auto pub = key_.compute_public_key();
    if (!pub) base::fatal("EC point encoding failed");
    public_ = to_bytes(pub->as_bytes());
  }
  NamedGroup group() const override { return group_; }
  const Bytes& public_value() const override { return public_; }
  std::optional<SecretBytes> finish(ByteView server_share) override {
    // For P-256 the share must be 1 + 2 * 32 = 65 bytes starting with 0x04, for P-384 97.
    if (!uncompressed_point(server_share, field_bytes(group_))) return std::nullopt;
    auto peer = lt::agreement::ParsedPublicKey::parse(*ecdh_of(group_), server_share);
    if (!peer) return std::nullopt;
    auto secret = key_.agree(*peer);
    // The secret must have the full field width, because the key schedule takes its bytes as they
    // are and a dropped leading zero would change every key.
    if (!secret || secret->size() != field_bytes(group_)) return std::nullopt;
    return std::move(*secret);
  }

 private:
  static lt::agreement::PrivateKey generate(NamedGroup g) {
    auto k = lt::agreement::PrivateKey::generate(*ecdh_of(g));
    if (!k) base::fatal("EC key generation failed");
    return std::move(*k);
  }
  NamedGroup group_;
  lt::agreement::PrivateKey key_;
  Bytes public_;
};

// Bytes per coordinate. P-521 needs 66, as 521 bits do not fit in 65 bytes, so its points take
// 133. Zero stands for a key that is not on one of these curves.
size_t ec_field_bytes(KeyType k) {
  switch (k) {
    case KeyType::EcP256:
      return 32;
    case KeyType::EcP384:
      return 48;
    case KeyType::EcP521:
      return 66;
    case KeyType::Rsa:
    case KeyType::Ed25519:
      break;
  }
  return 0;
}

// Rows follow the curve and columns the hash, so a P-384 key with SHA-256 picks table[1][0]. The
// hash indexes by its enum value, so the order of the columns must match the order of HashAlg.
// Other key types give null.
const lt::EcdsaVerificationAlgorithm* ecdsa_of(KeyType k, HashAlg h) {
  using A = const lt::EcdsaVerificationAlgorithm*;
  static constexpr A table[3][3] = {
      {&lt::ECDSA_P256_SHA256_ASN1, &lt::ECDSA_P256_SHA384_ASN1, &lt::ECDSA_P256_SHA512_ASN1},
      {&lt::ECDSA_P384_SHA256_ASN1, &lt::ECDSA_P384_SHA384_ASN1, &lt::ECDSA_P384_SHA512_ASN1},
      {&lt::ECDSA_P521_SHA256_ASN1, &lt::ECDSA_P521_SHA384_ASN1, &lt::ECDSA_P521_SHA512_ASN1},
  };
  const int curve = k == KeyType::EcP256 ? 0 : k == KeyType::EcP384 ? 1 : k == KeyType::EcP521 ? 2 : -1;
  if (curve < 0) return nullptr;
  return table[curve][static_cast<int>(h)];
}

const lt::RsaParameters& rsa_of(SigKind kind, HashAlg h) {
  // Any kind other than RsaPss selects PKCS #1 v1.5, so only the two RSA kinds should be passed.
  const bool pss = kind == SigKind::RsaPss;
  switch (h) {
    case HashAlg::Sha256:
      return pss ? lt::RSA_PSS_2048_8192_SHA256 : lt::RSA_PKCS1_2048_8192_SHA256;
    case HashAlg::Sha384:
      return pss ? lt::RSA_PSS_2048_8192_SHA384 : lt::RSA_PKCS1_2048_8192_SHA384;
    case HashAlg::Sha512:
      return pss ? lt::RSA_PSS_2048_8192_SHA512 : lt::RSA_PKCS1_2048_8192_SHA512;
  }
  base::fatal("unknown hash");
}

// The provider on top of this library. It has no data members and its methods are const, so one
// instance can serve many connections; the state lives in the hash, AEAD and share objects it
// hands out.
class LcProvider final : public Provider {
 public:
  std::string_view name() const override { return "klt_lc"; }

  std::unique_ptr<Hash> hash(HashAlg h) const override { return std::make_unique<LcHash>(h); }

  Bytes hmac(HashAlg h, ByteView key, ByteView data) const override {
    return to_bytes(lt::hmac::sign(digest_of(h), key, data).as_bytes());
  }

  Bytes hkdf_expand(HashAlg h, ByteView prk, ByteView info, size_t length) const override {
    // HKDF can yield at most 255 hash blocks, 8160 bytes with SHA-256. Asking for more is a
    // caller's error, not bad input from a peer, hence the fatal call.
    if (length > 255 * hash_length(h)) base::fatal("hkdf_expand: output too long");
    const auto key = lt::hkdf::Prk::new_less_safe(digest_of(h), prk);
    const std::span<const uint8_t> pieces[] = {info};
    Bytes out(length);
    if (!key.expand(pieces, length).fill(out)) base::fatal("HKDF expand failed");
    return out;
  }

  std::unique_ptr<Aead> aead(AeadAlg a, ByteView key) const override {
    // A key of the wrong length gives null, so the caller decides how to fail.
    if (key.size() != aead_key_length(a)) return nullptr;
    const lt::AeadAlgorithm& alg = a == AeadAlg::Aes128Gcm   ? lt::AES_128_GCM
                                   : a == AeadAlg::Aes256Gcm ? lt::AES_256_GCM
                                                             : lt::CHACHA20_POLY1305;
    return wrap(lt::ScatterKey::create(alg, key));
  }

  // Chooses the key type for record protection. ChaCha20-Poly1305 takes the general key, where
  // protocol and direction play no part; AES-GCM takes the library's record keys, which are bound
  // to both.
  std::unique_ptr<Aead> record_aead(AeadAlg a, RecordProtocol protocol, RecordDirection direction,
                                    ByteView key) const override {
    if (a == AeadAlg::ChaCha20Poly1305) return aead(a, key);
    if (key.size() != aead_key_length(a)) return nullptr;
    const lt::AeadAlgorithm& alg = a == AeadAlg::Aes128Gcm ? lt::AES_128_GCM : lt::AES_256_GCM;
    const auto id = protocol == RecordProtocol::Tls12 ? lt::TlsProtocolId::TLS12 : lt::TlsProtocolId::TLS13;
    if (direction == RecordDirection::Seal) return wrap(lt::TlsRecordSealingKey::create(alg, id, key));
    return wrap(lt::TlsRecordOpeningKey::create(alg, id, key));
  }

  bool supports_group(NamedGroup g) const override {
    switch (g) {
      case NamedGroup::X25519:
      case NamedGroup::X25519MLKEM768:
      case NamedGroup::Secp256r1:
      case NamedGroup::Secp384r1:
        return true;
    }
    // Reached for a value outside the enum, which can occur because group numbers from the wire
    // are cast to NamedGroup.
    return false;
  }

  // Makes a fresh key pair on every call. Null means an unknown group, which the handshake code
  // turns into an internal error.
  std::unique_ptr<KeyShare> key_share(NamedGroup g) const override {
    if (g == NamedGroup::X25519) return std::make_unique<LcX25519Share>();
    if (g == NamedGroup::X25519MLKEM768) return std::make_unique<LcHybridShare>();
    if (ecdh_of(g) != nullptr) return std::make_unique<LcEcdhShare>(g);
    return nullptr;
  }

  // The server's counterpart of key_share and finish() in one step: from the client's share it
  // returns its own public value and the shared secret, or nothing if the share is invalid.
  std::optional<ServerShare> respond_share(NamedGroup g, ByteView client_share) const override {
    if (g == NamedGroup::X25519) return x25519_respond(client_share);
    if (ecdh_of(g) != nullptr) {
      LcEcdhShare mine(g);
      auto secret = mine.finish(client_share);
      if (!secret) return std::nullopt;
      return ServerShare{.public_value = mine.public_value(), .secret = std::move(*secret)};
    }
    if (g != NamedGroup::X25519MLKEM768) return std::nullopt;
    std::array<uint8_t, lt::seeded::ML_KEM_768_ENCAPS_SEED_LEN> seed{};
    std::array<uint8_t, kX25519> x{};
    lt::rand::fill(seed);
    lt::rand::fill(x);
    // The result is held in s so that the wipes below run whether or not the client's share was
    // accepted.
    auto s = lc_detail::hybrid_server_respond(client_share, seed, x);
    base::secure_wipe(seed.data(), seed.size());
    base::secure_wipe(x.data(), x.size());
    return s;
  }

  bool verify(const PublicKey& key, SignatureAlgorithm alg, ByteView message,
              ByteView signature) const override {
    // This has to come first: the ECDSA branch dereferences ecdsa_of(), which is null for a key
    // that is not on a curve, and rsa_of() expects an RSA key.
    if (!supports_signature(key.type, alg)) return false;
    switch (alg.kind) {
      case SigKind::Ecdsa:
        // The typed key parser takes other encodings too; X.509 and TLS give uncompressed points.
        if (!uncompressed_point(key.data, ec_field_bytes(key.type))) return false;
        return ecdsa_of(key.type, alg.hash)->verify_sig(key.data, message, signature).has_value();
      case SigKind::Ed25519:
        // An Ed25519 public key is 32 bytes and its signature 64, so other sizes are turned away
        // before the library is called.
        if (key.data.size() != 32 || signature.size() != 64) return false;
        return lt::ED25519.verify_sig(key.data, message, signature).has_value();
      case SigKind::RsaPkcs1:
      case SigKind::RsaPss:
        return rsa_of(alg.kind, alg.hash).verify_sig(key.data, message, signature).has_value();
    }
    return false;
  }

  void random(std::span<uint8_t> out) const override { lt::rand::fill(out); }
};

}  // namespace

namespace lc_detail {

namespace seeded = klt_lc_typed::seeded;

// Clears the two private parts; public_value is sent on the wire and needs no wiping. Each copy of
// the struct clears its own buffers.
HybridClientKey::~HybridClientKey() {
  base::secure_wipe(mlkem_secret.data(), mlkem_secret.size());
  base::secure_wipe(x25519_private.data(), x25519_private.size());
}

HybridClientKey hybrid_client_key(ByteView keygen_seed64, ByteView x25519_private) {
  auto kem = seeded::ml_kem_768_generate(keygen_seed64);
  auto x = seeded::x25519_public_from_private(x25519_private);
  // The seeds come from this program and not from a peer, so a failure here is a programming error
  // and ends it.
  if (!kem || !x) base::fatal("hybrid key: bad seed sizes");
  HybridClientKey k;
  k.mlkem_secret = to_bytes(kem->decapsulation_key.as_bytes());
  k.x25519_private.assign(x25519_private.begin(), x25519_private.end());
  // The ML-KEM part has to come first in the share. With a 1184-byte encapsulation key and 32
  // bytes of X25519 the result is 1216 bytes.
  k.public_value = std::move(kem->encapsulation_key);
  k.public_value.insert(k.public_value.end(), x->begin(), x->end());
  return k;
}

// The hybrid secret: the ML-KEM secret followed by the X25519 one, in wiped memory throughout.
SecretBytes joined(const SecretBytes& a, const SecretBytes& b) {
  // Sized in full at the start, 32 + 32 = 64 bytes, so no growth leaves a stray copy of a secret
  // behind.
  SecretBytes out(a.size() + b.size());
  std::copy(a.as_bytes().begin(), a.as_bytes().end(), out.data());
  std::copy(b.as_bytes().begin(), b.as_bytes().end(), out.data() + a.size());
  return out;
}

std::optional<SecretBytes> hybrid_client_finish(const HybridClientKey& key, ByteView server_share) {
  // The exact size, 1088 + 32 = 1120 bytes, is required up front, which keeps the split below in
  // range.
  if (server_share.size() != seeded::ML_KEM_768_CIPHERTEXT_LEN + kX25519) return std::nullopt;
  // ML-KEM does not report a tampered ciphertext of the right length: it yields an unrelated
  // secret, and the handshake then fails when the keys do not match.
  auto k =
      seeded::ml_kem_768_decapsulate(key.mlkem_secret, server_share.first(seeded::ML_KEM_768_CIPHERTEXT_LEN));
  auto x = seeded::x25519(key.x25519_private, server_share.subspan(seeded::ML_KEM_768_CIPHERTEXT_LEN));
  if (!k || !x) return std::nullopt;
  return joined(*k, *x);
}

// Mirrors hybrid_client_finish: encapsulates to the client's ML-KEM key, runs X25519 against the
// last 32 bytes of its share, and joins the secrets in the same order so that both ends agree.
std::optional<ServerShare> hybrid_server_respond(ByteView client_share, ByteView encaps_seed32,
                                                 ByteView x25519_private) {
  if (client_share.size() != seeded::ML_KEM_768_ENCAPSULATION_KEY_LEN + kX25519) return std::nullopt;
  // The encapsulation checks the key (modulus check) itself.
  auto k = seeded::ml_kem_768_encapsulate(client_share.first(seeded::ML_KEM_768_ENCAPSULATION_KEY_LEN),
                                          encaps_seed32);
  auto pub = seeded::x25519_public_from_private(x25519_private);
  if (!k || !pub) return std::nullopt;
  auto x = seeded::x25519(x25519_private, client_share.subspan(seeded::ML_KEM_768_ENCAPSULATION_KEY_LEN));
  // A refused X25519 part fails the whole exchange; the ML-KEM secret is not used alone.
  if (!x) return std::nullopt;
  ServerShare s{.public_value = std::move(k->first), .secret = joined(k->second, *x)};
  // The ciphertext is already in public_value, and the X25519 key goes after it, where the
  // client's split expects it.
  s.public_value.insert(s.public_value.end(), pub->begin(), pub->end());
  return s;
}

}  // namespace lc_detail

std::shared_ptr<const Provider> lc_provider() {
  // Built on the first call and shared from then on; the language makes this initialisation happen
  // once even with several threads.
  static const auto p = std::make_shared<const LcProvider>();
  return p;
}

}  // namespace tls
