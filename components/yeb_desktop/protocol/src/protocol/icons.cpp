/*
 * Turns an icon URL into a PNG answer. plan_for parses the URL and lets its host choose the form:
 * a tinted template, an icon by name or an icon by path. handle_with then returns the plan's error
 * or tinted image, or examines the path and looks the asset up through cached_asset_response.
 * Reading file attributes and asking the platform may block, so both run through base::blocking. A
 * missing icon ends in the template; error results come from a URL that does not parse or a path
 * that does not decode.
 */
#include "yeb_desktop/protocol/icons.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "base/overload.h"
#include "base/utf8.h"
#include "yeb_os_shim/env.h"

namespace yeb_desktop::protocol::icons::detail {
// assets() copies these views but not the bytes behind them, so names and images must stay in
// place for the whole process.
extern const std::vector<std::pair<std::string_view, std::string_view>> BUILTIN_ICONS;
}

namespace yeb_desktop::protocol::util {

// "ff8000" gives 15*16+15 = 255, 8*16+0 = 128 and 0. The length check keeps the indexes below
// within the text.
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
constexpr std::string_view TARGET = "yeb_desktop::protocol::icons";

// The template decoded, tinted when asked, and encoded again.
std::optional<std::string> tinted_template(std::optional<util::Rgb> tint) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const auto png = template_png();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // The loader must be closed even when the write failed, hence the close stands before `ok`.
  // Closing also completes the decoding, so the image is fetched afterwards.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<std::string> out;
  // Tinting works on four bytes per pixel. An image with another layout gives none, and plan_for
  // then serves the built-in bytes. The image belongs to the loader, which is therefore released
  // last.
  if (image && gdk_pixbuf_get_n_channels(image) == 4) {
    const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    guchar* px = gdk_pixbuf_get_pixels(image);
    if (tint) {
      for (int y = 0; y < h; ++y) {
        // Rows can be padded beyond w * 4 bytes, and the last row may lack that padding, so each
        // row is copied by its pixel width and located by the stride.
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
  // Copied, because the table owns the value and is released before the plan is used.
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Other is something that exists but is neither a folder nor a regular file, such as a socket;
// Unreadable means that its attributes could not be read.
enum class Kind { Folder, File, Other, Unreadable };

struct PathForm {
  std::string path;
  // The built-in icon to use when the platform has none for the path; without it the template is
  // used.
  std::optional<std::string> fallback;
};

// The "path" form's path: percent-decoded, UTF-8, a leading tilde for the home folder.
base::Result<std::string, SchemeError> decoded_path(GUri* uri) {
  // The result carries its length, so a decoded zero byte does not cut the path short. Null means
  // a malformed escape.
  GBytes* bytes = g_uri_unescape_bytes(g_uri_get_path(uri), -1, nullptr, nullptr);
  if (!bytes) return base::err(SchemeError{"invalid percent-encoding"});
  gsize len = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &len));
  std::string path(data ? data : "", len);
  g_bytes_unref(bytes);
  if (!base::utf8::is_valid(path)) {
    BASE_WARN(TARGET, "Failed to decode yeb url", base::log::f("err", "invalid utf-8"));
    return base::err(SchemeError{"invalid utf-8 in path"});
  }
  // The URL's path always starts with "/", so a home-relative one arrives as "/~/...".
  const size_t tilde = path.starts_with("/~") ? 1 : 0;
  // With HOME at /home/u, "/~/docs" becomes "/home/u/docs". "/~other/docs" stays as it is, since
  // only a lone tilde or one followed by a slash stands for the home folder, and so does every
  // path when HOME is not available.
  if (std::string_view rest = std::string_view(path).substr(tilde); rest == "~" || rest.starts_with("~/")) {
    if (auto home = yeb_os_shim::env::Env::real().get_path("HOME"))
      path = home->native() + std::string(rest.substr(1));
  }
  return path;
}

PathForm with_fallback(std::string path, Kind kind, const std::string& err) {
  PathForm out{std::move(path), std::nullopt};
  switch (kind) {
    case Kind::Unreadable:
      BASE_WARN(TARGET, "Failed to stat path", base::log::f("path_str", out.path), base::log::f("err", err));
      // With no attributes to go by, the spelling decides: "/mnt/x/" counts as a folder, "/mnt/x"
      // as a file.
      out.fallback = out.path.ends_with("/") ? "folder" : "file";
      break;
    case Kind::Folder:
      out.fallback = "folder";
      break;
    case Kind::File:
      out.fallback = "file";
      break;
    case Kind::Other:
      BASE_WARN(TARGET, "Unknown file type", base::log::f("path_str", out.path));
      break;
  }
  return out;
}

// The path's attributes, read on the blocking pool, choose the fallback.
base::Task<PathForm> path_form(std::string path) {
  std::pair<Kind, std::string> st;
  try {
    // The job captures a copy of the path, since the original is still needed for the result.
    auto job = base::blocking([path]() -> std::pair<Kind, std::string> {
      struct stat s {};
      // The error text is made inside the job because errno belongs to the thread that called
      // stat. stat follows links, so a link to a folder counts as a folder.
      if (::stat(path.c_str(), &s) != 0) return {Kind::Unreadable, g_strerror(errno)};
      return {S_ISDIR(s.st_mode) ? Kind::Folder : S_ISREG(s.st_mode) ? Kind::File : Kind::Other, ""};
    });
    st = co_await std::move(job);
  } catch (const std::exception&) {
    // A failed job counts as an unreadable path, so the request still gets an icon.
    st = {Kind::Unreadable, "background task failed"};
  }
  co_return with_fallback(std::move(path), st.first, st.second);
}

std::optional<std::string> builtin_icon(std::string_view name) {
  const auto& builtin = assets();
  auto it = builtin.find(name);
  return it == builtin.end() ? std::nullopt : std::optional<std::string>(it->second);
}

base::Task<std::optional<std::string>> platform_icon(IconAsset asset, PlatformIcons platform) {
  std::optional<std::string> png;
  try {
    // Asset and callbacks are copied into the job, which runs on another thread. A callback that
    // was not given counts as having no icon.
    auto job = base::blocking([asset, platform]() -> std::optional<std::string> {
      if (const auto* n = std::get_if<Named>(&asset))
        return platform.for_name ? platform.for_name(n->name) : std::nullopt;
      const auto& p = std::get<PathBased>(asset);
      return platform.for_path ? platform.for_path(p.path) : std::nullopt;
    });
    png = co_await std::move(job);
  } catch (const std::exception&) {
    // A lookup that throws is treated like one that finds nothing, so the caller goes on to its
    // fallback.
    png.reset();
  }
  co_return png;
}

// What one request asks for, read from its URL.
struct Plan {
  // handle_with tests error, then tinted, then path, and that order matters: a template request or
  // a path that failed to decode also gets the default asset at the end of plan_for.
  std::optional<SchemeError> error;
  std::optional<std::string> tinted;  // the template form's answer
  std::optional<std::string> path;    // the path form's path, still to examine
  std::optional<IconAsset> asset;
};

Plan plan_for(const std::string& text) {
  Plan plan;
  GError* error = nullptr;
  // ENCODED leaves the escapes in place, so the path is decoded once, in decoded_path: "%2520"
  // becomes "%20", not a space. An escaped "&" likewise does not split a query value.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    plan.error = SchemeError{error ? error->message : "invalid url"};
    g_clear_error(&error);
    return plan;
  }
  GHashTable* params = nullptr;
  if (const char* q = g_uri_get_query(uri))
    params = g_uri_parse_params(q, -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
  const char* raw_host = g_uri_get_host(uri);
  // An IP address counts as no host, which leads to the template icon.
  const std::string host = raw_host && !g_hostname_is_ip_address(raw_host) ? raw_host : "";
  if (host == "template") {
    auto colour = param(params, "color");
    // A missing or malformed colour gives the template untinted instead of an error.
    auto tinted = tinted_template(colour ? util::parse_hex_rgb(*colour) : std::nullopt);
    plan.tinted = tinted ? std::move(*tinted) : std::string(template_png());
  } else if (host == "icon" || host == "asset") {
    // "asset" wins over "type" when both are given.
    auto name = param(params, "asset");
    if (!name) name = param(params, "type");
    if (name) plan.asset = Named{std::move(*name)};
  } else if (host == "path") {
    auto path = decoded_path(uri);
    if (path) {
      plan.path = std::move(*path);
    } else {
      plan.error = std::move(path).error();
    }
  }
  if (params) g_hash_table_unref(params);
  g_uri_unref(uri);
  // Guarantees that a plan without an error has an asset or a path, which handle_with relies on
  // when it dereferences the asset.
  if (!plan.asset && !plan.path) plan.asset = Named{"template"};
  return plan;
}
}  // namespace

const std::map<std::string_view, std::string_view>& assets() {
  // Built on first use, not during static initialization, when the table from another source file
  // might not be constructed yet.
  static const std::map<std::string_view, std::string_view> map(detail::BUILTIN_ICONS.begin(),
                                                                detail::BUILTIN_ICONS.end());
  return map;
}

// at() throws when the name is missing, so the built-in table must contain "template", the last
// resort of each lookup.
std::string_view template_png() { return assets().at("template"); }

// A value of 200 with a tint of 128 gives 200*128/256 = 100. Dividing by 256 makes even a tint of
// 255 darken slightly: 255 becomes 254. The cast to uint8_t keeps bytes above 127 from counting as
// negative, and an incomplete last pixel is left alone.
void tint_rgba(std::string& pixels, util::Rgb tint) {
  const uint8_t c[3] = {tint.r, tint.g, tint.b};
  for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
    for (int k = 0; k < 3; ++k) {
      pixels[i + k] = static_cast<char>(static_cast<uint8_t>(pixels[i + k]) * c[k] / 256);
    }
  }
}

