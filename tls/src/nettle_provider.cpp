// The general-purpose backend on nettle and hogweed (GMP for RSA and the NIST curves).
#include <gmp.h>
#include <nettle/bignum.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/curve25519.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/eddsa.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/rsa.h>
#include <nettle/sha2.h>

#include <cstring>

#include "base/rand.h"
#include "der.h"
#include "tls/provider.h"

namespace tls {
namespace {

// Matches nettle's random callback signature. The first argument is the callback's opaque context,
// which is not used here, so ecc_scalar_random is given nullptr for it.
void nettle_random(void*, size_t length, uint8_t* dst) { base::rand::fill({dst, length}); }

// Binds one nettle hash to the Hash interface at compile time, with N as the digest length.
// SHA-384 shares the context and update function of SHA-512; only its init and digest functions
// and N differ.
template <class Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, size_t, const uint8_t*),
          void (*Digest)(Ctx*, size_t, uint8_t*), size_t N>
class NettleHash final : public Hash {
 public:
  NettleHash() { Init(&ctx_); }
  void update(ByteView data) override { Update(&ctx_, data.size(), data.data()); }
  Bytes peek() const override {
    // Nettle's digest functions reset the context they finish, so the padding and output run on a
    // copy. That keeps ctx_ open for further updates and lets peek() be called repeatedly.
    Ctx copy = ctx_;
    Bytes out(N);
    Digest(&copy, N, out.data());
    return out;
  }
  // The implicit copy constructor duplicates the context, so the clone starts with everything
  // hashed so far and then goes its own way.
  std::unique_ptr<Hash> clone() const override { return std::make_unique<NettleHash>(*this); }

 private:
  Ctx ctx_;
};

using Sha256 = NettleHash<sha256_ctx, sha256_init, sha256_update, sha256_digest, 32>;
using Sha384 = NettleHash<sha512_ctx, sha384_init, sha512_update, sha384_digest, 48>;
using Sha512 = NettleHash<sha512_ctx, sha512_init, sha512_update, sha512_digest, 64>;

// Adapts one nettle AEAD to the Aead interface. The key schedule is computed once, and each
// operation copies it and then sets the nonce, adds the associated data, processes the text and
// takes the tag. Nettle needs that order, because the tag covers the associated data ahead of the
// text.
template <class Ctx, void (*SetKey)(Ctx*, const uint8_t*), void (*SetIv)(Ctx*, size_t, const uint8_t*),
          void (*Ad)(Ctx*, size_t, const uint8_t*), void (*Enc)(Ctx*, size_t, uint8_t*, const uint8_t*),
          void (*Dec)(Ctx*, size_t, uint8_t*, const uint8_t*), void (*Tag)(Ctx*, size_t, uint8_t*)>
class NettleAead final : public Aead {
 public:
  // SetKey takes no length and reads as many bytes as its cipher needs, so the key must already
  // have the right size. NettleProvider::aead checks this before constructing.
  explicit NettleAead(ByteView key) { SetKey(&key_ctx_, key.data()); }
  bool seal_into(ByteView nonce, ByteView ad, ByteView plaintext, ByteView extra,
                 std::span<uint8_t> out) const override {
    // The output is the encryption of plaintext followed by extra, then the tag. With 100 bytes of
    // plaintext and 1 of extra, n is 101 and out must be exactly 101 + TAG_LENGTH bytes.
    const size_t n = plaintext.size() + extra.size();
    // Wrong sizes are refused before anything is written to out. The nonce check also covers
    // ChaCha20, whose adapter below drops the length.
    if (nonce.size() != 12 || out.size() != n + TAG_LENGTH) return false;
    // The per-message state lives in this copy, so key_ctx_ stays as the constructor left it and
    // the method can be const.
    Ctx ctx = key_ctx_;
    SetIv(&ctx, nonce.size(), nonce.data());
    Ad(&ctx, ad.size(), ad.data());
    // Only the last encryption call may take a partial block, so the two parts are joined in place.
    if (!plaintext.empty()) std::memcpy(out.data(), plaintext.data(), plaintext.size());
    // An empty view may carry a null pointer, which memcpy does not accept even for zero bytes;
    // hence the two emptiness tests.
    if (!extra.empty()) std::memcpy(out.data() + plaintext.size(), extra.data(), extra.size());
    Enc(&ctx, n, out.data(), out.data());
    Tag(&ctx, TAG_LENGTH, out.data() + n);
    return true;
  }
  // On success the plaintext is the first in_out.size() - TAG_LENGTH bytes, and the tag is still
  // behind it for the caller to cut off.
  bool open_in_place(ByteView nonce, ByteView ad, std::span<uint8_t> in_out) const override {
    // The lower bound keeps the subtraction that yields n from wrapping around.
    if (nonce.size() != 12 || in_out.size() < TAG_LENGTH) return false;
    Ctx ctx = key_ctx_;
    SetIv(&ctx, nonce.size(), nonce.data());
    Ad(&ctx, ad.size(), ad.data());
    const size_t n = in_out.size() - TAG_LENGTH;
    Dec(&ctx, n, in_out.data(), in_out.data());
    uint8_t tag[TAG_LENGTH];
    Tag(&ctx, TAG_LENGTH, tag);
    // memeql_sec takes the same time wherever the tags differ, which memcmp does not promise.
    if (!memeql_sec(tag, in_out.data() + n, TAG_LENGTH)) {
      // Nettle decrypts before the tag is known; what it wrote must not be taken for plaintext.
      std::memset(in_out.data(), 0, n);
      return false;
    }
    return true;
  }

