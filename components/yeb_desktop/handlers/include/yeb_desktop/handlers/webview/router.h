#pragma once
// Page-interface requests: decoded from the page's base64 text, run with a time limit, and answered
// to the requesting window only. Window placement and focus requests share one serial lane, and
// requests that change files another, so a page's writes to one file land in order.

#include <functional>
#include <optional>
#include <string>

#include "base/async/mpsc.h"
#include "base/async/runtime.h"
#include "base/result.h"
#include "base/time.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop_api/error.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_proto/messages.h"

namespace yeb_desktop::handlers::webview {

struct PageRequest {
  core::webview::WindowId window_id;
  std::string payload;                                    // base64 of a ClientOriginatedMessage
  std::optional<core::webview::PageLoad> page_load = {};  // the page load that posted it
};

// Base64 or message failures, or a message without id.
using RequestDecodeError = yeb_desktop_api::error::Error;

// Base64, then the message, which must carry an id.
[[nodiscard]] base::Result<::yeb::ClientOriginatedMessage, RequestDecodeError> request_from_b64(
    std::string_view text);

// Answers one decoded request; the router fills in the id.
using PageRequestHandler = std::function<base::Task<::yeb::ServerOriginatedMessage>(
    core::webview::RequestSource, ::yeb::ClientOriginatedMessage)>;

// Answers ping, refuses everything else: for tests, and for a window manager built without the
// page interface's services.
base::Task<::yeb::ServerOriginatedMessage> ping_only_handler(core::webview::RequestSource source,
                                                             ::yeb::ClientOriginatedMessage request);

// The page interface's dispatcher behind both roads (script messages and the api scheme). `native`
// does the window, terminal and onboarding work; `context` gives each request its context, told
// which window and page load asked.
using RequestContextFactory =
    std::function<yeb_desktop_api::RequestContext(const core::webview::RequestSource&)>;
PageRequestHandler api_dispatcher(std::shared_ptr<yeb_desktop_api::EventHandler> native,
                                  RequestContextFactory context);

// Why a request's page-supplied geometry is refused: a size that is negative or not finite, or an
// anchor offset that is not finite. None when it may go on.
std::optional<std::string> refused_geometry(const ::yeb::ClientOriginatedMessage& request);

enum class Lane { Own, Window, Files };
Lane lane_of(const ::yeb::ClientOriginatedMessage& request);

// Runs one request and sends the reply to its window, for the page load that asked only.
base::Task<void> api_request(core::webview::RequestSource source,
                             base::Result<::yeb::ClientOriginatedMessage, RequestDecodeError> request,
                             core::event::EventLoopProxy proxy, PageRequestHandler handler,
                             base::Duration limit = base::Duration::from_secs(60));

// Routes every request of `rx` until it closes.
base::Task<void> page_request_router(base::mpsc::Receiver<PageRequest> rx, core::event::EventLoopProxy proxy,
                                     PageRequestHandler handler);

}  // namespace yeb_desktop::handlers::webview
