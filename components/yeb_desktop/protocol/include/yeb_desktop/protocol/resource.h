#pragma once
// The "ycliresource" scheme: each window's page files from its own folder of the resources folder,
// never a file outside it, except through a link into the shared folder both windows use.

#include <filesystem>
#include <optional>
#include <string_view>

#include "yeb_desktop/protocol/util.h"

namespace yeb_desktop::protocol::resource {

// The window folders.
inline constexpr std::string_view Autocomplete = "autocomplete";
inline constexpr std::string_view Dashboard = "dashboard";
// Files both windows load; a window's folder links to them.
inline constexpr std::string_view Shared = "shared";

// The Content-Type for a file name's extension, or none when the content must decide.
std::optional<std::string_view> content_type_for(const std::filesystem::path& file);
// The type a file's leading bytes show, "application/octet-stream" when none.
std::string_view sniff(std::string_view bytes);

// Serves `request` from `folder` of the resources folder (`resources`, or the context's when none).
base::Task<SchemeResult> handle(SchemeRequest request, std::string_view folder, yeb_os_shim::Context ctx,
                                std::optional<std::filesystem::path> resources = std::nullopt);

}  // namespace yeb_desktop::protocol::resource