 private:
  Ctx key_ctx_;
};

// Gives the ChaCha20-Poly1305 nonce setter the three-argument shape that NettleAead expects. The
// length can be ignored because both callers have already required 12 bytes.
void chacha_set_nonce(chacha_poly1305_ctx* ctx, size_t, const uint8_t* nonce) {
  chacha_poly1305_set_nonce(ctx, nonce);
}

using Aes128 = NettleAead<gcm_aes128_ctx, gcm_aes128_set_key, gcm_aes128_set_iv, gcm_aes128_update,
                          gcm_aes128_encrypt, gcm_aes128_decrypt, gcm_aes128_digest>;
using Aes256 = NettleAead<gcm_aes256_ctx, gcm_aes256_set_key, gcm_aes256_set_iv, gcm_aes256_update,
                          gcm_aes256_encrypt, gcm_aes256_decrypt, gcm_aes256_digest>;
using ChaCha =
    NettleAead<chacha_poly1305_ctx, chacha_poly1305_set_key, chacha_set_nonce, chacha_poly1305_update,
               chacha_poly1305_encrypt, chacha_poly1305_decrypt, chacha_poly1305_digest>;

// Owns one GMP integer for the length of a scope. Copying is deleted because two objects holding
// the same mpz_t would clear the same storage twice.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  // Reads the bytes as an unsigned big-endian number, so a set top bit is part of the value and
  // not a sign.
  explicit Mpz(ByteView be) {
    mpz_init(v);
    nettle_mpz_set_str_256_u(v, be.size(), be.data());
  }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// Writes x big-endian at a fixed width, padded with zeros on the left: the value 5 with len 4
// becomes 00 00 00 05. x must fit in len bytes.
Bytes mpz_bytes(const mpz_t x, size_t len) {
  Bytes out(len);
  nettle_mpz_get_str_256(len, out.data(), x);
  return out;
}

// Folds all bytes together without leaving early, so the running time does not depend on where a
// non-zero byte sits. An empty view counts as zero.
bool all_zero(ByteView b) {
  uint8_t acc = 0;
  for (uint8_t c : b) acc |= c;
  return acc == 0;
}

// A key pair made in the constructor and used by finish(), which leaves it unchanged. The private
// half is overwritten on destruction.
class X25519Share final : public KeyShare {
 public:
  X25519Share() {
    // Any 32 random bytes will do as a private key, since the curve25519 functions fix the
    // required bits themselves.
    base::rand::fill(private_);
    public_.resize(32);
    curve25519_mul_g(public_.data(), private_);
  }
  ~X25519Share() override { std::memset(private_, 0, sizeof private_); }
  NamedGroup group() const override { return NamedGroup::X25519; }
  const Bytes& public_value() const override { return public_; }
  std::optional<SecretBytes> finish(ByteView peer) override {
    if (peer.size() != 32) return std::nullopt;
    SecretBytes s(32);
    curve25519_mul(s.data(), private_, peer.data());
    // A peer point of small order gives an all-zero result whatever the private key is, so such a
    // secret would not depend on this side at all.
    if (all_zero(s.as_bytes())) return std::nullopt;
    return s;
  }

