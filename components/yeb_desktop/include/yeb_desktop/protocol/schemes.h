#pragma once
// The URL schemes a window's web context registers, set up in one call.

#include "base/async/runtime.h"
#include "yeb_desktop/webview/router.h"
#include "yeb_os_shim/context.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace yeb_desktop::protocol {

struct SchemeServices {
  base::Executor executor;                 // where the requests run
  yeb_os_shim::Context ctx;                // handed to every handler
  webview::PageRequestHandler dispatcher;  // behind the "api" scheme
};

// Registers the window's schemes on its context: "api" for both windows. Main thread only.
void register_window_schemes(WebKitWebContext* context, const webview::WindowId& window,
                             SchemeServices services);

}  // namespace yeb_desktop::protocol
