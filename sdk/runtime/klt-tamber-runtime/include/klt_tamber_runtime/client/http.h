#pragma once
// The default HTTPS client of the newer stack.

#include <optional>
#include <string_view>

#include "klt_tamber_runtime_api/client/behavior_version.h"
#include "klt_tamber_runtime_api/client/http.h"

namespace klt_tamber_runtime::client::http {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::http";

// The stack's own connection-pool settings and the behaviour version's proxy rules. Always present.
std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> default_https_client(
    klt_tamber_runtime_api::client::behavior_version::BehaviorVersion version);

}  // namespace klt_tamber_runtime::client::http
