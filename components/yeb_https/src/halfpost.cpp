/*
 * Fetches internal URLs that need sign-on cookies and signed cookies. A request goes out first
 * with whatever the jar holds; only a 403 makes exchange() read the cookie file, fill the jar,
 * call the signer and try once more. The process-wide path shares one jar, one client and one set
 * of endpoints guarded by a mutex, while each Fetcher owns its own. Clients use the jar they were
 * built with, so cookies added to it reach their later requests.
 */
#include "yeb_https/halfpost.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>

#include "base/numbers.h"
#include "base/percent.h"
#include "base/time.h"
#include "base/url.h"
#include "session.h"
#include "yeb_https/shared_client.h"
#include "yeb_os_shim/env.h"
#include "yeb_os_shim/fs.h"
#include "yeb_util/directories.h"

namespace yeb_https::halfpost {

namespace {

constexpr int64_t MIN_EXPIRY = -377705116800;  // first instant of the year -9999
constexpr int64_t MAX_EXPIRY = 253402300799;   // last second of the year 9999

std::optional<int64_t> parse_i64(std::string_view s) {
  auto v = base::parse_int<int64_t>(s);
  if (!v) return std::nullopt;
  return *v;
}

// The conversion result is dereferenced unchecked, so t must be a time that from_unix can
// represent; parse() keeps expiries between MIN_EXPIRY and MAX_EXPIRY.
std::string http_date(int64_t t) { return base::format_http_date(*base::SystemTime::from_unix(t, 0)); }

HalfpostError parse_error(std::string message) { return HalfpostError::Parse{std::move(message)}; }

struct Endpoints {
  std::string sign_on;
  std::string signer;
  std::string signer_endpoint;
};

struct SharedEndpoints {
  mutable std::mutex mu;
  Endpoints values;
  // Returns a copy, so callers work on a consistent set of values without holding the lock.
  Endpoints get() const {
    std::lock_guard lock(mu);
    return values;
  }
};

SharedEndpoints& process_endpoints() {
  static SharedEndpoints e;
  return e;
}

// Redirects stay on the two internal hosts, by name and over https: the sign-on cookies go with
// them, so neither another host nor a clear-text hop may see them.
bool may_follow(GUri* to, const Endpoints& ep) {
  const char* scheme = g_uri_get_scheme(to);
  if (scheme == nullptr || g_ascii_strcasecmp(scheme, "https") != 0) return false;
  const char* host = g_uri_get_host(to);
  // Address literals are refused even if one were configured as a host.
  if (host == nullptr || *host == '\0' || g_hostname_is_ip_address(host)) return false;
  const std::string_view h(host);
  // The comparison is exact, so a subdomain of a configured host does not match. The empty checks
  // keep an unset host from ever counting as a match.
  return (!ep.sign_on.empty() && h == ep.sign_on) || (!ep.signer.empty() && h == ep.signer);
}

// Builds a session around a jar supplied by the caller, with follow deciding on redirects. Failure
// to load the trust anchors is the one error reported here, as Kind::Tls.
base::Result<Client, error::Error> make_client(SoupCookieJar* cookie_jar, std::function<bool(GUri*)> follow,
                                               unsigned io_timeout_secs) {
  const auto store = shared_client::create_default_root_cert_store();
  std::string why;
  int anchors_fd = -1;
  GTlsDatabase* db = detail::tls_database_from(store, anchors_fd, why);
  if (db == nullptr) return base::err(error::HttpError(error::HttpError::Kind::Tls, why));
  detail::SessionOptions so;
  so.tls_database = db;
  so.owned_fd = anchors_fd;
  so.cookie_jar = cookie_jar;
  so.io_timeout_secs = io_timeout_secs;
  so.max_redirects = 10;
  so.follow_redirect = std::move(follow);
  auto session = std::make_shared<detail::Session>(std::move(so));
  // Drops the local reference; it has to stay after the session's construction, which is handed
  // the same pointer.
  g_object_unref(db);
  return Client(std::move(session));
}

bool clean_header_text(std::string_view s) {
  // Bytes are read as unsigned so that those from 0x80 up compare as large and fail, instead of
  // turning negative. Tab and 0x20 to 0x7E pass, and so does an empty text.
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// What a cookie value may hold without changing the meaning of the Cookie header it goes out in.
bool cookie_octets(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x21 || c > 0x7e || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

// Maps query parameter names to the cookie names they are stored under; the table's order is also
// the order in which the cookies are set.
constexpr std::pair<std::string_view, std::string_view> SIGNED_KEYS[] = {
    {"policy", "Nimbrel-Policy"},
    {"kpid", "Nimbrel-Key-Pair-Id"},
    {"exp", "Nimbrel-Expiration"},
    {"sig", "Nimbrel-Signature"},
};

base::Result<Response, error::Error> exchange(
    const Client& client, const CookieJar& cookie_jar, const std::string& signer_endpoint,
    const std::function<base::Result<HalfpostCookies, HalfpostError>()>& load, const std::string& url) {
  auto first = client.get(url);
  // Every outcome but a 403 goes back untouched, transport failures included, so the cookie file
  // is not read for them.
  if (!first || first->status != 403) return first;
  // An empty function means the default cookie file, which is how halfpost_request calls this.
  auto cookies = load ? load() : HalfpostCookies::load_default();
  if (!cookies) return base::err(error::Error(std::move(cookies).error()));
  // The sign-on cookies must be in the jar before the signer is called, because that request draws
  // its cookies from the same jar.
  for (const auto& [cookie_url, cookie] : cookies->cookies) {
    cookie_jar.add_cookie_str(cookie.set_cookie_text(), cookie_url);
  }
  auto signer = signer_url(signer_endpoint, url);
  if (!signer) return base::err(std::move(signer).error());
  auto answer = client.get(*signer);
  if (!answer) return base::err(std::move(answer).error());
  const auto signed_cookies = signed_cookies_from(url, answer->header("Location"));
  for (const auto& [name, value] : signed_cookies.values) {
    cookie_jar.add_cookie_str(name + "=" + value, signed_cookies.cookie_url);
  }
  // The second answer is final whatever its status, so a repeated 403 cannot loop.
  return client.get(url);
}

}  // namespace

// Optional attributes appear only when set: name sid, value abc, path / and secure give "sid=abc;
// Path=/; Secure". Without Expires it is a session cookie.
std::string Cookie::set_cookie_text() const {
  std::string out = name + "=" + value;
  if (!path.empty()) out += "; Path=" + path;
  if (domain) out += "; Domain=" + *domain;
  if (expires) out += "; Expires=" + http_date(*expires);
  if (secure) out += "; Secure";
  if (http_only) out += "; HttpOnly";
  return out;
}

// Reads one cookie per line from seven tab-separated fields: domain, subdomains flag, path, HTTPS
// flag, expiry, name and value. One malformed line returns an error and so discards the cookies
// already read; blank lines and comments are skipped.
base::Result<HalfpostCookies, HalfpostError> HalfpostCookies::parse(std::string_view text, int64_t now_unix) {
  HalfpostCookies out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The carriage return is removed only as part of a CRLF ending; a last line without a newline
    // keeps it.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    // Only the start is trimmed: a trailing tab marks an empty cookie value, and losing it would
    // leave six fields and fail the line.
    line = yeb_os_shim::env::trim_unicode(line, /*start=*/true, /*end=*/false);
    if (line.empty() || (line.starts_with("#") && !line.starts_with("#HttpOnly_"))) continue;

    std::vector<std::string_view> pieces;
    // Empty fields are kept, and a line without tabs still yields one piece, so pieces[0] always
    // exists. Fields after the seventh are ignored.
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
      // Ten is the length of "#HttpOnly_", the prefix that marks a cookie line rather than a
      // comment.
      domain.remove_prefix(10);
    }
    while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);

