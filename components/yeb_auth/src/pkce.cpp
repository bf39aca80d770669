/*
 * Makes the random and derived values of a PKCE sign-in and the query that carries them. The
 * verifier is kept by the caller, while its SHA-256 challenge and the state go out with the
 * request.
 */
#include "yeb_auth/pkce.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/base64.h"
#include "base/percent.h"
#include "base/rand.h"
#include "klt_lc_typed/digest.h"

namespace yeb_auth::pkce {

namespace {

// Turns standard base64 into the URL alphabet and drops the '=' padding.
std::string base64url(std::string_view bytes) {
  std::string s = base::base64::encode(bytes);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '=') continue;
    out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
  }
  return out;
}

constexpr base::percent::KeepSet QUERY_VALUE = base::percent::KeepSet::alnum_and("");

}  // namespace

std::string generate_code_verifier() {
  // 32 bytes encode to 43 characters without padding, the shortest verifier PKCE permits.
  std::array<uint8_t, 32> b{};
  base::rand::fill(b);
  return base64url(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string generate_code_challenge(std::string_view verifier) {
  // Hashes the verifier's characters, not the random bytes they encode, because the server sees
  // only the text.
  const auto digest = klt_lc_typed::digest(
      klt_lc_typed::SHA256, std::span(reinterpret_cast<const uint8_t*>(verifier.data()), verifier.size()));
  const auto bytes = digest.as_bytes();
  return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string random_state(std::size_t length) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < length) {
    uint8_t b = 0;
    // Byte 247 gives index 61, the last character; 248 to 255 are drawn again.
    base::rand::fill({&b, 1});
    // 248 = 4 * 62: values above it would favour the first letters.
    if (b < 248) out.push_back(ALPHABET[b % ALPHABET.size()]);
  }
  return out;
}

std::string PkceQueryParams::as_query_params() const {
  std::string q = "response_type=code";
  const std::pair<std::string_view, const std::string*> pairs[] = {
      {"client_id", &client_id},
      {"redirect_uri", &redirect_uri},
      {"scopes", &scopes},
      {"state", &state},
      {"code_challenge", &code_challenge},
      {"code_challenge_method", &code_challenge_method},
  };
  for (const auto& [key, value] : pairs) {
    q += '&';
    q += key;
    q += '=';
    // Only values are encoded; an empty field still appears as "key=".
    base::percent::encode_into(q, *value, QUERY_VALUE);
  }
  return q;
}

}  // namespace yeb_auth::pkce
