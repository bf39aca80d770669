#include "yeb_desktop/protocol/webview/pages.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/log.h"
#include "base/url.h"
#include "yeb_os_shim/env.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::protocol::webview {
namespace {

constexpr std::string_view TARGET = "yeb_desktop::webview";

std::string page_url(const char* env, std::string_view setting, const char* parse_error) {
  if (auto v = yeb_os_shim::env::Env::real().get(env)) {
    if (base::Url::parse(*v)) return std::move(*v);
    BASE_ERROR(TARGET, "Failed to parse environment url", base::log::f("var", std::string(env)));
  }
  if (auto host = yeb_settings::settings::get_string_opt(setting)) {
    auto parsed = base::Url::parse(*host);
    if (parsed) return *host;
    BASE_ERROR(TARGET, parse_error, base::log::disp("err", parsed.error()));
  }
  return std::string(RESOURCE_URL);
}

struct Origin {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto u = base::Url::parse(url);
  if (!u || !u->has_host()) return std::nullopt;
  return Origin{u->scheme(), u->host(), u->port()};
}

// The trusted origins as a page spells its own: `location.protocol + "//" + location.host`, where
// the host carries a port only when it is not the scheme's default.
std::vector<std::string> trusted_locations() {
  std::vector<std::string> out;
  for (const std::string& allowed : {std::string(RESOURCE_URL), autocomplete::url(), dashboard::url()}) {
    auto o = origin_of(allowed);
    if (!o) continue;
    std::string text = o->scheme + "://" + o->host;
    const bool default_port =
        (o->scheme == "http" && o->port == 80) || (o->scheme == "https" && o->port == 443);
    if (o->port && !default_port) text += ":" + std::to_string(*o->port);
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace

std::string autocomplete::url() {
  return page_url("AUTOCOMPLETE_URL", "developer.autocomplete.host",
                  "Failed to parse developer.autocomplete.host");
}
std::string dashboard::url() {
  return page_url("DASHBOARD_URL", "developer.dashboard.host", "Failed to parse developer.dashboard.host");
}

bool navigation_allowed(const core::webview::WindowId& window, HostRule rule, std::string_view url) {
  auto u = base::Url::parse(url);
  bool ok = false;
  if (u && u->has_host()) {
    const std::string host = u->host();
    if (host == "127.0.0.1" || host == "localhost") {
      ok = true;
    } else if (rule == HostRule::Autocomplete) {
      // Subdomains of localhost only, never a host that merely ends in the letters.
      constexpr std::string_view suffix = ".localhost";
      ok = host.size() > suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
  }
  if (ok) {
    BASE_TRACE(TARGET, "allowed url", base::log::disp("window_id", window),
               base::log::f("url", std::string(url)));
  } else {
    BASE_WARN(TARGET, "denied url", base::log::disp("window_id", window),
              base::log::f("url", std::string(url)));
  }
  return ok;
}

bool is_trusted_page(std::string_view origin_url) {
  auto o = origin_of(origin_url);
  if (!o) return false;
  for (const std::string& allowed : {std::string(RESOURCE_URL), autocomplete::url(), dashboard::url()}) {
    if (auto a = origin_of(allowed); a && *a == *o) return true;
  }
  return false;
}

std::string only_in_trusted_pages(std::string_view script) {
  // The list goes in as JSON, so a configured address cannot end the string it sits in.
  const std::string list = nlohmann::json(trusted_locations()).dump(-1, ' ', true);
  return "if (" + list + ".indexOf(location.protocol + \"//\" + location.host) >= 0) {\n" +
         std::string(script) + "\n}\n";
}

}  // namespace yeb_desktop::protocol::webview