    // Fields are checked from left to right, each size test guarding the index that follows it, so
    // the message names the first field that is missing or wrong.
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
    // Without the subdomains flag no Domain attribute is written, which ties the cookie to the
    // exact host it is set for.
    if (subdomains) c.domain = std::string(domain);
    // Zero stands for a session cookie and leaves expires unset; other values must lie in the
    // range that http_date can print.
    if (*expiry != 0) {
      if (*expiry < MIN_EXPIRY || *expiry > MAX_EXPIRY) {
        return base::err(parse_error("expiry was not a valid Unix timestamp"));
      }
      c.expires = *expiry;
    }

    const std::string url_text = "https://" + std::string(domain) + c.path;
    GError* err = nullptr;
    GUri* uri = g_uri_parse(url_text.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &err);
    // An empty domain is rejected whether the parser refuses the URL or returns one without a
    // host. Both err and uri are released before the error is returned.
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

    // Tested last, so an expired line must still be well formed. An expiry equal to now counts as
    // past: at now = 100, 100 is dropped and 101 is kept.
    if (c.expires && *c.expires <= now_unix) continue;
    out.cookies.emplace_back(std::move(url), std::move(c));
  }
  return out;
}

base::Result<HalfpostCookies, HalfpostError> HalfpostCookies::load_default() {
  auto path = yeb_util::directories::halfpost_cookie_path();
  if (!path) return base::err(HalfpostError::Dir{std::move(path).error()});
  struct stat st {};
  // Any stat failure is reported as NoCookie, while a file that exists but cannot be read gives
  // Io.
  if (::stat(path->c_str(), &st) != 0) return base::err(HalfpostError::NoCookie{});
  auto text = yeb_os_shim::fs::Fs::real().read_to_string(*path);
  if (!text) return base::err(HalfpostError::Io{std::move(text).error()});
  return parse(*text, static_cast<int64_t>(std::time(nullptr)));
}

// Holds one reference to the libsoup jar and releases it at the end. Copies of a CookieJar share
// this object, so a cookie added through one is seen through all.
struct CookieJar::Impl {
  SoupCookieJar* jar;
  Impl() : jar(soup_cookie_jar_new()) {}
  ~Impl() { g_object_unref(jar); }
};

