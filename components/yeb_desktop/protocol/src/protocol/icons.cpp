#include "yeb_desktop/protocol/icons.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cstdlib>

#include "base/log.h"
#include "base/utf8.h"

namespace yeb_desktop::protocol::util {

std::optional<Rgb> parse_hex_rgb(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint8_t v[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return Rgb{v[0], v[1], v[2]};
}

}  // namespace yeb_desktop::protocol::util

namespace yeb_desktop::protocol::icons {
namespace {
constexpr const char* TARGET = "yeb_desktop::protocol::icons";

cairo_status_t append_png(void* out, const unsigned char* data, unsigned int len) {
  static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), len);
  return CAIRO_STATUS_SUCCESS;
}

// White, so that multiplying by a colour gives that colour.
std::string draw_template() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 24, 8, 4, -G_PI / 2, 0);
  cairo_arc(cr, 24, 24, 4, 0, G_PI / 2);
  cairo_arc(cr, 8, 24, 4, G_PI / 2, G_PI);
  cairo_arc(cr, 8, 8, 4, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, append_png, &png);
  cairo_surface_destroy(s);
  return png;
}

SchemeResponse png_response(std::string bytes) { return util::plain(200, "image/png", std::move(bytes)); }

// The template decoded, tinted when asked, and encoded again.
std::optional<std::string> tinted_template(std::optional<util::Rgb> tint) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const auto png = template_png();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::string> out;
  if (image && gdk_pixbuf_get_n_channels(image) == 4) {
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* px = gdk_pixbuf_get_pixels(image);
    if (tint) {
      for (int y = 0; y < h; ++y) {
        std::string row(reinterpret_cast<char*>(px + y * stride), size_t(w) * 4);
        tint_rgba(row, *tint);
        std::copy(row.begin(), row.end(), px + y * stride);
      }
    }
    gchar* buf = nullptr;
    gsize len = 0;
    if (gdk_pixbuf_save_to_buffer(image, &buf, &len, "png", nullptr, nullptr)) {
      out = std::string(buf, len);
      g_free(buf);
    }
  }
  g_object_unref(loader);
  return out;
}

std::optional<std::string> param(GHashTable* params, const char* key) {
  if (!params) return std::nullopt;
  auto* v = static_cast<const char*>(g_hash_table_lookup(params, key));
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// The "path" form: the file's attributes choose the fallback; no platform icons yet, so the
// template answers either way.
std::optional<SchemeError> check_path(GUri* uri) {
  const char* raw = g_uri_get_path(uri);
  gsize len = 0;
  GBytes* bytes = g_uri_unescape_bytes(raw, -1, nullptr, nullptr);
  if (!bytes) return SchemeError{"invalid percent-encoding"};
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &len));
  std::string path(data ? data : "", len);
  g_bytes_unref(bytes);
  if (!base::utf8::is_valid(path)) {
    BASE_WARN(TARGET, "Failed to decode yeb url", base::log::f("err", "invalid utf-8"));
    return SchemeError{"invalid utf-8 in path"};
  }
  if (path == "~" || path.starts_with("~/")) {
    if (const char* home = std::getenv("HOME")) path = home + path.substr(1);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    BASE_WARN(TARGET, "Failed to stat path", base::log::f("path_str", path),
              base::log::f("err", std::string(g_strerror(errno))));
  } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    BASE_WARN(TARGET, "Unknown file type", base::log::f("path_str", path));
  }
  return std::nullopt;
}
}  // namespace

std::string_view template_png() {
  static const std::string png = draw_template();
  return png;
}

void tint_rgba(std::string& pixels, util::Rgb tint) {
  const uint8_t c[3] = {tint.r, tint.g, tint.b};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    for (int k = 0; k < 3; ++k) {
      pixels[i + k] = static_cast<char>(static_cast<uint8_t>(pixels[i + k]) * c[k] / 256);
    }
  }
}

base::Task<SchemeResult> handle(SchemeRequest request, webview::WindowId, yeb_os_shim::Context) {
  BASE_DEBUG(TARGET, "Yeb protocol request", base::log::f("uri", request.uri));
  GError* error = nullptr;
  GUri* uri = g_uri_parse(request.uri.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    SchemeError e{error ? error->message : "invalid url"};
    g_clear_error(&error);
    co_return base::err(e);
  }
  GHashTable* params = nullptr;
  if (const char* q = g_uri_get_query(uri))
    params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  std::optional<SchemeError> failed;
  std::optional<std::string> tinted;
  if (host == "template") {
    auto colour = param(params, "color");
    tinted = tinted_template(colour ? util::parse_hex_rgb(*colour) : std::nullopt);
  } else if (host == "path") {
    failed = check_path(uri);
  }
  if (params) g_hash_table_unref(params);
  g_uri_unref(uri);
  if (failed) co_return base::err(*failed);
  co_return png_response(tinted ? *tinted : std::string(template_png()));
}

}  // namespace yeb_desktop::protocol::icons
