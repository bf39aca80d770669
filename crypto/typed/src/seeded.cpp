// ML-KEM-768 and X25519 with caller-supplied randomness.
#include "klt_lc_typed/seeded.h"

#include <klt_lc/curve25519.h>
#include <klt_lc/mem.h>
#include <klt_lc/mlkem.h>

namespace klt_lc_typed::seeded {

using base::err;

// Runs ML-KEM-768 and X25519 on keys and seeds given by the caller, drawing no randomness here, so
// equal inputs give equal results. The library functions take bare pointers for their inputs, so
// each function checks the span lengths before it calls them. These assertions tie the lengths
// used in those checks to the library's own, so a mismatch stops the build instead of causing a
// read or write past a buffer.
static_assert(ML_KEM_768_ENCAPSULATION_KEY_LEN == MLKEM768_PUBLIC_KEY_BYTES);
static_assert(ML_KEM_768_DECAPSULATION_KEY_LEN == MLKEM768_SECRET_KEY_BYTES);
static_assert(ML_KEM_768_CIPHERTEXT_LEN == MLKEM768_CIPHERTEXT_BYTES);
static_assert(ML_KEM_SHARED_SECRET_LEN == MLKEM_SHARED_SECRET_BYTES);
static_assert(ML_KEM_768_KEYGEN_SEED_LEN == MLKEM_KEYGEN_SEED_BYTES);
static_assert(ML_KEM_768_ENCAPS_SEED_LEN == MLKEM_ENCAPS_SEED_BYTES);

base::Result<MlKem768KeyPair, Unspecified> ml_kem_768_generate(std::span<const uint8_t> seed) {
  // The seed is passed on without its length, so this check is what keeps the library from reading
  // past a short one.
  if (seed.size() != ML_KEM_768_KEYGEN_SEED_LEN) return err(Unspecified{});
  MlKem768KeyPair k{.encapsulation_key = std::vector<uint8_t>(ML_KEM_768_ENCAPSULATION_KEY_LEN),
                    .decapsulation_key = SecretBytes(ML_KEM_768_DECAPSULATION_KEY_LEN)};
  // Both lengths go in as the room available and come back as the bytes written. They are compared
  // again after the call, so a key pair is returned only at full size.
  size_t pub_len = k.encapsulation_key.size(), sec_len = k.decapsulation_key.size();
  if (ml_kem_768_keygen_deterministic(k.encapsulation_key.data(), &pub_len, k.decapsulation_key.data(),
                                      &sec_len, seed.data()) != 1 ||
      pub_len != ML_KEM_768_ENCAPSULATION_KEY_LEN || sec_len != ML_KEM_768_DECAPSULATION_KEY_LEN) {
    return err(Unspecified{});
  }
  return k;
}

base::Result<std::pair<std::vector<uint8_t>, SecretBytes>, Unspecified> ml_kem_768_encapsulate(
    std::span<const uint8_t> encapsulation_key, std::span<const uint8_t> seed) {
  if (encapsulation_key.size() != ML_KEM_768_ENCAPSULATION_KEY_LEN ||
      seed.size() != ML_KEM_768_ENCAPS_SEED_LEN) {
    return err(Unspecified{});
  }
  std::vector<uint8_t> ct(ML_KEM_768_CIPHERTEXT_LEN);
  SecretBytes secret(ML_KEM_SHARED_SECRET_LEN);
  size_t ct_len = ct.size(), ss_len = secret.size();
  // The sizes are fixed for this parameter set, so a different reported length counts as a failure
  // and nothing is cut to fit.
  if (ml_kem_768_encaps_deterministic(ct.data(), &ct_len, secret.data(), &ss_len, encapsulation_key.data(),
                                      seed.data()) != 1 ||
      ct_len != ct.size() || ss_len != secret.size()) {
    return err(Unspecified{});
  }
  return std::pair<std::vector<uint8_t>, SecretBytes>(std::move(ct), std::move(secret));
}

base::Result<SecretBytes, Unspecified> ml_kem_768_decapsulate(std::span<const uint8_t> decapsulation_key,
                                                              std::span<const uint8_t> ciphertext) {
  if (decapsulation_key.size() != ML_KEM_768_DECAPSULATION_KEY_LEN ||
      ciphertext.size() != ML_KEM_768_CIPHERTEXT_LEN) {
    return err(Unspecified{});
  }
  SecretBytes secret(ML_KEM_SHARED_SECRET_LEN);
  size_t ss_len = secret.size();
  // Success doesn't prove that the ciphertext was made for this key. ML-KEM answers an altered
  // ciphertext of the right length with an unrelated secret, so the mismatch shows only when the
  // two sides use their secrets.
  if (ml_kem_768_decaps(secret.data(), &ss_len, ciphertext.data(), decapsulation_key.data()) != 1 ||
      ss_len != secret.size()) {
    return err(Unspecified{});
  }
  return secret;
}

base::Result<std::array<uint8_t, X25519_LEN>, Unspecified> x25519_public_from_private(
    std::span<const uint8_t> private_key) {
  if (private_key.size() != X25519_LEN) return err(Unspecified{});
  std::array<uint8_t, X25519_LEN> pub{};
  // There is no result to check: X25519 clamps the private key, so bytes of the right length are
  // always usable.
  X25519_public_from_private(pub.data(), private_key.data());
  return pub;
}

base::Result<SecretBytes, Unspecified> x25519(std::span<const uint8_t> private_key,
                                              std::span<const uint8_t> peer_public) {
  if (private_key.size() != X25519_LEN || peer_public.size() != X25519_LEN) return err(Unspecified{});
  SecretBytes secret(X25519_LEN);
  // This fails when the peer's point has small order, which would make the shared secret all zeros
  // whatever the private key is.
  if (X25519(secret.data(), private_key.data(), peer_public.data()) != 1) return err(Unspecified{});
  return secret;
}

}  // namespace klt_lc_typed::seeded
