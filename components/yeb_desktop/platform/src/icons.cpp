#include "yeb_desktop/platform/icons.h"

#include <mutex>

#include "base/utf8.h"
#include "desktop_observer/image.h"

namespace yeb_desktop::platform {

namespace {

std::mutex& theme_mu() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string> as_text(std::optional<desktop_observer::image::Png> png) {
  if (!png) return std::nullopt;
  return std::string(png->begin(), png->end());
}

}  // namespace

std::optional<std::string> icon_for_name(std::string_view name) {
  std::lock_guard lk(theme_mu());
  return as_text(desktop_observer::image::png_for_name(name));
}

std::optional<std::string> icon_for_path(std::string_view path) {
  namespace image = desktop_observer::image;
  std::lock_guard lk(theme_mu());
  if (auto own = image::png_for_path(path)) return as_text(std::move(own));
  // A folder that surely exists stands for any folder.
  if (path.ends_with("/")) {
    if (auto folder = image::png_for_path("/bin")) return as_text(std::move(folder));
  }
  if (auto ext = image::extension_of(path); ext && base::utf8::is_valid(*ext)) {
    if (auto of_type = image::png_for_name(*ext)) return as_text(std::move(of_type));
  }
  return as_text(image::png_for_name("file"));
}

}  // namespace yeb_desktop::platform
