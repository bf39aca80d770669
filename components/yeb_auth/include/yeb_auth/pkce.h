#pragma once
// The proof-key values of the browser sign-ins (the S256 method), the sign-in's state value and
// the query of the sign-in service's authorisation request.

#include <string>
#include <string_view>

namespace yeb_auth::pkce {

// 32 random bytes from the system's entropy source, base64url without padding (43 characters).
std::string generate_code_verifier();
// base64url of the SHA-256 digest of `verifier`, without padding.
std::string generate_code_challenge(std::string_view verifier);
// `length` characters drawn uniformly from the ASCII letters and digits.
std::string random_state(std::size_t length = 10);

struct PkceQueryParams {
  std::string client_id;
  std::string redirect_uri;
  std::string scopes;
  std::string state;
  std::string code_challenge;
  std::string code_challenge_method;

  // "response_type=code&client_id=…&…", every value encoded keeping only letters and digits; the
  // scope list's key is "scopes".
  std::string as_query_params() const;
};

}  // namespace yeb_auth::pkce
