#pragma once
// The page interface as the application serves it: what each request's context carries into the
// dispatcher both roads (script messages and the api scheme) run.

#include <memory>

#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_desktop_api/kv.h"
#include "yeb_desktop_api/page_requests.h"
#include "yeb_desktop_api/services.h"

namespace yeb_desktop::startup::page_interface {

// What every request's context shares: the sign-in flows' store and state, and the services.
struct Shared {
  std::shared_ptr<yeb_desktop_api::kv::KVStore> kv;
  std::shared_ptr<yeb_desktop_api::page_requests::auth::PkceState> pkce;
  std::shared_ptr<const yeb_desktop_api::services::Services> services;
};

// Each request gets a fresh OS handle, the requesting window as its origin and the page load that
// sent it.
handlers::webview::RequestContextFactory context_factory(Shared shared);

}  // namespace yeb_desktop::startup::page_interface
