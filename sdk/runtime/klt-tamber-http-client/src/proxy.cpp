#include "klt_tamber_http_client/proxy.h"

#include <boost/url/parse.hpp>
#include <cstdlib>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/env.h"
#include "base/percent.h"
#include "base/proxy_env.h"
#include "base/url.h"
#include "base/utf8.h"

namespace klt_tamber_http_client::proxy {

namespace urls = boost::urls;
using base::ascii::iequals;
using base::ascii::lowercase;

namespace {

std::string encode_userinfo_part(std::string_view s) {
  return base::percent::encode(s, base::percent::USERINFO);
}

std::string pct_decode_lossy(std::string_view s) { return base::utf8::lossy(base::percent::decode(s)); }

std::optional<boost::asio::ip::address> parse_ip(std::string_view s) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(s), ec);
  if (ec) return std::nullopt;
  return a;
}

bool in_net(const boost::asio::ip::address& a, const NoProxy::Net& n) {
  if (a.is_v4() != n.addr.is_v4()) return false;
  auto bytes_of = [](const boost::asio::ip::address& x) {
    std::vector<uint8_t> out;
    if (x.is_v4()) {
      auto b = x.to_v4().to_bytes();
      out.assign(b.begin(), b.end());
    } else {
      auto b = x.to_v6().to_bytes();
      out.assign(b.begin(), b.end());
    }
    return out;
  };
  auto x = bytes_of(a), y = bytes_of(n.addr);
  unsigned bits = std::min<unsigned>(n.prefix, static_cast<unsigned>(x.size() * 8));
  for (unsigned i = 0; i < bits; ++i) {
    unsigned byte = i / 8, bit = 7 - i % 8;
    if (((x[byte] >> bit) & 1) != ((y[byte] >> bit) & 1)) return false;
  }
  return true;
}

}  // namespace

void ProxyConfig::debug_fmt(base::Formatter& f) const {
  auto settings = [&](std::string_view name, const ProxySettings& s) {
    f.debug_struct(name)
        .field("uri", s.uri)
        .field_with("auth", [&](base::Formatter& g) { g.write(s.auth ? "Some(** redacted **)" : "None"); })
        .field("no_proxy", s.no_proxy)
        .finish();
  };
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, FromEnvironment>) {
          f.write("FromEnvironment");
        } else if constexpr (std::is_same_v<T, Disabled>) {
          f.write("Disabled");
        } else if constexpr (std::is_same_v<T, Http>) {
          settings("Http", x);
        } else if constexpr (std::is_same_v<T, Https>) {
          settings("Https", x);
        } else {
          settings("All", x);
        }
      },
      v);
}

std::string build_proxy_url(std::string_view proxy_uri, const std::optional<ProxyAuth>& auth) {
  std::string text(proxy_uri);
  if (!auth) return text;
  auto at = text.find("://");
  if (at == std::string::npos) return text;
  auto rest = std::string_view(text).substr(at + 3);
  if (rest.find('@') != std::string_view::npos) return text;
  return text.substr(0, at + 3) + encode_userinfo_part(auth->username) + ":" +
         encode_userinfo_part(auth->password) + "@" + std::string(rest);
}

std::string bare_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

std::optional<Intercept> parse_proxy(std::string_view text_in) {
  if (text_in.empty()) return std::nullopt;
  std::string text(text_in);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = base::parse_uri_whole_host(text);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  urls::url u(std::move(*parsed));
  std::string scheme = lowercase(u.scheme());
  static constexpr std::string_view OK[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(OK), std::end(OK), scheme) == std::end(OK)) return std::nullopt;
  Intercept out;
  if (u.has_userinfo()) {
    std::string_view info = u.encoded_userinfo();
    auto colon = info.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string user = pct_decode_lossy(info.substr(0, colon));
    std::string pass = pct_decode_lossy(info.substr(colon + 1));
    out.basic_auth = "Basic " + base::base64::encode(user + ":" + pass);
    u.remove_userinfo();
  }
  out.scheme = scheme;
  out.host = std::string(u.encoded_host());
  out.port = u.has_port() ? u.port_number() : (scheme == "https" ? 443 : scheme == "http" ? 80 : 1080);
  out.uri = std::string(u.buffer());
  return out;
}

