#pragma once
// The page interface as the application serves it: the native side of the page requests and the
// dispatcher both roads (script messages and the api scheme) run.

#include <memory>
#include <string>

#include "yeb_desktop/event.h"
#include "yeb_desktop/webview/notification.h"
#include "yeb_desktop/webview/router.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_desktop_api/kv.h"
#include "yeb_desktop_api/requests.h"
#include "yeb_desktop_api/services.h"

namespace yeb_desktop::page_interface {

// What the native side reaches of the application.
struct NativeShared {
  event::EventLoopProxy proxy;
  std::shared_ptr<webview::WebviewNotificationsState> notifications;
};

// The native side the application has so far: the pages' notification subscriptions and the
// sign-in callback. The window, terminal and onboarding requests answer that they are not
// available until their handlers are plugged in here.
std::shared_ptr<yeb_desktop_api::EventHandler> app_event_handler(NativeShared shared);

// The name of a notification kind in answer texts ("NotifyOnPrompt").
std::string notification_debug_name(::yeb::NotificationType type);

// What every request's context shares: the sign-in flows' store and state, and the services.
struct Shared {
  std::shared_ptr<yeb_desktop_api::kv::KVStore> kv;
  std::shared_ptr<yeb_desktop_api::requests::auth::PkceState> pkce;
  std::shared_ptr<const yeb_desktop_api::services::Services> services;
};

// Each request gets a fresh OS handle and the requesting window as its origin.
webview::RequestContextFactory context_factory(Shared shared);

}  // namespace yeb_desktop::page_interface
