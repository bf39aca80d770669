// The crypto library backend. Every call into the library's C interface stays in this file, so the
// backend can move onto the library's typed interface without touching the protocol code.
#include <klt_lc/aead.h>
#include <klt_lc/curve25519.h>
#include <klt_lc/digest.h>
#include <klt_lc/ec.h>
#include <klt_lc/ec_key.h>
#include <klt_lc/ecdh.h>
#include <klt_lc/ecdsa.h>
#include <klt_lc/hkdf.h>
#include <klt_lc/hmac.h>
#include <klt_lc/mem.h>
#include <klt_lc/mlkem.h>
#include <klt_lc/nid.h>
#include <klt_lc/rand.h>
#include <klt_lc/rsa.h>

#include <cstring>

#include "base/fatal.h"
#include "lc_hybrid.h"
#include "tls/provider.h"

namespace tls {
namespace {

const EVP_MD* md_of(HashAlg h) {
  switch (h) {
    case HashAlg::Sha256:
      return EVP_sha256();
    case HashAlg::Sha384:
      return EVP_sha384();
    case HashAlg::Sha512:
      return EVP_sha512();
  }
  base::fatal("unknown hash");
}

int nid_of(HashAlg h) {
  switch (h) {
    case HashAlg::Sha256:
      return NID_sha256;
    case HashAlg::Sha384:
      return NID_sha384;
    case HashAlg::Sha512:
      return NID_sha512;
  }
  base::fatal("unknown hash");
}

class LcHash final : public Hash {
 public:
  explicit LcHash(HashAlg h) {
    EVP_MD_CTX_init(&ctx_);
    if (!EVP_DigestInit_ex(&ctx_, md_of(h), nullptr)) base::fatal("digest init failed");
  }
  LcHash(const LcHash& other) : Hash() {
    EVP_MD_CTX_init(&ctx_);
    if (!EVP_MD_CTX_copy_ex(&ctx_, &other.ctx_)) base::fatal("digest copy failed");
  }
  LcHash& operator=(const LcHash&) = delete;
  ~LcHash() override { EVP_MD_CTX_cleanup(&ctx_); }

  void update(ByteView data) override { EVP_DigestUpdate(&ctx_, data.data(), data.size()); }
  Bytes peek() const override {
    LcHash copy(*this);
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!EVP_DigestFinal_ex(&copy.ctx_, out.data(), &len)) base::fatal("digest final failed");
    out.resize(len);
    return out;
  }
  std::unique_ptr<Hash> clone() const override { return std::make_unique<LcHash>(*this); }

 private:
  mutable EVP_MD_CTX ctx_;
};

class LcAead final : public Aead {
 public:
  // The library frees an AEAD context together with its own allocation, so it lives on its heap.
  LcAead() : ctx_(static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)))) {
    if (ctx_ == nullptr) base::fatal("out of memory");
    EVP_AEAD_CTX_zero(ctx_);
  }
  ~LcAead() override { EVP_AEAD_CTX_free(ctx_); }
  LcAead(const LcAead&) = delete;
  LcAead& operator=(const LcAead&) = delete;

  bool init(const EVP_AEAD* aead, ByteView key) {
    return EVP_AEAD_CTX_init(ctx_, aead, key.data(), key.size(), 16, nullptr) == 1;
  }
  bool seal(ByteView nonce, ByteView ad, ByteView plaintext, Bytes& out) const override {
    out.resize(plaintext.size() + 16);
    size_t len = 0;
    if (!EVP_AEAD_CTX_seal(ctx_, out.data(), &len, out.size(), nonce.data(), nonce.size(), plaintext.data(),
                           plaintext.size(), ad.data(), ad.size())) {
      return false;
    }
    out.resize(len);
    return true;
  }
  bool seal_into(ByteView nonce, ByteView ad, ByteView plaintext, ByteView extra,
                 uint8_t* out) const override {
    size_t tag_len = 0;
    return EVP_AEAD_CTX_seal_scatter(ctx_, out, out + plaintext.size(), &tag_len, extra.size() + 16,
                                     nonce.data(), nonce.size(), plaintext.data(), plaintext.size(),
                                     extra.data(), extra.size(), ad.data(), ad.size()) == 1 &&
           tag_len == extra.size() + 16;
  }
  bool open(ByteView nonce, ByteView ad, ByteView ciphertext, Bytes& out) const override {
    out.resize(ciphertext.size());
    size_t len = 0;
    if (!EVP_AEAD_CTX_open(ctx_, out.data(), &len, out.size(), nonce.data(), nonce.size(), ciphertext.data(),
                           ciphertext.size(), ad.data(), ad.size())) {
      out.clear();
      return false;
    }
    out.resize(len);
    return true;
  }

 private:
  EVP_AEAD_CTX* ctx_;
};

