#include "yeb_auth/services.h"

#include <mutex>

#include "base/ascii.h"
#include "base/url.h"
#include "yeb_util/open.h"

namespace yeb_auth::services {

namespace {

std::mutex& services_mutex() {
  static std::mutex mu;
  return mu;
}
Services& services_slot() {
  static Services s;
  return s;
}

UrlOpener& opener_slot() {
  static UrlOpener o;
  return o;
}

}  // namespace

void install_url_opener(UrlOpener opener) {
  std::lock_guard lk(services_mutex());
  opener_slot() = std::move(opener);
}

void install(Services services) {
  std::lock_guard lk(services_mutex());
  services_slot() = std::move(services);
}

Services installed() {
  std::lock_guard lk(services_mutex());
  return services_slot();
}

base::Task<base::Result<HttpReply, HttpFailure>> HttpApi::get(std::string) const {
  co_return base::err(HttpFailure{"this HTTP client cannot send GET requests"});
}

base::Result<void, std::string> open_url(const std::string& url) {
  UrlOpener opener;
  {
    std::lock_guard lk(services_mutex());
    opener = opener_slot();
  }
  if (opener) return opener(url);
  if (auto opened = yeb_util::open::open_url(url); !opened) return base::err(opened.error().display());
  return {};
}

bool is_region_name(std::string_view region) {
  if (region.empty() || region.front() == '-' || region.back() == '-') return false;
  char prev = 0;
  for (char c : region) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok || (c == '-' && prev == '-')) return false;
    prev = c;
  }
  return true;
}

bool is_safe_endpoint(std::string_view url) {
  auto u = base::Url::parse(url);
  if (!u || !u->has_host()) return false;
  const auto scheme = u->scheme();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // The loopback test reads the authority text itself: a host such as "127.0.0.1.example" must not
  // pass for the loopback address, whatever a parser makes of it.
  auto rest = url.substr(url.find("//") + 2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const auto name = base::ascii::lowercase(host);
  return name == "127.0.0.1" || name == "[::1]" || name == "localhost";
}

}  // namespace yeb_auth::services