NoProxy NoProxy::parse(std::string_view text) {
  NoProxy out;
  for (std::string& piece : base::proxy_env::no_proxy_entries(text)) {
    auto slash = piece.find('/');
    if (slash != std::string::npos) {
      auto addr = parse_ip(piece.substr(0, slash));
      auto len = piece.substr(slash + 1);
      bool digits = !len.empty() && len.size() <= 3 && std::all_of(len.begin(), len.end(), ::isdigit);
      if (addr && digits) {
        unsigned prefix = static_cast<unsigned>(std::stoul(len));
        if (prefix <= (addr->is_v4() ? 32u : 128u)) {
          out.nets.push_back({*addr, prefix});
          continue;
        }
      }
    } else if (auto addr = parse_ip(piece)) {
      out.ips.push_back(*addr);
      continue;
    }
    out.domains.push_back(std::move(piece));
  }
  return out;
}

bool NoProxy::excludes(std::string_view host_in) const {
  std::string host = bare_host(host_in);
  if (auto ip = parse_ip(host)) {
    for (const auto& n : nets) {
      if (in_net(*ip, n)) return true;
    }
    for (const auto& a : ips) {
      if (a == *ip) return true;
    }
    return false;
  }
  // Host names compare without regard to ASCII case.
  for (const auto& d : domains) {
    if (d == "*") return true;
    if (iequals(d, host)) return true;
    if (d.size() == host.size() + 1 && d[0] == '.' && iequals(std::string_view(d).substr(1), host))
      return true;
    if (d.size() < host.size() && iequals(d, std::string_view(host).substr(host.size() - d.size()))) {
      if (d[0] == '.' || host[host.size() - d.size() - 1] == '.') return true;
    }
  }
  return false;
}

EnvLookup process_env() {
  return [](const char* name) { return base::env::Env::real().get_os(name); };
}

Matcher Matcher::build(const Inputs& in) {
  Matcher m;
  if (in.cgi) return m;
  auto all = parse_proxy(in.all);
  m.http_ = parse_proxy(in.http);
  if (!m.http_) m.http_ = all;
  m.https_ = parse_proxy(in.https);
  if (!m.https_) m.https_ = all;
  m.no_proxy_ = NoProxy::parse(in.no_proxy);
  return m;
}

Matcher Matcher::from_env(const EnvLookup& env) {
  base::proxy_env::Variables vars = base::proxy_env::read(env);
  return build(
      {vars.cgi, std::move(vars.all), std::move(vars.http), std::move(vars.https), std::move(vars.no_proxy)});
}

std::optional<Intercept> Matcher::intercept(const klt_tamber_runtime_api::http::Uri& target) const {
  auto u = target.parsed();
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  std::string host = u.host_type() == urls::host_type::ipv6 ? std::string(u.encoded_host_address())
                                                            : std::string(u.encoded_host());
  if (no_proxy_.excludes(host)) return std::nullopt;
  auto scheme = lowercase(u.scheme());
  if (scheme == "http") return http_;
  if (scheme == "https") return https_;
  return std::nullopt;
}

Matcher into_proxy_matcher(const ProxyConfig& config, const EnvLookup& env) {
  return std::visit(
      [&](const auto& x) -> Matcher {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ProxyConfig::FromEnvironment>) {
          return Matcher::from_env(env);
        } else if constexpr (std::is_same_v<T, ProxyConfig::Disabled>) {
          return Matcher::build({});
        } else {
          Matcher::Inputs in;
          std::string url = build_proxy_url(x.uri, x.auth);
          if constexpr (std::is_same_v<T, ProxyConfig::Http>) in.http = url;
          if constexpr (std::is_same_v<T, ProxyConfig::Https>) in.https = url;
          if constexpr (std::is_same_v<T, ProxyConfig::All>) in.all = url;
          in.no_proxy = x.no_proxy.value_or("");
          return Matcher::build(in);
        }
      },
      config.v);
}

}  // namespace klt_tamber_http_client::proxy