// X25519MLKEM768 shares put the ML-KEM part first: client encapsulation key || X25519 public value,
// server ciphertext || X25519 public value, secret ML-KEM secret || X25519 secret.
constexpr size_t kX25519 = 32;

class LcX25519Share final : public KeyShare {
 public:
  LcX25519Share() {
    public_.resize(kX25519);
    X25519_keypair(public_.data(), private_);
  }
  ~LcX25519Share() override { OPENSSL_cleanse(private_, sizeof private_); }
  NamedGroup group() const override { return NamedGroup::X25519; }
  const Bytes& public_value() const override { return public_; }
  std::optional<Bytes> finish(ByteView server_share) override {
    if (server_share.size() != kX25519) return std::nullopt;
    Bytes secret(kX25519);
    if (!X25519(secret.data(), private_, server_share.data())) return std::nullopt;
    return secret;
  }

 private:
  Bytes public_;
  uint8_t private_[kX25519];
};

class LcHybridShare final : public KeyShare {
 public:
  LcHybridShare() {
    uint8_t seed[MLKEM_KEYGEN_SEED_BYTES], x[kX25519];
    RAND_bytes(seed, sizeof seed);
    RAND_bytes(x, sizeof x);
    key_ = lc_detail::hybrid_client_key(seed, x);
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(x, sizeof x);
  }
  NamedGroup group() const override { return NamedGroup::X25519MLKEM768; }
  const Bytes& public_value() const override { return key_.public_value; }
  std::optional<Bytes> finish(ByteView server_share) override {
    return lc_detail::hybrid_client_finish(key_, server_share);
  }

 private:
  lc_detail::HybridClientKey key_;
};

std::optional<ServerShare> x25519_respond(ByteView client_share) {
  if (client_share.size() != kX25519) return std::nullopt;
  uint8_t priv[kX25519];
  ServerShare s;
  s.public_value.resize(kX25519);
  s.secret.resize(kX25519);
  X25519_keypair(s.public_value.data(), priv);
  const bool ok = X25519(s.secret.data(), priv, client_share.data()) == 1;
  OPENSSL_cleanse(priv, sizeof priv);
  if (!ok) return std::nullopt;
  return s;
}

struct EcKeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
struct EcPointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;
using EcPointPtr = std::unique_ptr<EC_POINT, EcPointFree>;

const EC_GROUP* ec_group_of(NamedGroup g) {
  return g == NamedGroup::Secp256r1   ? EC_group_p256()
         : g == NamedGroup::Secp384r1 ? EC_group_p384()
                                      : nullptr;
}

const EC_GROUP* ec_group_of(KeyType k) {
  switch (k) {
    case KeyType::EcP256:
      return EC_group_p256();
    case KeyType::EcP384:
      return EC_group_p384();
    case KeyType::EcP521:
      return EC_group_p521();
    case KeyType::Rsa:
    case KeyType::Ed25519:
      break;
  }
  return nullptr;
}

