#include "yeb_desktop/platform/icons.h"

#include <mutex>

#include "macos_utils/image.h"

namespace yeb_desktop::platform {

namespace {

std::mutex& theme_mu() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string> as_text(std::optional<macos_utils::image::Png> png) {
  if (!png) return std::nullopt;
  return std::string(png->begin(), png->end());
}

}  // namespace

std::optional<std::string> icon_for_name(std::string_view name) {
  std::lock_guard lk(theme_mu());
  return as_text(macos_utils::image::png_for_name(name));
}

std::optional<std::string> icon_for_path(std::string_view path) {
  std::lock_guard lk(theme_mu());
  return as_text(macos_utils::image::png_for_path(path));
}

}  // namespace yeb_desktop::platform
