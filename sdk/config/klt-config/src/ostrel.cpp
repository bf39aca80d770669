#include "klt_config/ostrel.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "base/log.h"
#include "base/utf8.h"
#include "klt_tamber_http/endpoint.h"
#include "klt_tamber_runtime/client/dns.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::ostrel {

using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;
using klt_tamber_runtime_api::client::dns::SharedDnsResolver;

namespace {

constexpr std::string_view TARGET = "klt_config::ostrel";

bool allowed(const boost::asio::ip::address& a) {
  if (a.is_v4()) {
    auto v4 = a.to_v4();
    if ((v4.to_uint() >> 24) == 127) return true;
    return v4.to_string() == CONTAINER_ENDPOINT_IPV4 || v4.to_string() == AGENT_IPV4;
  }
  auto v6 = a.to_v6();
  if (v6 == boost::asio::ip::address_v6::loopback()) return true;
  boost::system::error_code ec;
  return v6 == boost::asio::ip::make_address_v6(AGENT_IPV6, ec);
}

std::optional<boost::asio::ip::address> parse_ip(std::string_view s) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

base::BoxError uri_error(std::string_view text) {
  return base::BoxError(base::StringError("`" + std::string(text) + "` is not a valid URI"));
}

}  // namespace

std::string InvalidFullUriError::display() const {
  switch (kind_) {
    case Kind::InvalidUri:
      return "URI was invalid";
    case Kind::MissingHost:
      return "URI did not specify a host";
    case Kind::DisallowedIP:
      return "URI did not refer to an allowed IP address";
    case Kind::DnsLookupFailed:
      return "failed to perform DNS lookup while validating URI";
  }
  return {};
}

void InvalidFullUriError::debug_fmt(base::Formatter& f) const {
  static constexpr std::string_view NAMES[] = {"InvalidUri", "MissingHost", "DisallowedIP",
                                               "DnsLookupFailed"};
  f.debug_struct("InvalidFullUriError")
      .field_with("kind",
                  [&](base::Formatter& ff) {
                    ff.write(NAMES[static_cast<int>(kind_)]);
                    if (source_) {
                      ff.write("(");
                      ff.debug(source_);
                      ff.write(")");
                    }
                  })
      .finish();
}

std::string OstrelConfigurationError::display() const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      return "invalid relative URI for OSTREL provider (" + err_.display() + "): " + uri_;
    case Kind::InvalidFullUri:
      return "invalid full URI for OSTREL provider (" + err_.display() + "): " + uri_;
    case Kind::InvalidAuthToken:
      return "`" + std::string(base::REDACTED) +
             "` could not be used as a header value for the auth token. " + err_.display();
    case Kind::NotConfigured:
      return "No environment variables were set to configure OSTREL provider";
  }
  return {};
}

void OstrelConfigurationError::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidRelativeUri:
      f.debug_struct("InvalidRelativeUri").field("err", err_).field("uri", uri_).finish();
      return;
    case Kind::InvalidFullUri:
      f.debug_struct("InvalidFullUri").field("err", err_).field("uri", uri_).finish();
      return;
    case Kind::InvalidAuthToken:
      f.debug_struct("InvalidAuthToken")
          .field("err", err_)
          .field("value", std::string_view(base::REDACTED))
          .finish();
      return;
    case Kind::NotConfigured:
      f.write("NotConfigured");
      return;
  }
}

base::Task<base::Result<std::string, InvalidFullUriError>> validate_full_uri(std::string text,
                                                                             SharedDnsResolver dns) {
  using K = InvalidFullUriError::Kind;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) co_return base::err(InvalidFullUriError(K::InvalidUri, uri_error(text)));
  boost::urls::url u(*parsed);
  if (u.scheme() == "https") co_return text;
  if (!u.has_authority() || u.host().empty()) co_return base::err(InvalidFullUriError(K::MissingHost));
  std::string host = u.host();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (auto ip = parse_ip(host)) {
    if (!allowed(*ip)) co_return base::err(InvalidFullUriError(K::DisallowedIP));
    co_return text;
  }
  auto lookup = dns->resolve_dns(host);
  auto task = lookup.get_async();
  auto addrs = co_await std::move(task);
  if (!addrs)
    co_return base::err(InvalidFullUriError(K::DnsLookupFailed, base::BoxError(std::move(addrs.error()))));
  // No address proves nothing about where the request would go.
  if (addrs->empty()) co_return base::err(InvalidFullUriError(K::DisallowedIP));
  std::optional<boost::asio::ip::address> first;
  for (const std::string& a : *addrs) {
    auto ip = parse_ip(a);
    if (!ip || !allowed(*ip)) {
      BASE_WARN(TARGET, "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.",
                base::log::dbg("addr", a));
      co_return base::err(InvalidFullUriError(K::DisallowedIP));
    }
    if (!first) first = *ip;
  }
  // The request goes to the checked address, not to whatever a later lookup answers.
  if (first->is_v6()) {
    u.set_host_ipv6(boost::urls::ipv6_address(first->to_v6().to_bytes()));
  } else {
    u.set_host_ipv4(boost::urls::ipv4_address(first->to_v4().to_bytes()));
  }
  co_return std::string(u.buffer());
}

OstrelCredentialsProvider::OstrelCredentialsProvider(Settings s)
    : inner_(std::make_shared<klt_tamber_async::once_cell::OnceCell<Provider>>()),
      env_(s.config ? s.config->env() : klt_types::os_shim_internal::Env::real()),
      fs_(s.config ? s.config->fs() : klt_types::os_shim_internal::Fs::real()),
      builder_(std::make_shared<const Settings>(std::move(s))) {}

void OstrelCredentialsProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("OstrelCredentialsProvider")
      .field_with("inner",
                  [&](base::Formatter& ff) {
                    const Provider* p = inner_->get();
                    if (!p) {
                      ff.write("OnceCell { value: None }");
                    } else if (std::holds_alternative<NotConfigured>(*p)) {
                      ff.write("NotConfigured");
                    } else if (const auto* e = std::get_if<OstrelConfigurationError>(p)) {
                      ff.debug_tuple("InvalidConfiguration").field(*e).finish();
                    } else {
                      ff.debug_tuple("Configured").field(std::get<2>(*p)).finish();
                    }
                  })
      .field("env", env_)
      .field("fs", fs_)
      .field_with("builder",
                  [&](base::Formatter& ff) {
                    ff.debug_struct("Builder").field("provider_config", builder_->config).finish();
                  })
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials OstrelCredentialsProvider::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

namespace {

base::Task<OstrelCredentialsProvider::Provider> make_provider(
    std::shared_ptr<const OstrelCredentialsProvider::Settings> s) {
  using Provider = OstrelCredentialsProvider::Provider;
  provider_config::ProviderConfig config = s->config ? *s->config : provider_config::ProviderConfig();
  SharedDnsResolver dns =
      s->dns ? *s->dns : SharedDnsResolver::new_(klt_tamber_runtime::client::dns::SystemDnsResolver{});
  const auto& env = config.env();
  std::string url;
  if (auto rel = env.get("KLT_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    auto parsed = boost::urls::parse_uri_reference(*rel);
    // An empty value names no resource: it is set, and unusable.
    if (!parsed || rel->empty()) {
      base::StringError why("`" + *rel + "` is not a valid URI");
      BASE_WARN(TARGET, "invalid URI loaded from environment",
                base::log::disp("uri", klt_tamber_types::error::DisplayErrorContext(why)));
      co_return Provider(OstrelConfigurationError::invalid_relative_uri(base::BoxError(why), *rel));
    }
    boost::urls::url u(*parsed);
    boost::urls::url base_url(*boost::urls::parse_uri(s->endpoint_base));
    if (!klt_tamber_http::endpoint::apply_endpoint(u, base_url)) {
      co_return Provider(OstrelConfigurationError::invalid_relative_uri(uri_error(*rel), *rel));
    }
    url = std::string(u.buffer());
  } else if (auto full = env.get("KLT_CONTAINER_CREDENTIALS_FULL_URI")) {
    auto checked = co_await validate_full_uri(*full, dns);
    if (!checked)
      co_return Provider(OstrelConfigurationError::invalid_full_uri(std::move(checked.error()), *full));
    url = std::move(*checked);
  } else {
    co_return Provider(OstrelCredentialsProvider::NotConfigured{});
  }
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme().empty() || !parsed->has_authority()) {
    co_return Provider(OstrelConfigurationError::invalid_full_uri(
        InvalidFullUriError(InvalidFullUriError::Kind::InvalidUri, uri_error(url)), url));
  }
  std::string path = std::string(parsed->encoded_path());
  if (path.empty()) path = "/";
  if (parsed->has_query()) path += "?" + std::string(parsed->encoded_query());
  std::string endpoint =
      std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority()) + "/";
  co_return Provider(http_credential_provider::HttpCredentialProvider::Builder().configure(config).build(
      "OstrelContainer", std::move(endpoint), std::move(path)));
}

}  // namespace

base::Task<const OstrelCredentialsProvider::Provider*> OstrelCredentialsProvider::provider() const {
  auto cell = inner_;
  auto settings = builder_;
  auto task = cell->get_or_init([settings] { return make_provider(settings); });
  co_return co_await std::move(task);
}

base::Task<CredentialsResult> OstrelCredentialsProvider::credentials() const {
  std::optional<std::string> token;
  if (auto file = env_.get("KLT_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto content = fs_.read_file(*file);
    if (!content)
      co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(content.error()))));
    token = std::move(*content);
  } else if (auto v = env_.get("KLT_CONTAINER_AUTHORIZATION_TOKEN")) {
    token = std::move(*v);
  }
  std::optional<klt_tamber_runtime_api::http::HeaderValue> auth;
  if (token) {
    base::SecretString secret(std::move(*token));
    auto value = klt_tamber_runtime_api::http::HeaderValue::from_string(secret.expose_secret());
    // Tab, visible ASCII and bytes from 0x80 up, as any header value; a file's bytes are taken as
    // they are.
    if (!value) {
      BASE_WARN(TARGET, "invalid auth token");
      co_return base::err(CredentialsError::invalid_configuration(
          base::BoxError(OstrelConfigurationError::invalid_auth_token())));
    }
    value->set_sensitive(true);
    auth = std::move(*value);
  }
  auto lookup = provider();
  const Provider* p = co_await std::move(lookup);
  if (std::holds_alternative<NotConfigured>(*p)) {
    co_return base::err(CredentialsError::not_loaded("OSTREL provider not configured"));
  }
  if (const auto* e = std::get_if<OstrelConfigurationError>(p)) {
    co_return base::err(CredentialsError::invalid_configuration(e->display()));
  }
  auto call = std::get<2>(*p).credentials(std::move(auth));
  co_return co_await std::move(call);
}

}  // namespace klt_config::ostrel
