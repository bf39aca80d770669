#pragma once
// Credentials from the container credential endpoint that a container agent announces through
// the environment. Where the endpoint is, and whether it may be used, is decided once, on the
// first request; the authorization token is read afresh every time.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "klt_config/http_credential_provider.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_async/once_cell.h"
#include "klt_tamber_runtime_api/client/dns.h"

namespace klt_config::ostrel {

// The container endpoint (base of relative URIs) and the agent's addresses, the only ones besides
// loopback a plain-HTTP full URI may name.
inline constexpr std::string_view CONTAINER_ENDPOINT_BASE = "http://169.254.170.2";
inline constexpr std::string_view CONTAINER_ENDPOINT_IPV4 = "169.254.170.2";
inline constexpr std::string_view AGENT_IPV4 = "169.254.170.23";
inline constexpr std::string_view AGENT_IPV6 = "fd00:169:254:170::23";

class InvalidFullUriError : public base::Error {
 public:
  enum class Kind { InvalidUri, MissingHost, DisallowedIP, DnsLookupFailed };
  InvalidFullUriError(Kind k, base::BoxError source = {}) : kind_(k), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  base::BoxError source_;
};

class OstrelConfigurationError : public base::Error {
 public:
  enum class Kind { InvalidRelativeUri, InvalidFullUri, InvalidAuthToken, NotConfigured };
  static OstrelConfigurationError invalid_relative_uri(base::BoxError err, std::string uri) {
    return {Kind::InvalidRelativeUri, std::move(err), std::move(uri)};
  }
  static OstrelConfigurationError invalid_full_uri(InvalidFullUriError err, std::string uri) {
    return {Kind::InvalidFullUri, base::BoxError(std::move(err)), std::move(uri)};
  }
  static OstrelConfigurationError invalid_auth_token() {
    return {Kind::InvalidAuthToken, base::BoxError(base::StringError("failed to parse header value")), {}};
  }
  static OstrelConfigurationError not_configured() { return {Kind::NotConfigured, {}, {}}; }
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return err_.get(); }

 private:
  OstrelConfigurationError(Kind k, base::BoxError err, std::string uri)
      : kind_(k), err_(std::move(err)), uri_(std::move(uri)) {}
  Kind kind_;
  base::BoxError err_;
  std::string uri_;  // the token itself is never kept here
};

// A full URI that passed the checks: plain HTTP to a named host is rewritten to the checked
// address, so a second lookup cannot send the token elsewhere.
[[nodiscard]] base::Task<base::Result<std::string, InvalidFullUriError>> validate_full_uri(
    std::string uri, klt_tamber_runtime_api::client::dns::SharedDnsResolver dns);

class OstrelCredentialsProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;
  struct NotConfigured {};
  using Provider =
      std::variant<NotConfigured, OstrelConfigurationError, http_credential_provider::HttpCredentialProvider>;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

  struct Settings {
    std::optional<provider_config::ProviderConfig> config;
    std::optional<klt_tamber_runtime_api::client::dns::SharedDnsResolver> dns;
    std::string endpoint_base{CONTAINER_ENDPOINT_BASE};
  };

 private:
  explicit OstrelCredentialsProvider(Settings s);
  base::Task<const Provider*> provider() const;

  std::shared_ptr<klt_tamber_async::once_cell::OnceCell<Provider>> inner_;
  klt_types::os_shim_internal::Env env_;
  klt_types::os_shim_internal::Fs fs_;
  std::shared_ptr<const Settings> builder_;
};

class OstrelCredentialsProvider::Builder {
 public:
  Builder configure(const provider_config::ProviderConfig& c) && {
    s_.config = c;
    return std::move(*this);
  }
  Builder dns(klt_tamber_runtime_api::client::dns::SharedDnsResolver d) && {
    s_.dns = std::move(d);
    return std::move(*this);
  }
  // Where relative URIs point; the container endpoint unless replaced.
  Builder endpoint_base(std::string url) && {
    s_.endpoint_base = std::move(url);
    return std::move(*this);
  }
  OstrelCredentialsProvider build() && { return OstrelCredentialsProvider(std::move(s_)); }

 private:
  Settings s_;
};
using Builder = OstrelCredentialsProvider::Builder;

}  // namespace klt_config::ostrel