 private:
  uint8_t private_[32];
  Bytes public_;
};

// Everything other than Secp256r1 is taken as P-384, so callers must have narrowed the group
// first, as key_share() does.
const ecc_curve* curve_of(NamedGroup g) {
  return g == NamedGroup::Secp256r1 ? nettle_get_secp_256r1() : nettle_get_secp_384r1();
}
// Bytes per coordinate. It must pair up with curve_of(), because points are read and written at
// this width.
size_t field_bytes(NamedGroup g) { return g == NamedGroup::Secp256r1 ? 32 : 48; }

// A peer's uncompressed point, checked to be on the curve.
bool load_point(ecc_point* p, ByteView enc, size_t n) {
  // The format is 0x04, x, y, which makes 65 bytes for P-256 and 97 for P-384. The length is
  // tested first, so an empty input never reaches enc[0] and both subspans stay in range.
  if (enc.size() != 1 + 2 * n || enc[0] != 0x04) return false;
  Mpz x(enc.subspan(1, n)), y(enc.subspan(1 + n, n));
  // p must already be initialised with its curve. ecc_point_set reports failure when a coordinate
  // is out of range or the pair does not satisfy the curve equation.
  return ecc_point_set(p, x.v, y.v) == 1;
}

// The reverse of load_point. Both coordinates are padded to n bytes, so the length stays 1 + 2 * n
// even when one has leading zeros.
Bytes encode_point(const ecc_point* p, size_t n) {
  Mpz x, y;
  ecc_point_get(p, x.v, y.v);
  Bytes out{0x04};
  const Bytes xb = mpz_bytes(x.v, n), yb = mpz_bytes(y.v, n);
  out.insert(out.end(), xb.begin(), xb.end());
  out.insert(out.end(), yb.begin(), yb.end());
  return out;
}

// Key share for P-256 and P-384. The constructor draws the scalar and stores only the encoded
// public point, since finish() needs nothing but the scalar and the peer's bytes.
class EcdhShare final : public KeyShare {
 public:
  explicit EcdhShare(NamedGroup g) : group_(g) {
    ecc_scalar_init(&key_, curve_of(g));
    ecc_scalar_random(&key_, nullptr, nettle_random);
    ecc_point pub;
    ecc_point_init(&pub, curve_of(g));
    ecc_point_mul_g(&pub, &key_);
    public_ = encode_point(&pub, field_bytes(g));
    ecc_point_clear(&pub);
  }
  ~EcdhShare() override { ecc_scalar_clear(&key_); }
  // The scalar holds a pointer to allocated limbs, so a copied share would clear the same memory
  // twice.
  EcdhShare(const EcdhShare&) = delete;
  EcdhShare& operator=(const EcdhShare&) = delete;
  NamedGroup group() const override { return group_; }
  const Bytes& public_value() const override { return public_; }
  std::optional<SecretBytes> finish(ByteView peer) override { return ecdh(&key_, group_, peer); }

  // Multiplies the peer's point by the scalar and returns the x coordinate, or nothing if the
  // point is refused. There is no early return, so both temporary points are cleared on either
  // path.
  static std::optional<SecretBytes> ecdh(const ecc_scalar* key, NamedGroup g, ByteView peer) {
    const size_t n = field_bytes(g);
    ecc_point p, r;
    ecc_point_init(&p, curve_of(g));
    ecc_point_init(&r, curve_of(g));
    std::optional<SecretBytes> out;
    // The scalar is applied only to a point that load_point has found to be on the curve.
    if (load_point(&p, peer, n)) {
      ecc_point_mul(&r, key, &p);
      Mpz x, y;
      ecc_point_get(&r, x.v, y.v);
      out.emplace(n);
      // The TLS secret is x alone at full field width. Leading zeros must stay, or the two sides
      // would now and then derive different keys.
      nettle_mpz_get_str_256(n, out->data(), x.v);
    }
    ecc_point_clear(&p);
    ecc_point_clear(&r);
    return out;
  }