// The NIST prime curves have orders of the same bit length as their field primes.
size_t ec_field_bytes(const EC_GROUP* group) {
  return (static_cast<size_t>(EC_GROUP_order_bits(group)) + 7) / 8;
}

// TLS and X.509 carry EC points uncompressed only; anything else, or a point off the curve, is refused.
EcPointPtr ec_point_from(const EC_GROUP* group, ByteView enc) {
  if (enc.size() != 1 + 2 * ec_field_bytes(group) || enc[0] != POINT_CONVERSION_UNCOMPRESSED) return nullptr;
  EcPointPtr p(EC_POINT_new(group));
  if (!p || !EC_POINT_oct2point(group, p.get(), enc.data(), enc.size(), nullptr)) return nullptr;
  return p;
}

class LcEcdhShare final : public KeyShare {
 public:
  explicit LcEcdhShare(NamedGroup g) : group_(g), key_(EC_KEY_new()) {
    const EC_GROUP* group = ec_group_of(g);
    if (!key_ || !EC_KEY_set_group(key_.get(), group) || !EC_KEY_generate_key(key_.get())) {
      base::fatal("EC key generation failed");
    }
    public_.resize(1 + 2 * ec_field_bytes(group));
    if (EC_POINT_point2oct(group, EC_KEY_get0_public_key(key_.get()), POINT_CONVERSION_UNCOMPRESSED,
                           public_.data(), public_.size(), nullptr) != public_.size()) {
      base::fatal("EC point encoding failed");
    }
  }
  NamedGroup group() const override { return group_; }
  const Bytes& public_value() const override { return public_; }
  std::optional<Bytes> finish(ByteView server_share) override {
    const EC_GROUP* group = ec_group_of(group_);
    EcPointPtr peer = ec_point_from(group, server_share);
    if (!peer) return std::nullopt;
    Bytes secret(ec_field_bytes(group));
    size_t len = secret.size();
    if (!ECDH_compute_shared_secret(secret.data(), &len, peer.get(), key_.get()) || len != secret.size()) {
      return std::nullopt;
    }
    return secret;
  }

 private:
  NamedGroup group_;
  EcKeyPtr key_;
  Bytes public_;
};

