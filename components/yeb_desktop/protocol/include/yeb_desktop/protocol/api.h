#pragma once
// The page interface as a URL scheme: one protobuf request in the body of a POST, its reply in the
// body of the answer. It ends in the same dispatcher as the script-message road.

#include <string_view>

#include "base/time.h"
#include "yeb_desktop/handlers/webview/router.h"
#include "yeb_desktop/protocol/util.h"

namespace yeb_desktop::protocol::api {

inline constexpr std::string_view APPLICATION_YEB_API = "application/yeb-api";

// A header value in quoted form: "\"" escaped, bytes outside visible ASCII (tab aside) as \xNN.
std::string quoted_header_value(std::string_view value);

base::Task<SchemeResult> handle(SchemeRequest request, core::webview::WindowId window,
                                handlers::webview::PageRequestHandler dispatcher,
                                base::Duration limit = base::Duration::from_secs(60));

}  // namespace yeb_desktop::protocol::api
