// One table of primitives, each with our implementation and every peer library's, so that the
// comparison runs in one process, alternating libraries, on the same inputs. Each library's half
// lives in its own file: their headers' macros and names clash with ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace speed {

// Processes `len` input bytes into `out` (digest, tag and ciphertext, or random bytes).
using Run = std::function<void(const uint8_t *in, size_t len, uint8_t *out)>;

struct Impl {
  std::string lib;
  Run run;
};

// Primitive name -> implementations; "ours" first.
using Table = std::map<std::string, std::vector<Impl>>;

// Fixed inputs shared by every library, so the outputs can be compared too.
inline constexpr uint8_t KEY[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
inline constexpr uint8_t NONCE[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
inline constexpr uint8_t AD[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr size_t TAG = 16;
// The peer's public value of the X25519 row (the u-coordinate of a point of the curve's main
// subgroup), with KEY as the private key.
inline constexpr uint8_t X25519_PEER[32] = {0xe6, 0xdb, 0x68, 0x67, 0x58, 0x30, 0x30, 0xdb, 0x35, 0x94, 0xc1,
                                            0xa4, 0x24, 0xb1, 0x5f, 0x7c, 0x72, 0x66, 0x24, 0xec, 0x26, 0xb3,
                                            0x35, 0x3b, 0x10, 0xa9, 0x03, 0xa6, 0xd0, 0xab, 0x1c, 0x4c};
inline constexpr size_t HMAC_KEY = 32;

// An open measures the authentication and decryption of a message sealed beforehand by the same
// library; this keeps one sealed copy per length.
class SealedCache {
 public:
  explicit SealedCache(std::function<void(const uint8_t *, size_t, uint8_t *)> seal)
      : seal_(std::move(seal)) {}
  const std::vector<uint8_t> &get(const uint8_t *pt, size_t len) {
    auto &v = cache_[len];
    if (v.empty()) {
      v.resize(len + TAG);
      seal_(pt, len, v.data());
    }
    return v;
  }

 private:
  std::function<void(const uint8_t *, size_t, uint8_t *)> seal_;
  std::map<size_t, std::vector<uint8_t>> cache_;
};

void add_ours(Table &t);
void add_botan(Table &t);
void add_sodium(Table &t);
void add_nettle(Table &t);
void add_cryptopp(Table &t);
void add_gcrypt(Table &t);

}  // namespace speed
