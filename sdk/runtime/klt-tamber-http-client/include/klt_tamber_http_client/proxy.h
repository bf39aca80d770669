#pragma once
// Proxy configuration, the matcher that picks a proxy for a target, and the environment it reads.

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/secret.h"
#include "klt_tamber_runtime_api/http/uri.h"

namespace klt_tamber_http_client::proxy {

struct ProxyAuth {
  std::string username;
  std::string password;
};

struct ProxySettings {
  std::string uri;
  std::optional<ProxyAuth> auth;
  std::optional<std::string> no_proxy;
};

struct ProxyConfig {
  struct FromEnvironment {};
  struct Http : ProxySettings {};
  struct Https : ProxySettings {};
  struct All : ProxySettings {};
  struct Disabled {};
  std::variant<FromEnvironment, Http, Https, All, Disabled> v;

  static ProxyConfig from_environment() { return {FromEnvironment{}}; }
  static ProxyConfig disabled() { return {Disabled{}}; }
  bool is_disabled() const { return std::holds_alternative<Disabled>(v); }
  void debug_fmt(base::Formatter& f) const;
};

// The proxy URI as text with the credentials inserted as user information. The user name and
// password are percent-encoded, so characters such as '@', ':' and '/' survive the round trip.
std::string build_proxy_url(std::string_view proxy_uri, const std::optional<ProxyAuth>& auth);

// One chosen proxy: its URI without user information, and the ready "Basic ..." header value.
struct Intercept {
  std::string uri;
  std::string scheme;
  std::string host;  // as in the URI (IPv6 in brackets)
  uint16_t port = 0;
  std::optional<std::string> basic_auth;
};

struct NoProxy {
  struct Net {
    boost::asio::ip::address addr;
    unsigned prefix;
  };
  std::vector<Net> nets;
  std::vector<boost::asio::ip::address> ips;
  std::vector<std::string> domains;

  static NoProxy parse(std::string_view text);
  bool excludes(std::string_view host) const;
};

// Reads one variable; none when unset. Tests put their own environment here.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_env();

class Matcher {
 public:
  struct Inputs {
    bool cgi = false;
    std::string all, http, https, no_proxy;
  };
  static Matcher build(const Inputs& in);
  static Matcher from_env(const EnvLookup& env);

  // The proxy serving `target`, or none (no proxy for its scheme, excluded, or no host).
  std::optional<Intercept> intercept(const klt_tamber_runtime_api::http::Uri& target) const;
  const std::optional<Intercept>& http() const { return http_; }
  const std::optional<Intercept>& https() const { return https_; }
  const NoProxy& no_proxy() const { return no_proxy_; }

 private:
  std::optional<Intercept> http_;
  std::optional<Intercept> https_;
  NoProxy no_proxy_;
};

// Parses one proxy text; none when it is empty or unusable.
std::optional<Intercept> parse_proxy(std::string_view text);

Matcher into_proxy_matcher(const ProxyConfig& config, const EnvLookup& env = process_env());

// The host of a target as a matcher and TLS see it: IPv6 brackets removed.
std::string bare_host(std::string_view host);

}  // namespace klt_tamber_http_client::proxy
