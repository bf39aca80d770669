#pragma once
// Attaches an asynchronous scheme handler to a webview's URL scheme: each request runs as its own
// task, a failed handler becomes a 500 answer, and every answer carries its request number and the
// registration's cross-origin answer.

#include <atomic>
#include <cstdint>
#include <string>

#include "base/async/runtime.h"
#include "yeb_desktop/protocol/util.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace yeb_desktop::utils {

using protocol::SchemeHandler;
using protocol::SchemeRequest;
using protocol::SchemeResponse;

// Who may read a scheme's answers from another origin.
enum class Cors {
  Open,      // every origin ("*")
  OwnPages,  // only the application's own pages, named; preflights from them are granted
};

struct Registration {
  std::string label;  // for logs only
  webview::WindowId window;
  SchemeHandler handler;
  yeb_os_shim::Context ctx;
  Cors cors = Cors::Open;
};

// The process-wide request number: 0 for the first request, whatever the scheme or window.
uint64_t next_request_id();

// The task of one request: runs the handler (or answers a granted preflight) and stamps the answer.
base::Task<SchemeResponse> run_custom_protocol(const Registration& reg, SchemeRequest request, uint64_t id);

// Registers `scheme` on the context; its requests run on `executor` and are answered on the main
// thread. Main thread only.
void wrap_custom_protocol(WebKitWebContext* context, const char* scheme, Registration reg,
                          base::Executor executor);

}  // namespace yeb_desktop::utils