SchemeResponse build_asset_response(std::string bytes) {
  return util::plain(200, "image/png", std::move(bytes));
}

base::Task<SchemeResponse> cached_asset_response(IconAsset asset, std::optional<std::string> fallback,
                                                 PlatformIcons platform) {
  BASE_TRACE(TARGET, "building response for asset", base::log::dbg("asset", asset));
  const auto* named = std::get_if<Named>(&asset);
  // Only a named asset can match a built-in icon directly; a path goes straight to the platform.
  std::optional<std::string> png = named ? builtin_icon(named->name) : std::nullopt;
  if (!png) {
    // Built before the co_await: g++ 12 mishandles argument temporaries inside one.
    auto lookup = platform_icon(asset, platform);
    png = co_await std::move(lookup);
  }
  if (!png && fallback) png = builtin_icon(*fallback);
  co_return build_asset_response(png ? std::move(*png) : std::string(template_png()));
}

base::Task<SchemeResult> handle_with(SchemeRequest request, PlatformIcons platform) {
  BASE_DEBUG(TARGET, "Yeb protocol request", base::log::f("uri", request.uri));
  Plan plan = plan_for(request.uri);
  SchemeResult out = base::err(SchemeError{""});
  if (plan.error) {
    out = base::err(std::move(*plan.error));
  } else if (plan.tinted) {
    out = build_asset_response(std::move(*plan.tinted));
  } else {
    std::optional<std::string> fallback;
    if (plan.path) {
      auto examine = path_form(std::move(*plan.path));
      PathForm form = co_await std::move(examine);
      // Holds the path with the home folder already filled in, so the platform looks up the same
      // file whose attributes chose the fallback.
      plan.asset = PathBased{std::move(form.path)};
      fallback = std::move(form.fallback);
    }
    auto answer = cached_asset_response(std::move(*plan.asset), std::move(fallback), std::move(platform));
    out = co_await std::move(answer);
  }
  co_return out;
}

}  // namespace yeb_desktop::protocol::icons
