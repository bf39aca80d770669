#include "yeb_auth/external_idp.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "base/log.h"
#include "base/percent.h"
#include "strict_json.h"
#include "wire.h"
#include "yeb_auth/oauth_callback.h"
#include "yeb_auth/pkce.h"
#include "yeb_auth/services.h"

namespace yeb_auth::external_idp {

namespace {

using error::Error;

Error custom(std::string text) { return Error(Error::OAuthCustomError{std::move(text)}); }

DateTime now_utc() { return DateTime::from_system_time(base::SystemTime::now()); }

// The code, the verifier and later the refresh token go there: only over https, or to this machine.
std::optional<Error> unsafe_endpoint(std::string_view prefix, std::string_view url) {
  if (services::is_safe_endpoint(url)) return std::nullopt;
  return custom(std::string(prefix) + "the address " + std::string(url) +
                " is neither https:// nor a loopback http:// address");
}

}  // namespace

error::Result<OidcDiscovery> OidcDiscovery::from_json(std::string_view text) {
  auto parsed = strict_json::parse_object(text);
  if (!parsed) return base::err(Error(Error::Json{std::move(parsed.error()), 0, 0}));
  const auto& j = *parsed;
  auto text_of = [&](const char* key, bool required) -> base::Result<std::string, std::string> {
    auto it = j.find(key);
    if (it == j.end()) {
      if (required) return base::err(std::string("missing field `") + key + "`");
      return std::string();
    }
    if (!it->is_string()) return base::err(std::string("invalid type for `") + key + "`: expected a string");
    return it->get<std::string>();
  };
  OidcDiscovery d;
  for (auto [key, field, required] :
       {std::tuple{"authorization_endpoint", &d.authorization_endpoint, true},
        std::tuple{"token_endpoint", &d.token_endpoint, true}, std::tuple{"issuer", &d.issuer, false}}) {
    auto v = text_of(key, required);
    if (!v) return base::err(Error(Error::Json{std::move(v.error()), 0, 0}));
    *field = std::move(*v);
  }
  return d;
}

void OidcDiscovery::debug_fmt(base::Formatter& f) const {
  f.debug_struct("OidcDiscovery")
      .field("authorization_endpoint", authorization_endpoint)
      .field("token_endpoint", token_endpoint)
      .field("issuer", issuer)
      .finish();
}

std::string discovery_url(std::string_view issuer_url) {
  while (issuer_url.ends_with('/')) issuer_url.remove_suffix(1);
  return std::string(issuer_url) + "/.well-known/openid-configuration";
}

base::Task<error::Result<OidcDiscovery>> fetch_oidc_discovery(std::string issuer_url) {
  const auto url = discovery_url(issuer_url);
  BASE_INFO(TARGET, "Fetching OIDC discovery document", base::log::f("discovery_url", url));
  // The token endpoint comes from this document: a plain-http one could be anyone's.
  if (auto unsafe = unsafe_endpoint("Failed to fetch OIDC discovery: ", url)) co_return base::err(*unsafe);
  const auto http = services::installed().http;
  if (!http) co_return base::err(custom("Failed to fetch OIDC discovery: no HTTP client is installed"));
  auto get = http->get(url);
  auto reply = co_await std::move(get);
  if (!reply) co_return base::err(custom("Failed to fetch OIDC discovery: " + reply.error().text));
  if (!wire::is_2xx(reply->status))
    co_return base::err(custom("OIDC discovery failed: " + wire::status_text(reply->status)));
  auto discovery = OidcDiscovery::from_json(reply->body);
  if (!discovery) {
    co_return base::err(custom("Failed to parse OIDC discovery: error decoding response body: " +
                               discovery.error().display()));
  }
  BASE_DEBUG(TARGET, "Fetched OIDC discovery document", base::log::dbg("discovery", *discovery));
  co_return std::move(*discovery);
}

std::string build_authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view code_challenge,
                                    std::string_view state, std::string_view scopes,
                                    const std::optional<std::string>& login_hint,
                                    const std::optional<std::string>& audience) {
  std::string url(authorization_endpoint);
  auto add = [&url](std::string_view sep_and_key, std::string_view value) {
    url += sep_and_key;
    base::percent::encode_into(url, value, base::percent::UNRESERVED);
  };
  add("?response_type=code&client_id=", client_id);
  add("&redirect_uri=", redirect_uri);
  add("&code_challenge=", code_challenge);
  url += "&code_challenge_method=S256";
  add("&state=", state);
  add("&scope=", scopes);
  if (login_hint) add("&login_hint=", *login_hint);
  if (audience) add("&audience=", *audience);
  return url;
}

