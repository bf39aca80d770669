#include "yeb_desktop/protocol/schemes.h"

#include <webkit2/webkit2.h>

#include "yeb_desktop/protocol/api.h"
#include "yeb_desktop/protocol/custom_protocol.h"
#include "yeb_desktop/protocol/icons.h"
#include "yeb_desktop/protocol/resource.h"
#include "yeb_desktop/protocol/spec.h"

namespace yeb_desktop::protocol {

void register_window_schemes(WebKitWebContext* context, const core::webview::WindowId& window,
                             SchemeServices services) {
  const bool popup = window == core::webview::autocomplete_id();
  auto add = [&](const char* scheme, std::string label, SchemeHandler handler, utils::Cors cors) {
    utils::wrap_custom_protocol(context, scheme,
                                {std::move(label), window, std::move(handler), services.ctx, cors,
                                 cors == utils::Cors::OwnPages ? services.page_load : nullptr},
                                services.executor);
  };
  if (popup) {
    auto icon = [platform = services.icons](SchemeRequest r, core::webview::WindowId, yeb_os_shim::Context) {
      return icons::handle_with(std::move(r), platform);
    };
    add("yeb", "yeb", icon, utils::Cors::Open);  // the icon scheme's former name
    add("icon", "icon", icon, utils::Cors::Open);
    add("spec", "spec", spec::handle, utils::Cors::Open);
  }
  const std::string_view folder = popup ? resource::Autocomplete : resource::Dashboard;
  add(
      "ycliresource", popup ? "ycliresource::Autocomplete" : "ycliresource::Dashboard",
      [folder, dir = services.resources_dir](SchemeRequest r, core::webview::WindowId,
                                             yeb_os_shim::Context ctx) {
        return resource::handle(std::move(r), folder, std::move(ctx), dir);
      },
      utils::Cors::Open);
  // Pages of another scheme may reach "api" only through the cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), "api");
  add(
      "api", "api",
      [dispatcher = services.dispatcher](SchemeRequest r, core::webview::WindowId id, yeb_os_shim::Context) {
        return api::handle(std::move(r), std::move(id), dispatcher);
      },
      utils::Cors::OwnPages);
}

}  // namespace yeb_desktop::protocol
