#pragma once
// The "icon" scheme (also under its former name "yeb"): icons for the autocomplete page as PNG
// images. Until the platform layer can draw file icons, every request is answered with the
// built-in template icon, tinted when the URL asks for a colour.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "yeb_desktop/protocol/util.h"

namespace yeb_desktop::protocol::util {

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Exactly six hexadecimal digits, no "#".
std::optional<Rgb> parse_hex_rgb(std::string_view text);

}  // namespace yeb_desktop::protocol::util

namespace yeb_desktop::protocol::icons {

// The built-in template icon: a 32 by 32 RGBA PNG.
std::string_view template_png();

// Multiplies each pixel's colour by `tint` / 256; alpha stays. RGBA bytes, four per pixel.
void tint_rgba(std::string& pixels, util::Rgb tint);

base::Task<SchemeResult> handle(SchemeRequest request, webview::WindowId window, yeb_os_shim::Context ctx);

}  // namespace yeb_desktop::protocol::icons
