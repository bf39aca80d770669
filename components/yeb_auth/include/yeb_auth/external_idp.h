#pragma once
// Signing in with an organisation's own OpenID Connect provider: its discovery document, the
// authorisation-code flow with a proof key through the browser and a loopback callback listener,
// and the code exchange, whose tokens are stored as the external provider's token.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/time.h"
#include "yeb_auth/error.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::external_idp {

// How long the browser has to come back.
inline constexpr base::Duration CALLBACK_TIMEOUT = base::Duration::from_secs(600);
inline constexpr std::size_t CALLBACK_CONNECTIONS = 3;

// One sign-in's parameters, as the sign-in portal handed them over.
struct ExternalIdpMetadata {
  std::string issuer_url;
  std::string client_id;
  // Separated by single spaces, sent whole as one value.
  std::string scopes;
  std::optional<std::string> login_hint;
  std::optional<std::string> audience;
};

// What the sign-in uses of the provider's discovery document.
struct OidcDiscovery {
  std::string authorization_endpoint;
  std::string token_endpoint;
  // Empty when the document has none.
  std::string issuer;

  // A JSON object; other keys are skipped, a repeated key or trailing text is an error.
  [[nodiscard]] static error::Result<OidcDiscovery> from_json(std::string_view text);
  void debug_fmt(base::Formatter& f) const;
};

// The discovery document's address: every trailing '/' of the issuer removed, then the well-known
// path.
std::string discovery_url(std::string_view issuer_url);

[[nodiscard]] base::Task<error::Result<OidcDiscovery>> fetch_oidc_discovery(std::string issuer_url);

// The endpoint as given, "?", then response_type, client_id, redirect_uri, code_challenge,
// code_challenge_method, state, scope, and login_hint and audience when present; every value
// encoded keeping the unreserved characters only.
std::string build_authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view code_challenge,
                                    std::string_view state, std::string_view scopes,
                                    const std::optional<std::string>& login_hint,
                                    const std::optional<std::string>& audience);

// The authorisation-code grant at `token_endpoint`; the token records `issuer`.
[[nodiscard]] base::Task<error::Result<ExternalIdpToken>> exchange_code_for_token(
    std::string token_endpoint, std::string code, std::string redirect_uri, std::string client_id,
    std::string code_verifier, std::string issuer);

// The whole sign-in; the callback listener never takes `exclude_port` (the portal's own).
[[nodiscard]] base::Task<error::Result<void>> start_external_idp_auth(
    ExternalIdpMetadata metadata, SecretStore store, std::optional<uint16_t> exclude_port,
    base::Duration timeout = CALLBACK_TIMEOUT);

}  // namespace yeb_auth::external_idp
