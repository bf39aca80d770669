/*
 * Picks the address each of the two pages loads from and judges the URLs the web views meet. An
 * address comes from an environment variable, then a setting, then the built-in resource URL, and
 * the first that parses wins. Navigation is judged by host name alone, while a page counts as the
 * application's own when its scheme, host and port all equal those of a chosen address or of the
 * built-in one.
 */
#include "yeb_desktop/webview/pages.h"

#include <glib.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "yeb_settings/settings.h"

namespace yeb_desktop::webview {
namespace {

constexpr const char* TARGET = "yeb_desktop::webview";

struct ParsedUrl {
  std::string scheme;
  std::string host;  // empty when the URL has none
  int port = -1;
  std::string error;
  bool ok = false;
};

ParsedUrl parse_url(std::string_view text) {
  ParsedUrl out;
  GError* error = nullptr;
  GUri* u = g_uri_parse(std::string(text).c_str(), G_URI_FLAGS_NONE, &error);
  if (!u) {
    out.error = error ? error->message : "invalid url";
    if (error) g_error_free(error);
    return out;
  }
  out.ok = true;
  out.scheme = g_uri_get_scheme(u);
  if (const char* h = g_uri_get_host(u)) out.host = h;
  out.port = g_uri_get_port(u);
  g_uri_unref(u);
  // GLib keeps the case as written here, so both parts are lowered for the plain comparisons
  // below.
  for (auto& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : out.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string page_url(const char* env, std::string_view setting, const char* parse_error) {
  // A value that is not valid UTF-8 is passed over without a log line, one that does not parse is
  // logged; both fall through to the setting.
  if (const char* v = std::getenv(env); v && base::utf8::is_valid(v)) {
    if (parse_url(v).ok) return v;
    BASE_ERROR(TARGET, "Failed to parse environment url", base::log::f("var", std::string(env)));
  }
  if (auto host = yeb_settings::settings::get_string_opt(setting)) {
    auto parsed = parse_url(*host);
    if (parsed.ok) return *host;
    BASE_ERROR(TARGET, parse_error, base::log::f("err", parsed.error));
  }
  return std::string(RESOURCE_URL);
}

struct Origin {
  std::string scheme;
  std::string host;
  int port;
  friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> origin_of(std::string_view url) {
  auto u = parse_url(url);
  if (!u.ok || u.host.empty()) return std::nullopt;
  return Origin{u.scheme, u.host, u.port};
}

}  // namespace

std::string autocomplete::url() {
  return page_url("AUTOCOMPLETE_URL", "developer.autocomplete.host",
                  "Failed to parse developer.autocomplete.host");
}
std::string dashboard::url() {
  return page_url("DASHBOARD_URL", "developer.dashboard.host", "Failed to parse developer.dashboard.host");
}

bool navigation_allowed(const WindowId& window, HostRule rule, std::string_view url) {
  auto u = parse_url(url);
  bool ok = false;
  if (u.ok && !u.host.empty()) {
    const std::string& host = u.host;
    if (host == "127.0.0.1" || host == "localhost") {
      ok = true;
    } else if (rule == HostRule::Autocomplete) {
      // Subdomains of localhost only, never a host that merely ends in the letters.
      constexpr std::string_view suffix = ".localhost";
      // The strict size test keeps a bare ".localhost" out. For "app.localhost" (13 characters)
      // the comparison starts at 13 - 10 = 3.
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
    // An allowed address without a host has no origin and matches nothing.
    if (auto a = origin_of(allowed); a && *a == *o) return true;
  }
  return false;
}

}  // namespace yeb_desktop::webview