 private:
  NamedGroup group_;
  ecc_scalar key_;
  Bytes public_;
};

// DigestInfo prefixes of RSASSA-PKCS1-v1_5 (RFC 8017 section 9.2, note 1).
Bytes digest_info(HashAlg h, const Bytes& digest) {
  static const uint8_t p256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  static const uint8_t p384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
  static const uint8_t p512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
  const uint8_t* p = h == HashAlg::Sha256 ? p256 : h == HashAlg::Sha384 ? p384 : p512;
  // One length serves all three tables because each is 19 bytes long. The result is 19 + 32 = 51
  // bytes for SHA-256 and 19 + 64 = 83 for SHA-512.
  Bytes out(p, p + sizeof p256);
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

// Maps the Provider interface onto the wrappers above. It has no data members, so a single const
// instance can serve all callers.
class NettleProvider final : public Provider {
 public:
  std::string_view name() const override { return "nettle"; }

  std::unique_ptr<Hash> hash(HashAlg h) const override {
    switch (h) {
      case HashAlg::Sha256:
        return std::make_unique<Sha256>();
      case HashAlg::Sha384:
        return std::make_unique<Sha384>();
      case HashAlg::Sha512:
        return std::make_unique<Sha512>();
    }
    return nullptr;
  }

  Bytes hmac(HashAlg h, ByteView key, ByteView data) const override {
    // hash_length() calls base::fatal for an unknown algorithm, so the last branch below is
    // reached for SHA-512 alone.
    Bytes out(hash_length(h));
    if (h == HashAlg::Sha256) {
      hmac_sha256_ctx c;
      hmac_sha256_set_key(&c, key.size(), key.data());
      hmac_sha256_update(&c, data.size(), data.data());
      hmac_sha256_digest(&c, out.size(), out.data());
    } else if (h == HashAlg::Sha384) {
      hmac_sha384_ctx c;
      hmac_sha384_set_key(&c, key.size(), key.data());
      hmac_sha384_update(&c, data.size(), data.data());
      hmac_sha384_digest(&c, out.size(), out.data());
    } else {
      hmac_sha512_ctx c;
      hmac_sha512_set_key(&c, key.size(), key.data());
      hmac_sha512_update(&c, data.size(), data.data());
      hmac_sha512_digest(&c, out.size(), out.data());
    }
    return out;
  }

  std::unique_ptr<Aead> aead(AeadAlg a, ByteView key) const override {
    // This is the length check that the NettleAead constructor relies on.
    if (key.size() != aead_key_length(a)) return nullptr;
    switch (a) {
      case AeadAlg::Aes128Gcm:
        return std::make_unique<Aes128>(key);
      case AeadAlg::Aes256Gcm:
        return std::make_unique<Aes256>(key);
      case AeadAlg::ChaCha20Poly1305:
        return std::make_unique<ChaCha>(key);
    }
    return nullptr;
  }

  // Keep in step with key_share(), which has no branch for X25519MLKEM768.
  bool supports_group(NamedGroup g) const override { return g != NamedGroup::X25519MLKEM768; }

  std::unique_ptr<KeyShare> key_share(NamedGroup g) const override {
    if (g == NamedGroup::X25519) return std::make_unique<X25519Share>();
    if (g == NamedGroup::Secp256r1 || g == NamedGroup::Secp384r1) return std::make_unique<EcdhShare>(g);
    return nullptr;
  }

  // Does the responder's half in one go: a new share is made, combined with the client's value and
  // then dropped along with its private key. An unsupported group or a refused client value gives
  // nullopt.
  std::optional<ServerShare> respond_share(NamedGroup g, ByteView client_share) const override {
    auto mine = key_share(g);
    if (!mine) return std::nullopt;
    auto secret = mine->finish(client_share);
    if (!secret) return std::nullopt;
    return ServerShare{mine->public_value(), std::move(*secret)};
  }

  bool verify(const PublicKey& key, SignatureAlgorithm alg, ByteView message,
              ByteView signature) const override {
    // Ties the algorithm to the key type before dispatch. verify_ecdsa depends on it, since it
    // treats any type other than P-256 and P-384 as P-521.
    if (!supports_signature(key.type, alg)) return false;
    switch (alg.kind) {
      case SigKind::Ed25519:
        // The nettle call takes no lengths for the key and signature, so they are checked here.
        // Ed25519 hashes internally, which is why the message itself is passed and not a digest.
        if (key.data.size() != 32 || signature.size() != 64) return false;
        return ed25519_sha512_verify(key.data.data(), message.size(), message.data(), signature.data()) == 1;
      case SigKind::Ecdsa:
        return verify_ecdsa(key, alg.hash, message, signature);
      case SigKind::RsaPkcs1:
      case SigKind::RsaPss:
        return verify_rsa(key, alg, message, signature);
    }
    return false;
  }

  void random(std::span<uint8_t> out) const override { base::rand::fill(out); }

 private:
  bool verify_ecdsa(const PublicKey& key, HashAlg h, ByteView message, ByteView signature) const {
    const ecc_curve* curve = key.type == KeyType::EcP256   ? nettle_get_secp_256r1()
                             : key.type == KeyType::EcP384 ? nettle_get_secp_384r1()
                                                           : nettle_get_secp_521r1();
    // 521 bits need 66 bytes, as 65 hold only 520. A P-521 public key is therefore 1 + 2 * 66 =
    // 133 bytes.
    const size_t n = key.type == KeyType::EcP256 ? 32 : key.type == KeyType::EcP384 ? 48 : 66;
    // Ecdsa-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER }
    der::Reader outer(signature);
    auto seq = outer.expect(der::SEQUENCE);
    // Bytes left over after the sequence, or after s inside it, make the signature invalid.
    if (!seq || !outer.empty()) return false;
    der::Reader inner(*seq);
    auto r = inner.expect(der::INTEGER);
    auto s = inner.expect(der::INTEGER);
    if (!r || !s || !inner.empty()) return false;
    auto ru = der::unsigned_integer(*r), su = der::unsigned_integer(*s);
    if (!ru || !su) return false;
    ecc_point pub;
    ecc_point_init(&pub, curve);
    bool ok = false;
    // The signature integers are set up and cleared only inside this branch, while the point is
    // cleared on both paths.
    if (load_point(&pub, key.data, n)) {
      dsa_signature sig;
      dsa_signature_init(&sig);
      nettle_mpz_set_str_256_u(sig.r, ru->size(), ru->data());
      nettle_mpz_set_str_256_u(sig.s, su->size(), su->data());
      const Bytes d = digest(h, message);
      // The digest need not match the curve size, as nettle uses its leftmost bits: with SHA-512
      // on P-256, the first 32 of 64 bytes count. It also rejects r or s that is zero or not below
      // the group order.
      ok = ecdsa_verify(&pub, d.size(), d.data(), &sig) == 1;
      dsa_signature_clear(&sig);
    }
    ecc_point_clear(&pub);
    return ok;
  }

  // key.data is a DER sequence of the modulus and the public exponent, with nothing after either
  // level.
  bool verify_rsa(const PublicKey& key, SignatureAlgorithm alg, ByteView message, ByteView signature) const {
    der::Reader outer(key.data);
    auto seq = outer.expect(der::SEQUENCE);
    if (!seq || !outer.empty()) return false;
    der::Reader inner(*seq);
    auto n = inner.expect(der::INTEGER);
    auto e = inner.expect(der::INTEGER);
    if (!n || !e || !inner.empty()) return false;
    auto nu = der::unsigned_integer(*n), eu = der::unsigned_integer(*e);
    if (!nu || !eu) return false;
    rsa_public_key pub;
    rsa_public_key_init(&pub);
    nettle_mpz_set_str_256_u(pub.n, nu->size(), nu->data());
    nettle_mpz_set_str_256_u(pub.e, eu->size(), eu->data());
    bool ok = false;
    // rsa_public_key_prepare must run first because it computes pub.size from the modulus, and it
    // fails for one that is too small. A 2048-bit key then demands a signature of exactly 256
    // bytes, leading zeros included.
    if (rsa_public_key_prepare(&pub) && signature.size() == pub.size) {
      Mpz s(signature);
      const Bytes d = digest(alg.hash, message);
      if (alg.kind == SigKind::RsaPkcs1) {
        // PKCS#1 v1.5 signs the digest together with its algorithm prefix, so the joined bytes are
        // passed; the PSS calls below take the bare digest.
        const Bytes info = digest_info(alg.hash, d);
        ok = rsa_pkcs1_verify(&pub, info.size(), info.data(), s.v) == 1;
      } else if (alg.hash == HashAlg::Sha256) {
        // The second argument is the salt length, not the digest length. TLS fixes the PSS salt at
        // the size of the hash, so d.size() serves here and in the two calls below.
        ok = rsa_pss_sha256_verify_digest(&pub, d.size(), d.data(), s.v) == 1;
      } else if (alg.hash == HashAlg::Sha384) {
        ok = rsa_pss_sha384_verify_digest(&pub, d.size(), d.data(), s.v) == 1;
      } else {
        ok = rsa_pss_sha512_verify_digest(&pub, d.size(), d.data(), s.v) == 1;
      }
    }
    rsa_public_key_clear(&pub);
    return ok;
  }
};

}  // namespace

std::shared_ptr<const Provider> nettle_provider() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const auto p = std::make_shared<const NettleProvider>();
  return p;
}

}  // namespace tls
