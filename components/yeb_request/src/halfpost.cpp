#include "yeb_request/halfpost.h"

#include <sys/stat.h>

#include <charconv>
#include <ctime>
#include <mutex>

#include "base/time.h"
#include "session.h"
#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"
#include "yeb_util/directories.h"

namespace yeb_request::halfpost {

namespace {

constexpr int64_t kMinExpiry = -377705116800;  // first instant of the year -9999
constexpr int64_t kMaxExpiry = 253402300799;   // last second of the year 9999

std::optional<int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse as unsigned magnitude so INT64_MIN fits.
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (mag > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return mag == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  }
  if (mag > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::string http_date(int64_t t) { return base::format_http_date(*base::SystemTime::from_unix(t, 0)); }

HalfpostError parse_error(std::string message) { return HalfpostError::Parse{std::move(message)}; }

struct Hosts {
  std::mutex mu;
  std::string sign_on;
  std::string signer;
};
Hosts& hosts() {
  static Hosts h;
  return h;
}

}  // namespace

std::string Cookie::set_cookie_text() const {
  std::string out = name + "=" + value;
  if (!path.empty()) out += "; Path=" + path;
  if (domain) out += "; Domain=" + *domain;
  if (expires) out += "; Expires=" + http_date(*expires);
  if (secure) out += "; Secure";
  if (http_only) out += "; HttpOnly";
  return out;
}

base::Result<HalfpostCookies, HalfpostError> HalfpostCookies::parse(std::string_view text, int64_t now_unix) {
  HalfpostCookies out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    line = yeb_os_shim::env::trim_unicode(line, /*start=*/true, /*end=*/false);
    if (line.empty() || (line.starts_with("#") && !line.starts_with("#HttpOnly_"))) continue;

    std::vector<std::string_view> pieces;
    while (true) {
      auto tab = line.find('\t');
      pieces.push_back(line.substr(0, tab));
      if (tab == std::string_view::npos) break;
      line.remove_prefix(tab + 1);
    }
    Cookie c;
    std::string_view domain = pieces[0];
    if (domain.starts_with("#HttpOnly_")) {
      c.http_only = true;
      domain.remove_prefix(10);
    }
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);

    if (pieces.size() < 2) return base::err(parse_error("cookie domain not set"));
    if (pieces[1] != "TRUE" && pieces[1] != "FALSE") {
      return base::err(parse_error("include subdomains field in halfpost cookie not TRUE or FALSE"));
    }
    const bool subdomains = pieces[1] == "TRUE";
    if (pieces.size() < 3) return base::err(parse_error("https only not set"));
    c.path = std::string(pieces[2]);
    if (pieces.size() < 4) return base::err(parse_error("halfpost cookie HTTPS only field not set"));
    if (pieces[3] != "TRUE" && pieces[3] != "FALSE") {
      return base::err(parse_error("HTTPS only field in halfpost cookie not TRUE or FALSE"));
    }
    c.secure = pieces[3] == "TRUE";
    if (pieces.size() < 5) return base::err(parse_error("expiry was not set"));
    auto expiry = parse_i64(pieces[4]);
    if (!expiry) return base::err(parse_error("expiry was not a number"));
    if (pieces.size() < 6) return base::err(parse_error("cookie name not set"));
    c.name = std::string(pieces[5]);
    if (pieces.size() < 7) return base::err(parse_error("cookie value not set"));
    c.value = std::string(pieces[6]);
    if (subdomains) c.domain = std::string(domain);
    if (*expiry != 0) {
      if (*expiry < kMinExpiry || *expiry > kMaxExpiry) {
        return base::err(parse_error("expiry was not a valid Unix timestamp"));
      }
      c.expires = *expiry;
    }

    const std::string url_text = "https://" + std::string(domain) + c.path;
    GError* err = nullptr;
    GUri* uri = g_uri_parse(url_text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &err);
    if (uri == nullptr || g_uri_get_host(uri) == nullptr || *g_uri_get_host(uri) == '\0') {
      std::string why = uri == nullptr && err ? err->message : "empty host";
      if (err) g_error_free(err);
      if (uri) g_uri_unref(uri);
      return base::err(parse_error("failed to construct URL for cookie domain: " + why));
    }
    char* normalised = g_uri_to_string(uri);
    std::string url = normalised;
    g_free(normalised);
    g_uri_unref(uri);

    if (c.expires && *c.expires <= now_unix) continue;
    out.cookies.emplace_back(std::move(url), std::move(c));
  }
  return out;
}

base::Result<HalfpostCookies, HalfpostError> HalfpostCookies::load_default() {
  auto path = yeb_util::directories::halfpost_cookie_path();
  if (!path) return base::err(HalfpostError::Dir{std::move(path).error()});
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return base::err(HalfpostError::NoCookie{});
  auto text = yeb_os_shim::fs::Fs::real().read_to_string(*path);
  if (!text) return base::err(HalfpostError::Io{std::move(text).error()});
  return parse(*text, static_cast<int64_t>(std::time(nullptr)));
}

struct CookieJar::Impl {
  SoupCookieJar* jar;
  Impl() : jar(soup_cookie_jar_new()) {}
  ~Impl() { g_object_unref(jar); }
};

void CookieJar::add_cookie_str(std::string_view set_cookie, std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (uri == nullptr) return;
  soup_cookie_jar_set_cookie(impl_->jar, uri, std::string(set_cookie).c_str());
  g_uri_unref(uri);
}

std::string CookieJar::cookie_header(std::string_view url) const {
  GUri* uri = g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (uri == nullptr) return {};
  char* h = soup_cookie_jar_get_cookies(impl_->jar, uri, TRUE);
  g_uri_unref(uri);
  std::string out = h ? h : "";
  g_free(h);
  return out;
}

CookieJar& jar() {
  static CookieJar j(std::make_shared<CookieJar::Impl>());
  return j;
}

void set_internal_hosts(std::string sign_on_host, std::string cookie_signer_host) {
  std::lock_guard lock(hosts().mu);
  hosts().sign_on = std::move(sign_on_host);
  hosts().signer = std::move(cookie_signer_host);
}

base::Result<Client, error::Error> build_client() {
  detail::SessionOptions so;
  so.cookie_jar = jar().impl()->jar;
  so.follow_redirect = [](GUri* to) {
    const char* host = g_uri_get_host(to);
    if (host == nullptr || *host == '\0' || g_hostname_is_ip_address(host)) return false;
    std::lock_guard lock(hosts().mu);
    const std::string_view h(host);
    return (!hosts().sign_on.empty() && h == hosts().sign_on) ||
           (!hosts().signer.empty() && h == hosts().signer);
  };
  return Client(std::make_shared<detail::Session>(std::move(so)));
}

std::optional<Client> client() {
  static const std::optional<Client> cell = []() -> std::optional<Client> {
    auto c = build_client();
    if (!c) return std::nullopt;
    return std::move(*c);
  }();
  return cell;
}

}  // namespace yeb_request::halfpost
