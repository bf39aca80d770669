#include "yeb_desktop/protocol/spec.h"

namespace yeb_desktop::protocol::spec {

// Without a client for the spec sources there is nothing to fetch from.
base::Task<SchemeResult> handle(SchemeRequest, webview::WindowId, yeb_os_shim::Context) {
  co_return util::res_404();
}

}  // namespace yeb_desktop::protocol::spec
