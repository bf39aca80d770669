#pragma once
// The internal single-sign-on pieces: the cookie file written by `hpinit`, a process-wide cookie
// jar and a client that keeps its cookies there and follows redirects only between the internal hosts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "yeb_https/halfpost_error.h"
#include "yeb_https/http.h"

namespace yeb_https::halfpost {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::optional<std::string> domain;  // set when subdomains are included
  std::optional<int64_t> expires;     // Unix seconds; none for a session cookie
  // The cookie as a Set-Cookie header value.
  std::string set_cookie_text() const;
};

struct HalfpostCookies {
  // (URL, cookie) in file order, expired cookies left out.
  std::vector<std::pair<std::string, Cookie>> cookies;

  // Reads ~/.halfpost/cookie afresh; any fault discards every cookie.
  [[nodiscard]] static base::Result<HalfpostCookies, HalfpostError> load_default();
  [[nodiscard]] static base::Result<HalfpostCookies, HalfpostError> parse(std::string_view text,
                                                                          int64_t now_unix);
};

// The process-wide jar; safe from any thread.
class CookieJar {
 public:
  void add_cookie_str(std::string_view set_cookie, std::string_view url) const;
  // The Cookie header the jar would send to this URL, empty when none.
  std::string cookie_header(std::string_view url) const;

  struct Impl;
  explicit CookieJar(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

CookieJar& jar();

// The internal sign-on host and the cookie-signer host, the only redirect targets the client
// follows (over https only); deployment settings, set before the client is first used. Empty: none
// is followed.
void set_internal_hosts(std::string sign_on_host, std::string cookie_signer_host);
// The signer's https URL (path "/sign"); a deployment setting like the hosts.
void set_signer_endpoint(std::string url);

// CLIENT: the shared client's trust anchors (the custom certificate file included), no user agent,
// cookies through jar(), at most 10 redirects.
std::optional<Client> client();
[[nodiscard]] base::Result<Client, error::Error> build_client();

// The signed values a signer's answer carries, as cookies for the target's origin.
struct SignedCookies {
  std::string cookie_url;                                   // the origin with path "/"
  std::vector<std::pair<std::string, std::string>> values;  // (cookie name, value)
};
// Reads the values from `location` when it is a clean absolute URL, from `target` otherwise; keys
// missing from the query set no cookie. Empty when neither parses.
SignedCookies signed_cookies_from(std::string_view target, const std::optional<std::string>& location);
// The signer endpoint with the target as its one query pair, form-encoded.
[[nodiscard]] base::Result<std::string, error::Error> signer_url(std::string_view endpoint,
                                                                 std::string_view target);

struct FetcherOptions {
  std::string sign_on_host;
  std::string signer_host;
  std::string signer_endpoint;
  // Connecting and every wait for data.
  unsigned io_timeout_secs = 10;
  std::function<base::Result<HalfpostCookies, HalfpostError>()> load_cookies = &HalfpostCookies::load_default;
};

// A client with a jar of its own that fetches from the internal endpoint: on a 403 it takes the
// sign-on cookies, asks the signer for signed cookies and sends the request once more. Blocking;
// safe from many threads at once.
class Fetcher {
 public:
  [[nodiscard]] static base::Result<Fetcher, error::Error> build(FetcherOptions options);
  [[nodiscard]] base::Result<Response, error::Error> request(const std::string& url) const;
  const CookieJar& jar() const;

  struct State;
  explicit Fetcher(std::shared_ptr<const State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<const State> state_;
};

// The exchange through CLIENT and JAR with the endpoints set above. Blocking.
[[nodiscard]] base::Result<Response, error::Error> halfpost_request(const std::string& url);

}  // namespace yeb_https::halfpost
