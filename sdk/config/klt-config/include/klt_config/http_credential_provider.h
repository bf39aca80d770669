#pragma once
// One set of temporary credentials from an HTTP endpoint that answers a GET with the JSON
// credential document: the transport of the container provider.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_config::http_credential_provider {

class HttpCredentialProvider {
 public:
  class Builder;
  // `auth`, when given, is sent byte for byte as the authorization header.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials(
      std::optional<klt_tamber_runtime_api::http::HeaderValue> auth) const;
  void debug_fmt(base::Formatter& f) const;

  struct State;

 private:
  explicit HttpCredentialProvider(std::shared_ptr<const State> st) : st_(std::move(st)) {}
  std::shared_ptr<const State> st_;
};

class HttpCredentialProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& c) && {
    config_ = c;
    return std::move(*this);
  }
  // `endpoint` is scheme and authority with the path "/", `path` the path and query to request.
  HttpCredentialProvider build(std::string_view provider_name, std::string endpoint, std::string path) &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
};
using Builder = HttpCredentialProvider::Builder;

[[nodiscard]] base::Result<klt_credential_types::Credentials,
                           klt_credential_types::provider::error::CredentialsError>
parse_response(std::string_view provider_name, const klt_tamber_runtime_api::http::Response& response);

}  // namespace klt_config::http_credential_provider
