#pragma once
// Attaches an asynchronous scheme handler to a webview's URL scheme: each request runs as its own
// task, a failed handler becomes a 500 answer, and every answer carries its request number and the
// registration's cross-origin answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/async/runtime.h"
#include "yeb_desktop/protocol/util.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace yeb_desktop::protocol::utils {

using protocol::SchemeHandler;
using protocol::SchemeRequest;
using protocol::SchemeResponse;

// Which requests a scheme serves, decided before its handler runs, and who may read its answers.
enum class Cors {
  // Loads that name no origin (images, scripts, navigations) and requests from the application's
  // own pages; every origin may read the answers ("*").
  Open,
  // Only requests that name one of the application's own pages as their origin, from a view that
  // shows one; the answers name that origin, and its preflights are granted.
  OwnPages,
};

struct Registration {
  std::string label;  // for logs only
  core::webview::WindowId window;
  SchemeHandler handler;
  yeb_os_shim::Context ctx;
  Cors cors = Cors::Open;
  // The page load showing in the registration's window, read as each request arrives.
  std::function<core::webview::PageLoad()> page_load = nullptr;
};

// The process-wide request number: 0 for the first request, whatever the scheme or window.
uint64_t next_request_id();

// The task of one request: refuses it (403) when it comes from a page the registration does not
// serve, or runs the handler (or answers a granted preflight), and stamps the answer.
base::Task<SchemeResponse> run_custom_protocol(const Registration& reg, SchemeRequest request, uint64_t id);

// Registers `scheme` on the context; its requests run on `executor` and are answered on the main
// thread. Main thread only.
void wrap_custom_protocol(WebKitWebContext* context, const char* scheme, Registration reg,
                          base::Executor executor);

}  // namespace yeb_desktop::protocol::utils
