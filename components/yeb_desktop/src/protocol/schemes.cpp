/*
 * Registers the "api" URI scheme on one window's web context, so that page requests to it run
 * through api::handle with the dispatcher taken from the services. The scheme is marked
 * CORS-enabled first, then handed to wrap_custom_protocol together with the window id, the context
 * and the executor.
 */
#include "yeb_desktop/protocol/schemes.h"

#include <webkit2/webkit2.h>

#include "yeb_desktop/protocol/api.h"
#include "yeb_desktop/protocol/custom_protocol.h"

namespace yeb_desktop::protocol {

void register_window_schemes(WebKitWebContext* context, const webview::WindowId& window,
                             SchemeServices services) {
  // Pages of another scheme may reach "api" only through the cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), "api");
  SchemeHandler api = [dispatcher = std::move(services.dispatcher)](
                          SchemeRequest request, webview::WindowId id, yeb_os_shim::Context) {
    return api::handle(std::move(request), std::move(id), dispatcher);
  };
  utils::wrap_custom_protocol(context, "api",
                              {"api", window, std::move(api), std::move(services.ctx), utils::Cors::OwnPages},
                              services.executor);
}

}  // namespace yeb_desktop::protocol