bool ecdsa_verify(const PublicKey& key, HashAlg h, ByteView message, ByteView signature) {
  const EC_GROUP* group = ec_group_of(key.type);
  if (group == nullptr) return false;
  EcPointPtr pub = ec_point_from(group, key.data);
  EcKeyPtr k(EC_KEY_new());
  if (!pub || !k || !EC_KEY_set_group(k.get(), group) || !EC_KEY_set_public_key(k.get(), pub.get())) {
    return false;
  }
  Bytes d(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (!EVP_Digest(message.data(), message.size(), d.data(), &len, md_of(h), nullptr)) return false;
  return ECDSA_verify(0, d.data(), len, signature.data(), signature.size(), k.get()) == 1;
}

class LcProvider final : public Provider {
 public:
  std::string_view name() const override { return "klt_lc"; }

  std::unique_ptr<Hash> hash(HashAlg h) const override { return std::make_unique<LcHash>(h); }

  Bytes hmac(HashAlg h, ByteView key, ByteView data) const override {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (!HMAC(md_of(h), key.data(), key.size(), data.data(), data.size(), out.data(), &len)) {
      base::fatal("HMAC failed");
    }
    out.resize(len);
    return out;
  }

  Bytes hkdf_extract(HashAlg h, ByteView salt, ByteView ikm) const override {
    Bytes out(EVP_MAX_MD_SIZE);
    size_t len = 0;
    if (!HKDF_extract(out.data(), &len, md_of(h), ikm.data(), ikm.size(), salt.data(), salt.size())) {
      base::fatal("HKDF extract failed");
    }
    out.resize(len);
    return out;
  }

  Bytes hkdf_expand(HashAlg h, ByteView prk, ByteView info, size_t length) const override {
    Bytes out(length);
    if (!HKDF_expand(out.data(), length, md_of(h), prk.data(), prk.size(), info.data(), info.size())) {
      base::fatal("HKDF expand failed");
    }
    return out;
  }

  std::unique_ptr<Aead> aead(AeadAlg a, ByteView key) const override {
    if (key.size() != aead_key_length(a)) return nullptr;
    const EVP_AEAD* alg = a == AeadAlg::Aes128Gcm   ? EVP_aead_aes_128_gcm()
                          : a == AeadAlg::Aes256Gcm ? EVP_aead_aes_256_gcm()
                                                    : EVP_aead_chacha20_poly1305();
    auto ctx = std::make_unique<LcAead>();
    if (!ctx->init(alg, key)) return nullptr;
    return ctx;
  }

  bool supports_group(NamedGroup g) const override {
    switch (g) {
      case NamedGroup::X25519:
      case NamedGroup::X25519MLKEM768:
      case NamedGroup::Secp256r1:
      case NamedGroup::Secp384r1:
        return true;
    }
    return false;
  }

  std::unique_ptr<KeyShare> key_share(NamedGroup g) const override {
    if (g == NamedGroup::X25519) return std::make_unique<LcX25519Share>();
    if (g == NamedGroup::X25519MLKEM768) return std::make_unique<LcHybridShare>();
    if (ec_group_of(g) != nullptr) return std::make_unique<LcEcdhShare>(g);
    return nullptr;
  }

  std::optional<ServerShare> respond_share(NamedGroup g, ByteView client_share) const override {
    if (g == NamedGroup::X25519) return x25519_respond(client_share);
    if (ec_group_of(g) != nullptr) {
      LcEcdhShare mine(g);
      auto secret = mine.finish(client_share);
      if (!secret) return std::nullopt;
      return ServerShare{mine.public_value(), std::move(*secret)};
    }
    if (g != NamedGroup::X25519MLKEM768) return std::nullopt;
    uint8_t seed[MLKEM_ENCAPS_SEED_BYTES], x[kX25519];
    RAND_bytes(seed, sizeof seed);
    RAND_bytes(x, sizeof x);
    auto s = lc_detail::hybrid_server_respond(client_share, seed, x);
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(x, sizeof x);
    return s;
  }

  bool supports_signature(KeyType key, SignatureAlgorithm alg) const override {
    switch (alg.kind) {
      case SigKind::RsaPkcs1:
      case SigKind::RsaPss:
        return key == KeyType::Rsa;
      case SigKind::Ed25519:
        return key == KeyType::Ed25519;
      case SigKind::Ecdsa:
        return ec_group_of(key) != nullptr;
    }
    return false;
  }

  bool verify(const PublicKey& key, SignatureAlgorithm alg, ByteView message,
              ByteView signature) const override {
    if (!supports_signature(key.type, alg)) return false;
    if (alg.kind == SigKind::Ecdsa) return ecdsa_verify(key, alg.hash, message, signature);
    if (alg.kind == SigKind::Ed25519) {
      if (key.data.size() != 32 || signature.size() != ED25519_SIGNATURE_LEN) return false;
      return ed25519_verify_internal(ED25519_ALG, message.data(), message.size(), signature.data(),
                                     key.data.data(), nullptr, 0) == 1;
    }
    RSA* rsa = RSA_public_key_from_bytes(key.data.data(), key.data.size());
    if (rsa == nullptr) return false;
    const Bytes d = digest(alg.hash, message);
    int ok = 0;
    if (alg.kind == SigKind::RsaPkcs1) {
      ok = RSA_verify(nid_of(alg.hash), d.data(), d.size(), signature.data(), signature.size(), rsa);
    } else {
      ok = RSA_verify_pss_mgf1(rsa, d.data(), d.size(), md_of(alg.hash), md_of(alg.hash),
                               static_cast<int>(d.size()), signature.data(), signature.size());
    }
    RSA_free(rsa);
    return ok == 1;
  }

  void random(std::span<uint8_t> out) const override { RAND_bytes(out.data(), out.size()); }
};

}  // namespace