base::Task<error::Result<ExternalIdpToken>> exchange_code_for_token(
    std::string token_endpoint, std::string code, std::string redirect_uri, std::string client_id,
    std::string code_verifier, std::string issuer) {
  BASE_INFO(TARGET, "Exchanging authorization code for tokens");
  if (auto unsafe = unsafe_endpoint("Token exchange failed: ", token_endpoint)) co_return base::err(*unsafe);
  const auto http = services::installed().http;
  if (!http) co_return base::err(custom("Token exchange failed: no HTTP client is installed"));
  auto body = wire::form_body({{"grant_type", "authorization_code"},
                               {"code", code},
                               {"client_id", client_id},
                               {"redirect_uri", redirect_uri},
                               {"code_verifier", code_verifier}});
  auto post =
      http->post(token_endpoint, {{"Content-Type", "application/x-www-form-urlencoded"}}, std::move(body));
  auto reply = co_await std::move(post);
  if (!reply) co_return base::err(custom("Token exchange failed: " + reply.error().text));
  if (!wire::is_2xx(reply->status)) {
    co_return base::err(
        custom("Token exchange failed: " + wire::status_text(reply->status) + " - " + reply->body));
  }
  BASE_DEBUG(TARGET, "Token endpoint response");
  auto answer = read_token_response(reply->body);
  // The body of a successful reply holds the tokens: the error names what was wrong, never the body.
  if (!answer) co_return base::err(custom("Failed to parse token response: " + answer.error().display()));
  co_return ExternalIdpToken{
      .access_token = std::move(answer->access_token),
      .expires_at = wire::after(now_utc(), answer->expires_in.value_or(DEFAULT_LIFETIME_SECS)),
      .refresh_token = std::move(answer->refresh_token),
      .issuer_url = std::move(issuer),
      .token_endpoint = std::move(token_endpoint),
      .client_id = std::move(client_id),
  };
}

base::Task<error::Result<void>> start_external_idp_auth(ExternalIdpMetadata metadata, SecretStore store,
                                                        std::optional<uint16_t> exclude_port,
                                                        base::Duration timeout) {
  BASE_INFO(TARGET, "Starting External IdP authentication", base::log::f("issuer_url", metadata.issuer_url));
  auto fetched = fetch_oidc_discovery(metadata.issuer_url);
  auto discovery = co_await std::move(fetched);
  if (!discovery) co_return base::err(std::move(discovery.error()));
  const auto verifier = pkce::generate_code_verifier();
  const auto challenge = pkce::generate_code_challenge(verifier);
  const auto state = pkce::random_state();
  // The redirect names "localhost", which a browser may try as [::1] first.
  auto bind = oauth_callback::bind_callback_port_excluding(exclude_port, true);
  auto listener = co_await std::move(bind);
  if (!listener) co_return base::err(std::move(listener.error()));
  const auto port = listener->port();
  const auto redirect_uri = "http://localhost:" + std::to_string(port) + "/oauth/callback";
  BASE_INFO(TARGET, "Started callback server for External IdP", base::log::f("port", port),
            base::log::f("redirect_uri", redirect_uri));
  const auto url =
      build_authorization_url(discovery->authorization_endpoint, metadata.client_id, redirect_uri, challenge,
                              state, metadata.scopes, metadata.login_hint, metadata.audience);
  BASE_INFO(TARGET, "Authorization URL: " + url);
  if (auto opened = services::open_url(url); !opened) {
    co_return base::err(custom("Failed to open browser: " + opened.error()));
  }
  auto wait = oauth_callback::wait_for_callback(std::move(*listener), state, timeout, CALLBACK_CONNECTIONS);
  auto code = co_await std::move(wait);
  if (!code) co_return base::err(std::move(code.error()));
  auto exchange = exchange_code_for_token(discovery->token_endpoint, std::move(*code), redirect_uri,
                                          metadata.client_id, verifier, discovery->issuer);
  auto token = co_await std::move(exchange);
  if (!token) co_return base::err(std::move(token.error()));
  auto save = token->save(store);
  if (auto saved = co_await std::move(save); !saved) co_return base::err(std::move(saved.error()));
  BASE_INFO(TARGET, "External IdP authentication completed successfully");
  co_return error::Result<void>{};
}

}  // namespace yeb_auth::external_idp
