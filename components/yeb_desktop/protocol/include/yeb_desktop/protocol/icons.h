#pragma once
// The "icon" scheme (also under its former name "yeb"): icons for the autocomplete page as PNG
// images: the built-in ones, the platform's icons of files, folders and file types, and the
// template icon tinted with a colour.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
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

// ASSETS: the built-in icons by name, each a 32 by 32 RGBA PNG.
const std::map<std::string_view, std::string_view>& assets();
// The built-in template icon.
std::string_view template_png();

struct Named {
  std::string name;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("Named").field(name).finish(); }
};
struct PathBased {
  std::string path;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("PathBased").field(path).finish(); }
};
using IconAsset = std::variant<Named, PathBased>;

// The platform's icons: of a file type (an extension, a content type, "file" or "folder") and of
// a file-system path; none when it has no icon. Given by whoever registers the scheme; without
// them only the built-in icons answer.
struct PlatformIcons {
  std::function<std::optional<std::string>(std::string_view)> for_name;
  std::function<std::optional<std::string>(std::string_view)> for_path;
};

// Multiplies each pixel's colour by `tint` / 256; alpha stays. RGBA bytes, four per pixel.
void tint_rgba(std::string& pixels, util::Rgb tint);

// 200, image/png, the bytes.
SchemeResponse build_asset_response(std::string bytes);
// The asset's PNG: a built-in name, else the platform's icon, else the fallback's built-in icon,
// else the template.
base::Task<SchemeResponse> cached_asset_response(IconAsset asset, std::optional<std::string> fallback,
                                                 PlatformIcons platform);

base::Task<SchemeResult> handle_with(SchemeRequest request, PlatformIcons platform);

}  // namespace yeb_desktop::protocol::icons