namespace lc_detail {

HybridClientKey::~HybridClientKey() {
  OPENSSL_cleanse(mlkem_secret.data(), mlkem_secret.size());
  OPENSSL_cleanse(x25519_private.data(), x25519_private.size());
}

HybridClientKey hybrid_client_key(ByteView keygen_seed64, ByteView x25519_private) {
  if (keygen_seed64.size() != MLKEM_KEYGEN_SEED_BYTES || x25519_private.size() != kX25519) {
    base::fatal("hybrid key: bad seed sizes");
  }
  HybridClientKey k;
  k.mlkem_secret.resize(MLKEM768_SECRET_KEY_BYTES);
  k.public_value.resize(MLKEM768_PUBLIC_KEY_BYTES + kX25519);
  size_t pub_len = MLKEM768_PUBLIC_KEY_BYTES, sec_len = k.mlkem_secret.size();
  if (!ml_kem_768_keygen_deterministic(k.public_value.data(), &pub_len, k.mlkem_secret.data(), &sec_len,
                                       keygen_seed64.data())) {
    base::fatal("ML-KEM-768 key generation failed");
  }
  k.x25519_private.assign(x25519_private.begin(), x25519_private.end());
  X25519_public_from_private(k.public_value.data() + MLKEM768_PUBLIC_KEY_BYTES, k.x25519_private.data());
  return k;
}

std::optional<Bytes> hybrid_client_finish(const HybridClientKey& key, ByteView server_share) {
  if (server_share.size() != MLKEM768_CIPHERTEXT_BYTES + kX25519) return std::nullopt;
  Bytes secret(MLKEM_SHARED_SECRET_BYTES + kX25519);
  size_t ss_len = MLKEM_SHARED_SECRET_BYTES;
  if (!ml_kem_768_decaps(secret.data(), &ss_len, server_share.data(), key.mlkem_secret.data())) {
    return std::nullopt;
  }
  if (!X25519(secret.data() + MLKEM_SHARED_SECRET_BYTES, key.x25519_private.data(),
              server_share.data() + MLKEM768_CIPHERTEXT_BYTES)) {
    return std::nullopt;
  }
  return secret;
}

std::optional<ServerShare> hybrid_server_respond(ByteView client_share, ByteView encaps_seed32,
                                                 ByteView x25519_private) {
  if (client_share.size() != MLKEM768_PUBLIC_KEY_BYTES + kX25519 ||
      encaps_seed32.size() != MLKEM_ENCAPS_SEED_BYTES || x25519_private.size() != kX25519) {
    return std::nullopt;
  }
  ServerShare s;
  s.public_value.resize(MLKEM768_CIPHERTEXT_BYTES + kX25519);
  s.secret.resize(MLKEM_SHARED_SECRET_BYTES + kX25519);
  size_t ct_len = MLKEM768_CIPHERTEXT_BYTES, ss_len = MLKEM_SHARED_SECRET_BYTES;
  // The encapsulation key is checked (modulus check) by the encapsulation itself.
  if (!ml_kem_768_encaps_deterministic(s.public_value.data(), &ct_len, s.secret.data(), &ss_len,
                                       client_share.data(), encaps_seed32.data())) {
    return std::nullopt;
  }
  X25519_public_from_private(s.public_value.data() + MLKEM768_CIPHERTEXT_BYTES, x25519_private.data());
  if (!X25519(s.secret.data() + MLKEM_SHARED_SECRET_BYTES, x25519_private.data(),
              client_share.data() + MLKEM768_PUBLIC_KEY_BYTES)) {
    return std::nullopt;
  }
  return s;
}

}  // namespace lc_detail

std::shared_ptr<const Provider> lc_provider() {
  static const auto p = std::make_shared<const LcProvider>();
  return p;
}

}  // namespace tls