void CookieJar::add_cookie_str(std::string_view set_cookie, std::string_view url) const {
  GUri* uri = g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  // A URL that does not parse sets no cookie and reports nothing.
  if (uri == nullptr) return;
  soup_cookie_jar_set_cookie(impl_->jar, uri, std::string(set_cookie).c_str());
  g_uri_unref(uri);
}

std::string CookieJar::cookie_header(std::string_view url) const {
  GUri* uri = g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (uri == nullptr) return {};
  // TRUE asks for the cookies as an HTTP request would send them, so HttpOnly ones are included.
  // The returned string belongs to the caller and is freed below.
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
  auto& ep = process_endpoints();
  // Both hosts change under one lock, so a reader never sees a new one paired with an old one.
  std::lock_guard lock(ep.mu);
  ep.values.sign_on = std::move(sign_on_host);
  ep.values.signer = std::move(cookie_signer_host);
}

void set_signer_endpoint(std::string url) {
  auto& ep = process_endpoints();
  std::lock_guard lock(ep.mu);
  ep.values.signer_endpoint = std::move(url);
}

base::Result<Client, error::Error> build_client() {
  // The endpoints are looked up again at each redirect decision, not captured when the client is
  // built.
  return make_client(
      jar().impl()->jar, [](GUri* to) { return may_follow(to, process_endpoints().get()); }, 10);
}

std::optional<Client> client() {
  // Built once, under the thread-safe initialisation of a local static. A failure is remembered
  // too, so later calls return nothing without trying again; the copies handed out share one
  // session.
  static const std::optional<Client> cell = []() -> std::optional<Client> {
    auto c = build_client();
    if (!c) return std::nullopt;
    return std::move(*c);
  }();
  return cell;
}

// The URL that supplies the query values also supplies the cookie origin, so values taken from a
// Location are set for that Location's host, not for the target's.
SignedCookies signed_cookies_from(std::string_view target, const std::optional<std::string>& location) {
  std::optional<base::Url> source;
  if (location && clean_header_text(*location)) {
    if (auto u = base::Url::parse(*location)) source = std::move(*u);
  }
  if (!source) {
    auto u = base::Url::parse(target);
    if (!u) return {};
    source = std::move(*u);
  }
  SignedCookies out;
  // In a parsed URL a '?' or '#' can only start the query or the fragment.
  const std::string origin(source->with_path("/").text());
  out.cookie_url = origin.substr(0, origin.find_first_of("?#"));
  std::map<std::string, std::string, std::less<>> query;
  if (auto q = source->query()) {
    // When a name is repeated in the query, its last value wins.
    for (auto& [name, value] : base::form::parse(*q, base::form::Text::Bytes)) query[name] = std::move(value);
  }
  for (const auto& [key, name] : SIGNED_KEYS) {
    auto it = query.find(key);
    // A value with an octet unfit for a Cookie header is left out like a missing one, while the
    // others are still set.
    if (it != query.end() && cookie_octets(it->second)) out.values.emplace_back(name, it->second);
  }
  return out;
}

base::Result<std::string, error::Error> signer_url(std::string_view endpoint, std::string_view target) {
  auto u = base::Url::parse(endpoint);
  if (!u) return base::err(error::Error::UrlParseError{u.error().display()});
  std::string text(u->text());
  text = text.substr(0, text.find_first_of("?#"));
  return text + "?encodedTargetUrl=" + base::form::encode(target);
}

struct Fetcher::State {
  Client client;
  CookieJar cookie_jar;
  Endpoints endpoints;
  std::function<base::Result<HalfpostCookies, HalfpostError>()> load_cookies;
};

base::Result<Fetcher, error::Error> Fetcher::build(FetcherOptions options) {
  CookieJar own(std::make_shared<CookieJar::Impl>());
  // The options are copied once; later calls to set_internal_hosts or set_signer_endpoint do not
  // affect a Fetcher. The redirect check captures its own copy, which is why ep can be moved into
  // the state afterwards.
  Endpoints ep{options.sign_on_host, options.signer_host, options.signer_endpoint};
  auto c = make_client(
      own.impl()->jar, [ep](GUri* to) { return may_follow(to, ep); }, options.io_timeout_secs);
  if (!c) return base::err(std::move(c).error());
  return Fetcher(std::make_shared<const State>(
      State{std::move(*c), std::move(own), std::move(ep), std::move(options.load_cookies)}));
}

base::Result<Response, error::Error> Fetcher::request(const std::string& url) const {
  return exchange(state_->client, state_->cookie_jar, state_->endpoints.signer_endpoint, state_->load_cookies,
                  url);
}

const CookieJar& Fetcher::jar() const { return state_->cookie_jar; }

base::Result<Response, error::Error> halfpost_request(const std::string& url) {
  auto c = client();
  // The reason why the client could not be built is not kept, so callers only learn that there is
  // none.
  if (!c) return base::err(error::Error::NoClient{});
  return exchange(*c, jar(), process_endpoints().get().signer_endpoint, nullptr, url);
}

}  // namespace yeb_https::halfpost
