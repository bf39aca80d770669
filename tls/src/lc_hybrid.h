#pragma once
// The X25519MLKEM768 share arithmetic on the crypto library, with every random input explicit so
// known-answer tests can drive it. The shares put the ML-KEM part first: client encapsulation key ||
// X25519 public value, server ciphertext || X25519 public value, secret ML-KEM secret || X25519 secret.

#include <optional>

#include "tls/provider.h"

namespace tls::lc_detail {

struct HybridClientKey {
  Bytes mlkem_secret;
  Bytes x25519_private;
  Bytes public_value;
  ~HybridClientKey();
};

HybridClientKey hybrid_client_key(ByteView keygen_seed64, ByteView x25519_private);
std::optional<SecretBytes> hybrid_client_finish(const HybridClientKey& key, ByteView server_share);
std::optional<ServerShare> hybrid_server_respond(ByteView client_share, ByteView encaps_seed32,
                                                 ByteView x25519_private);

}  // namespace tls::lc_detail
