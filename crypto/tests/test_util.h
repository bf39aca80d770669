// Small helpers shared by the core library's tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace lc_test {

using Bytes = std::vector<uint8_t>;

// Characters that are not hex digits are skipped, even between the two digits of a byte, because
// hi keeps the pending high digit: "1 2" gives 0x12. An unpaired last digit is dropped, so "123"
// gives the single byte 0x12.
inline Bytes from_hex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int hi = -1;
  for (char c : hex) {
    const int v = nibble(c);
    if (v < 0) continue;  // separators and spaces
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const uint8_t *data, size_t len) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < len; i++) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Deterministic pseudo-random data so failures reproduce.
class Rng {
 public:
  explicit Rng(uint64_t seed) : gen_(seed) {}
  Bytes bytes(size_t n) {
    Bytes b(n);
    // Each byte uses the low 8 bits of a fresh draw, so the order and sizes of earlier calls
    // determine later data.
    for (auto &x : b) x = uint8_t(gen_());
    return b;
  }
  // The result lies in 0 to n - 1; n of zero gives 0 without consuming a draw.
  size_t below(size_t n) { return n == 0 ? 0 : size_t(gen_() % n); }

 private:
  std::mt19937_64 gen_;
};

}  // namespace lc_test
