#pragma once
// The internal single-sign-on pieces: the cookie file written by `hpinit`, a process-wide cookie
// jar and a client that keeps its cookies there and follows redirects only between the internal hosts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "yeb_request/halfpost_error.h"
#include "yeb_request/http.h"

namespace yeb_request::halfpost {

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
  void add_cookie_str(std::string_view set_cookie, std::string_view url);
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
// follows; deployment settings, set before the client is first used. Empty: none is followed.
void set_internal_hosts(std::string sign_on_host, std::string cookie_signer_host);

// CLIENT: the system's trusted roots only, no user agent, cookies through jar().
std::optional<Client> client();
[[nodiscard]] base::Result<Client, error::Error> build_client();

}  // namespace yeb_request::halfpost
