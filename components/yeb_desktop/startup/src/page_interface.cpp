#include "yeb_desktop/startup/page_interface.h"

namespace yeb_desktop::startup::page_interface {

handlers::webview::RequestContextFactory context_factory(Shared shared) {
  return [shared = std::move(shared)](const core::webview::RequestSource& source) {
    yeb_desktop_api::RequestContext c;
    c.kv = shared.kv;
    c.pkce = shared.pkce;
    c.services = shared.services;
    c.origin = source.window.text();
    c.page_load = source.page_load;
    return c;
  };
}

}  // namespace yeb_desktop::startup::page_interface
