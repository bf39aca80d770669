#pragma once
// The "spec" scheme: completion specs for the autocomplete page. Until the completion-spec
// sources are reachable from here, every spec is not found.

#include "yeb_desktop/protocol/util.h"

namespace yeb_desktop::protocol::spec {

base::Task<SchemeResult> handle(SchemeRequest request, webview::WindowId window, yeb_os_shim::Context ctx);

}  // namespace yeb_desktop::protocol::spec
