#include "yeb_util/open.h"

#include <gio/gio.h>

namespace yeb_util::open {

void Error::debug_fmt(base::Formatter& f) const {
  if (reason_.empty()) {
    f.write("Error");
  } else {
    f.debug_struct("Error").field("reason", reason_).finish();
  }
}

namespace {
Error from_gerror(GError* err, std::string_view fallback) {
  Error e(err && err->message ? std::string(err->message) : std::string(fallback));
  if (err) g_error_free(err);
  return e;
}
}  // namespace

base::Result<void, Error> open_macos(std::string_view url) {
  const std::string text(url);
  GError* err = nullptr;
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, &err)) return base::err(from_gerror(err, "not a URL"));
  // GIO hands the URL to the registered handler directly; no shell is involved.
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &err)) {
    return base::err(from_gerror(err, "no application opened it"));
  }
  return {};
}

base::Result<void, Error> open_url(std::string url) { return open_macos(url); }

bool is_openable_external_url(std::string_view url) {
  const std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* scheme = g_uri_get_scheme(uri);
  const bool ok = scheme != nullptr &&
                  (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0 ||
                   g_ascii_strcasecmp(scheme, "torvo-cli") == 0);
  g_uri_unref(uri);
  return ok;
}

base::Result<void, Error> open_external_url(std::string_view url) {
  if (!is_openable_external_url(url))
    return base::err(Error("only http, https and torvo-cli links are opened"));
  return open_macos(url);
}

}  // namespace yeb_util::open
