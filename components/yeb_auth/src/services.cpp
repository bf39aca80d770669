#include "yeb_auth/services.h"

#include <mutex>

#include "base/ascii.h"
#include "base/url.h"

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

}  // namespace

void install(Services services) {
  std::lock_guard lk(services_mutex());
  services_slot() = std::move(services);
}

Services installed() {
  std::lock_guard lk(services_mutex());
  return services_slot();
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
  const auto host = u->host();
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

}  // namespace yeb_auth::services
