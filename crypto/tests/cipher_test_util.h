#pragma once
// Small helpers shared by the cipher tests.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace cipher_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(std::string_view s) {
  Bytes out;
  auto nib = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    return uint8_t(c - 'A' + 10);
  };
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(uint8_t(nib(s[i]) << 4 | nib(s[i + 1])));
  return out;
}

inline std::string to_hex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
inline std::string to_hex(const Bytes &b) { return to_hex(b.data(), b.size()); }

inline Bytes random_bytes(std::mt19937_64 &rng, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = uint8_t(rng());
  return b;
}

inline bool all_zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

}  // namespace cipher_test

#include <fstream>
#include <nlohmann/json.hpp>

namespace cipher_test {

// A Wycheproof file from the shared test data, or null JSON when the folder is absent (callers
// skip with a message).
inline nlohmann::json wycheproof(const std::string &name) {
  std::ifstream f(std::string(TORVO_SHARED_TESTDATA) + "/wycheproof/" + name);
  if (!f) return nullptr;
  return nlohmann::json::parse(f);
}

}  // namespace cipher_test
