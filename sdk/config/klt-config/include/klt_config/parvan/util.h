#pragma once
// What every provider that takes temporary credentials from the security-token service shares:
// turning its answer into credentials, and the role session name used when none is configured.

#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "klt_credential_types/provider.h"
#include "klt_sdk_parvan/types.h"

namespace klt_config::parvan::util {

// The account id is the fifth ':'-separated piece of the assumed role's BRN.
[[nodiscard]] klt_credential_types::provider::credentials::CredentialsResult into_credentials(
    std::optional<klt_sdk_parvan::types::Credentials> credentials,
    std::optional<klt_sdk_parvan::types::AssumedRoleUser> assumed_role_user, std::string_view provider_name);

// `base` + "-" + the whole milliseconds since the Unix epoch (a time before it counts as the epoch).
std::string default_session_name(std::string_view base, base::SystemTime t);

}  // namespace klt_config::parvan::util
