#pragma once
// Temporary role credentials from the user's SSO sign-in: the SSO access token (from the session's
// token provider, or from the cache file the start URL names when the profile has no session) is
// exchanged through the SSO portal's GetRoleCredentials for one account and role.

#include <memory>
#include <optional>
#include <string>

#include "base/debug.h"
#include "klt_config/provider_config.h"
#include "klt_config/sso/token.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_async/time.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/region.h"
#include "klt_types/sdk_config.h"

namespace klt_config::sso::credentials {

struct SsoProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  klt_types::region::Region region;
  // Present: the token comes from this sso-session's token provider.
  std::optional<std::string> session_name;

  void debug_fmt(base::Formatter& f) const;
};

class SsoCredentialsProvider final : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  SsoCredentialsProvider(const provider_config::ProviderConfig& provider_config, SsoProviderConfig config);
  static SsoCredentialsProvider new_(const provider_config::ProviderConfig& provider_config,
                                     SsoProviderConfig config) {
    return SsoCredentialsProvider(provider_config, std::move(config));
  }

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // One whole lookup; nothing is kept between calls.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

 private:
  klt_types::os_shim_internal::Fs fs_;
  klt_types::os_shim_internal::Env env_;
  SsoProviderConfig sso_provider_config_;
  klt_types::sdk_config::SdkConfig sdk_config_;
  std::optional<token::SsoTokenProvider> token_provider_;
  klt_tamber_async::time::SharedTimeSource time_source_;
};

}  // namespace klt_config::sso::credentials
