#pragma once
// Finishing a social sign-in: the portal's authorisation code is exchanged at the product's social
// sign-in service, the token stored, and the code-assistant profile it names selected.

#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_auth/error.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::social {

inline constexpr std::string_view PROFILE_KEY = "api.driftquill.profile";
inline constexpr std::string_view SELECTED_CUSTOMIZATION_KEY = "api.selectedCustomization";
inline constexpr std::string_view PROFILE_NAME = "Social_Default_Profile";
inline constexpr std::string_view USER_AGENT = "Torvo-CLI";

// "Google" and "GitHub", as the dashboard shows them.
std::string_view display_text(SocialProvider provider);

// Selects the token's profile when it names one; a failure is logged only.
void save_profile_if_any(const SocialToken& token);

[[nodiscard]] base::Task<error::Result<void>> exchange_social_token(SecretStore store, std::string code,
                                                                    std::string code_verifier,
                                                                    std::string redirect_uri,
                                                                    SocialProvider provider);

}  // namespace yeb_auth::social
