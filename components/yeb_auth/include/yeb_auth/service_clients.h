#pragma once
// The real clients behind services.h: the OIDC sign-in service client of a region and the shared
// HTTPS client. The application installs them once at start-up.

#include <memory>
#include <string>
#include <string_view>

#include "klt_sdk_ssooidc/client.h"
#include "yeb_auth/services.h"

namespace yeb_auth::services {

// The name the sign-in service sees this application by.
inline constexpr std::string_view APP_NAME = "BelvaneY-For-CLI";

// The sign-in service client's configuration for `region`: the region's own endpoint (unless the
// service's endpoint setting moves it), three attempts, 12 s of stalled-stream grace.
klt_sdk_ssooidc::Config oidc_config(const std::string& region);

// The sign-in service client of `region` (a checked region name); null when it cannot be built.
std::shared_ptr<const OidcApi> oidc_client(const std::string& region);

// The same over a configuration of the caller's (another endpoint or HTTP client).
std::shared_ptr<const OidcApi> oidc_client(klt_sdk_ssooidc::Config config);

// Installs the real clients.
void install_defaults();

}  // namespace yeb_auth::services
