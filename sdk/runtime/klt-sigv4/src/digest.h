#pragma once
// SHA-256 and HMAC-SHA-256 from the crypto library; the only file that calls it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace klt_sigv4::digest {

using Digest = std::array<uint8_t, 32>;

Digest sha256(std::span<const uint8_t> data);
Digest hmac_sha256(std::span<const uint8_t> key, std::string_view data);

inline std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace klt_sigv4::digest
