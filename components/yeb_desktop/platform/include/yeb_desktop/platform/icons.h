#pragma once
// The desktop's icons of files and file types as PNG bytes, for the icon scheme. Any thread: the
// lookups take turns, the desktop's icon theme is not safe from two threads at once.

#include <optional>
#include <string>
#include <string_view>

namespace yeb_desktop::platform {

// Of a file type: an extension, a content type, "file" or "folder"; none without one.
std::optional<std::string> icon_for_name(std::string_view name);
// Of a file-system path: its own, else for a path ending in "/" a folder's, else its extension's,
// else the generic document's.
std::optional<std::string> icon_for_path(std::string_view path);

}  // namespace yeb_desktop::platform
