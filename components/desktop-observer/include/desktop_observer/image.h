#pragma once
// PNG icons of files and file types, 32 by 32: the content type of the file or extension, its icon
// from the desktop's icon theme.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_observer::image {

using Png = std::vector<uint8_t>;

// The icon of a file type, given as an extension ("txt"), a content type ("text/plain") or the
// generic names "file" and "folder".
std::optional<Png> png_for_name(std::string_view name);
// The icon of an existing file or folder; for a path that does not exist, the icon of its
// extension's type; none without one.
std::optional<Png> png_for_path(std::string_view path);
// The extension of a path's last component: none for "..", a name without a dot, or one whose only
// dot leads it.
std::optional<std::string> extension_of(std::string_view path);

}  // namespace desktop_observer::image
