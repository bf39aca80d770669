/*
 * Holds the parts of the provider interface that do not depend on a crypto library. digest() and
 * the HKDF functions are built on the backend's hash() and hmac(), and the Aead helpers turn the
 * in-place primitives into calls that fill a Bytes buffer.
 */
#include "tls/provider.h"

#include "base/fatal.h"

namespace tls {

size_t hash_length(HashAlg h) {
  switch (h) {
    case HashAlg::Sha256:
      return 32;
    case HashAlg::Sha384:
      return 48;
    case HashAlg::Sha512:
      return 64;
  }
  base::fatal("unknown hash");
}

size_t aead_key_length(AeadAlg a) {
  switch (a) {
    case AeadAlg::Aes128Gcm:
      return 16;
    case AeadAlg::Aes256Gcm:
    case AeadAlg::ChaCha20Poly1305:
      return 32;
  }
  base::fatal("unknown aead");
}

bool Provider::supports_signature(KeyType key, SignatureAlgorithm alg) const {
  switch (alg.kind) {
    case SigKind::RsaPkcs1:
    case SigKind::RsaPss:
      return key == KeyType::Rsa;
    case SigKind::Ed25519:
      return key == KeyType::Ed25519;
    case SigKind::Ecdsa:
      return key == KeyType::EcP256 || key == KeyType::EcP384 || key == KeyType::EcP521;
  }
  return false;
}

// Sizes out itself, so earlier contents are lost. On false, out still has its full length and must
// not be used.
bool Aead::seal(ByteView nonce, ByteView ad, ByteView plaintext, Bytes& out) const {
  out.resize(plaintext.size() + TAG_LENGTH);
  return seal_into(nonce, ad, plaintext, {}, out);
}

bool Aead::open(ByteView nonce, ByteView ad, ByteView ciphertext, Bytes& out) const {
  // open_in_place overwrites its input, so it works on a copy and the caller's ciphertext stays as
  // it was. On failure out is left empty.
  out.assign(ciphertext.begin(), ciphertext.end());
  if (ciphertext.size() < TAG_LENGTH || !open_in_place(nonce, ad, out)) {
    out.clear();
    return false;
  }
  out.resize(ciphertext.size() - TAG_LENGTH);
  return true;
}

// Protocol and direction are ignored here, so the record cipher is simply the one aead() returns,
// or null if that refuses the key.
std::unique_ptr<Aead> Provider::record_aead(AeadAlg a, RecordProtocol, RecordDirection, ByteView key) const {
  return aead(a, key);
}

Bytes Provider::digest(HashAlg h, ByteView data) const {
  auto ctx = hash(h);
  ctx->update(data);
  return ctx->peek();
}

Bytes Provider::hkdf_extract(HashAlg h, ByteView salt, ByteView ikm) const {
  Bytes zero_salt;
  // HKDF defines a missing salt as one hash length of zeros.
  if (salt.empty()) zero_salt.assign(hash_length(h), 0);
  return hmac(h, salt.empty() ? ByteView(zero_salt) : salt, ikm);
}

Bytes Provider::hkdf_expand(HashAlg h, ByteView prk, ByteView info, size_t length) const {
  const size_t n = hash_length(h);
  // The block counter is a single byte starting at 1, which allows 255 blocks, or 8160 bytes with
  // SHA-256.
  if (length > 255 * n) base::fatal("hkdf_expand: output too long");
  Bytes out, t, block;
  uint8_t counter = 1;
  while (out.size() < length) {
    // Each block is the HMAC of the previous block, info and the counter; t is empty the first
    // time round. For 42 bytes with SHA-256 two blocks give 64 bytes, and the last 22 are cut off.
    block = t;
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(counter++);
    t = hmac(h, prk, block);
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

}  // namespace tls
