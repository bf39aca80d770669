#include "yeb_desktop/protocol/utils/window.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

#include "base/fatal.h"
#include "base/overload.h"

namespace yeb_desktop::protocol::icons::detail {
extern const std::string_view WINDOW_ICON_PNG;
}

namespace yeb_desktop::protocol::utils {
namespace {

struct Logical {
  double x, y;
};

Logical logical(const core::webview::Position& p, double scale) {
  return std::visit(base::Overload{
                        [&](const core::webview::PhysicalPosition& v) {
                          return Logical{v.x / scale, v.y / scale};
                        },
                        [](const core::webview::LogicalPosition& v) {
                          return Logical{v.x, v.y};
                        },
                    },
                    p);
}

Logical logical(const core::webview::Size& s, double scale) {
  return std::visit(base::Overload{
                        [&](const core::webview::PhysicalSize& v) {
                          return Logical{v.width / scale, v.height / scale};
                        },
                        [](const core::webview::LogicalSize& v) {
                          return Logical{v.width, v.height};
                        },
                    },
                    s);
}

}  // namespace

std::string_view window_icon_png() { return protocol::icons::detail::WINDOW_ICON_PNG; }

GdkPixbuf* decode_rgba(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool ok =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
  g_object_unref(loader);
  return rgba;
}

GdkPixbuf* icon() {
  GdkPixbuf* rgba = decode_rgba(window_icon_png());
  if (!rgba) base::fatal("Failed to open icon path");
  if (gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4 ||
      gdk_pixbuf_get_width(rgba) <= 0 || gdk_pixbuf_get_height(rgba) <= 0) {
    base::fatal("Failed to open icon");
  }
  return rgba;
}

bool Rect::contains(const core::webview::Position& point, double scale) const {
  if (!std::isnormal(scale) || scale < 0) base::fatal("scale factor must be a positive normal number");
  const Logical p = logical(point, scale), corner = logical(position, scale), extent = logical(size, scale);
  return corner.x <= p.x && p.x <= corner.x + extent.x && corner.y <= p.y && p.y <= corner.y + extent.y;
}

void Rect::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Rect").field("position", position).field("size", size).finish();
}

}  // namespace yeb_desktop::protocol::utils
