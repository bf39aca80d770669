#pragma once
// The icon both windows carry, and a screen rectangle that tells whether it holds a point.

#include <string_view>

#include "base/debug.h"
#include "yeb_desktop/core/webview/window_id.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace yeb_desktop::protocol::utils {

// The built-in 512 by 512 window icon as PNG bytes.
std::string_view window_icon_png();
// The window icon as 8-bit RGBA; a new reference. Fatal when the built-in image does not decode.
GdkPixbuf* icon();
// PNG bytes as 8-bit RGBA (an alpha channel added where the image has none); a new reference, or
// null when the bytes do not decode.
GdkPixbuf* decode_rgba(std::string_view png);

struct Rect {
  core::webview::Position position;  // the top-left corner
  core::webview::Size size;
  // All four edges count as inside. `scale` (physical pixels per point) must be a positive normal
  // number.
  bool contains(const core::webview::Position& point, double scale) const;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_desktop::protocol::utils
