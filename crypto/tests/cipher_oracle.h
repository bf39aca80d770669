#pragma once
// Independent implementations used as oracles. Defined in cipher_oracle.cpp, which includes only
// the oracle libraries' headers, never ours, so their macro names cannot clash.

#include <cstdint>
#include <vector>

namespace cipher_oracle {

using Bytes = std::vector<uint8_t>;

// One AES block encryption (key of 16, 24 or 32 bytes).
Bytes aes_encrypt_block(const Bytes &key, const Bytes &block);

// AES-GCM with any IV length; returns ciphertext followed by a 16-byte tag.
Bytes aes_gcm_seal(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &pt);

// ChaCha20 (RFC 8439, 12-byte nonce) from the given block counter.
Bytes chacha20(const Bytes &key, const Bytes &nonce, uint32_t counter, const Bytes &in);

// Poly1305 tag of msg under a 32-byte one-time key.
Bytes poly1305(const Bytes &key, const Bytes &msg);

// ChaCha20-Poly1305 (RFC 8439); returns ciphertext followed by the 16-byte tag.
Bytes chapoly_seal(const Bytes &key, const Bytes &nonce, const Bytes &aad, const Bytes &pt);

// AES-XTS (IEEE 1619) with a double-length key and a 16-byte tweak.
Bytes aes_xts_encrypt(const Bytes &key, const Bytes &tweak, const Bytes &pt);

}  // namespace cipher_oracle
