#pragma once
// The URL schemes a window's web context registers, set up in one call.

#include <filesystem>
#include <functional>
#include <optional>

#include "base/async/runtime.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop/protocol/icons.h"
#include "yeb_os_shim/context.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace yeb_desktop::protocol {

struct SchemeServices {
  base::Executor executor;                           // where the requests run
  yeb_os_shim::Context ctx;                          // handed to every handler
  handlers::webview::PageRequestHandler dispatcher;  // behind the "api" scheme
  // Holds each window's page folder; the context's resources folder when none.
  std::optional<std::filesystem::path> resources_dir = std::nullopt;
  // The page load showing in the window; page requests carry it so their effects stay with it.
  std::function<core::webview::PageLoad()> page_load = nullptr;
  icons::PlatformIcons icons = {};  // behind "icon" and "yeb"
};

// Registers the window's schemes on its context: the autocomplete window gets "yeb", "icon",
// "spec", "ycliresource" and "api", the dashboard "ycliresource" and "api". Main thread only.
void register_window_schemes(WebKitWebContext* context, const core::webview::WindowId& window,
                             SchemeServices services);

}  // namespace yeb_desktop::protocol
