// ML-KEM: key generation, encapsulation and decapsulation.
#include "flat.h"
// flat.h first: see there.
#include "klt_lc_typed/kem.h"

namespace klt_lc_typed::kem {

using base::err;

// Generates KEM key pairs, wraps a fresh shared secret for the holder of a public key, and
// recovers that secret with the private key. Each library operation runs on a context of its own,
// freed when the method returns. Output buffers get their size from the algorithm and are then cut
// to the length the library reports. Failures of every kind come back as the one Unspecified
// value.
std::span<const uint8_t> Ciphertext::as_bytes() const {
  // A ciphertext either owns its bytes or is a view of the caller's. In the second case the
  // caller's buffer has to outlive it.
  if (const auto* owned = std::get_if<SecretBytes>(&v_)) return owned->as_bytes();
  return std::get<std::span<const uint8_t>>(v_);
}

base::Result<DecapsulationKey, Unspecified> DecapsulationKey::generate(const Algorithm& algorithm) {
  ManagedPointer<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr));
  // The order matters: the NID chooses the parameter set on a context that has already been set up
  // for key generation.
  if (!ctx || !ok(EVP_PKEY_keygen_init(ctx.get())) ||
      !ok(EVP_PKEY_CTX_kem_set_params(ctx.get(), algorithm.nid()))) {
    return err(Unspecified{});
  }
  EVP_PKEY* key = nullptr;
  if (!ok(EVP_PKEY_keygen(ctx.get(), &key)) || key == nullptr) return err(Unspecified{});
  return DecapsulationKey(algorithm, PKeyPtr(key));
}

EncapsulationKey DecapsulationKey::encapsulation_key() const {
  // Passes on a further reference and leaves key_ in place, so this key can still decapsulate
  // afterwards.
  return EncapsulationKey(*algorithm_, new_reference(key_));
}

base::Result<SecretBytes, Unspecified> DecapsulationKey::decapsulate(Ciphertext ciphertext) const {
  // `ciphertext` is a by-value parameter: an owned one is wiped and released when this returns.
  SecretBytes secret(algorithm_->shared_secret_size);
  // Goes in as the room available and comes back as the number of bytes written.
  size_t secret_len = secret.size();
  ManagedPointer<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  auto ct = ciphertext.as_bytes();
  if (!ctx || !ok(EVP_PKEY_decapsulate(ctx.get(), secret.data(), &secret_len, ct.data(), ct.size()))) {
    return err(Unspecified{});
  }
  secret.truncate(secret_len);
  return secret;
}

base::Result<EncapsulationKey, Unspecified> EncapsulationKey::from_bytes(const Algorithm& algorithm,
                                                                         std::span<const uint8_t> bytes) {
  // Raw key bytes don't name their parameter set, so it has to come from the algorithm the caller
  // gives.
  PKeyPtr key(EVP_PKEY_kem_new_raw_public_key(algorithm.nid(), bytes.data(), bytes.size()));
  if (!key) return err(Unspecified{});
  return EncapsulationKey(algorithm, std::move(key));
}

base::Result<std::vector<uint8_t>, Unspecified> EncapsulationKey::key_bytes() const {
  std::vector<uint8_t> out(algorithm_->encapsulate_key_size, 0);
  size_t len = out.size();
  if (!ok(EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len))) return err(Unspecified{});
  out.resize(len);
  return out;
}

base::Result<std::pair<Ciphertext, SecretBytes>, Unspecified> EncapsulationKey::encapsulate() const {
  // The ciphertext is no secret, but the owned form of Ciphertext holds SecretBytes, so it is
  // built as that type and moved in without a copy.
  SecretBytes ct(algorithm_->ciphertext_size);
  SecretBytes secret(algorithm_->shared_secret_size);
  size_t ct_len = ct.size();
  size_t secret_len = secret.size();
  ManagedPointer<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!ctx || !ok(EVP_PKEY_encapsulate(ctx.get(), ct.data(), &ct_len, secret.data(), &secret_len))) {
    return err(Unspecified{});
  }
  ct.truncate(ct_len);
  secret.truncate(secret_len);
  return std::pair<Ciphertext, SecretBytes>(Ciphertext(std::move(ct)), std::move(secret));
}

}  // namespace klt_lc_typed::kem
