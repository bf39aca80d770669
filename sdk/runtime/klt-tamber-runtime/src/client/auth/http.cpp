#include "klt_tamber_runtime/client/auth/http.h"

#include "klt_tamber_runtime_api/client/identity/http.h"

namespace klt_tamber_runtime::client::auth::http {

namespace {

constexpr std::string_view BAD_TOKEN =
    "Bearer token contains characters that can't be included in a HTTP header";

}  // namespace

base::Result<void, base::BoxError> BearerAuthSigner::sign_http_request(
    klt_tamber_runtime_api::http::Request& request, const api::identity::Identity& identity,
    const klt_tamber_types::document::Document*, const api::runtime_components::RuntimeComponents&,
    const klt_tamber_types::config_bag::ConfigBag&) const {
  const auto* token = identity.data<api::identity::http::Token>();
  if (token == nullptr)
    return base::err(base::BoxError(base::StringError("HTTP bearer auth requires a `Token` identity")));
  std::string value = "Bearer " + token->token();
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 32 && u != '\t') || u == 127)
      return base::err(base::BoxError(base::StringError(std::string(BAD_TOKEN))));
  }
  auto header = klt_tamber_runtime_api::http::HeaderValue::from_string(std::move(value));
  // Text is UTF-8 throughout, so only the bytes refused above can fail here.
  if (!header) return base::err(base::BoxError(base::StringError(std::string(BAD_TOKEN))));
  header->set_sensitive(true);
  request.headers().insert("authorization", std::move(*header));
  return {};
}

}  // namespace klt_tamber_runtime::client::auth::http
