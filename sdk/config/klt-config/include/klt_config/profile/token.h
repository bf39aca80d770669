#pragma once
// The bearer token of the selected profile: on first use the profile files are read once and the
// profile's sso-session gets one SSO token provider, which answers every later request. A profile
// without an sso-session has no token to offer ("not loaded"); a profile set that cannot be read
// or resolved is a configuration error, handed to the first request only.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "klt_config/profile/cell.h"
#include "klt_config/profile/credentials/repr.h"
#include "klt_config/provider_config.h"
#include "klt_config/sso/token.h"
#include "klt_credential_types/provider.h"
#include "klt_runtime/env_config/file.h"
#include "klt_runtime/env_config/section.h"
#include "klt_tamber_async/once_cell.h"
#include "klt_types/sdk_config.h"

namespace klt_config::profile::token {

// The SSO settings of a profile whose base credentials come from an sso-session.
struct SsoSessionBase {
  std::string session_name;
  std::string start_url;
  std::string region;
};

// The sso-session the selected profile's chain rests on, none when it rests on something else, or
// the error that keeps the chain from resolving.
[[nodiscard]] base::Result<std::optional<SsoSessionBase>, credentials::ProfileFileError> sso_session_base(
    const klt_runtime::env_config::section::EnvConfigSections& sections);

class ProfileFileTokenProvider;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& c) & {
    provider_config_ = c;
    return *this;
  }
  Builder& profile_name(std::string n) & {
    profile_name_ = std::move(n);
    return *this;
  }
  Builder& profile_files(klt_runtime::env_config::file::EnvConfigFiles f) & {
    profile_files_ = std::move(f);
    return *this;
  }
  // Reads nothing.
  ProfileFileTokenProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<std::string> profile_name_;
  std::optional<klt_runtime::env_config::file::EnvConfigFiles> profile_files_;
};

class ProfileFileTokenProvider final : public klt_credential_types::provider::token::ProvideToken {
 public:
  static Builder builder() { return Builder(); }

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideToken provide_token() const override;

  // The SSO token provider of the profile's sso-session, or the reason there is none.
  static base::Result<std::shared_ptr<const sso::token::SsoTokenProvider>,
                      klt_credential_types::provider::error::TokenError>
  create_token_provider(const klt_types::sdk_config::SdkConfig& sdk_config,
                        const provider_config::ProviderConfig& provider_config,
                        const klt_runtime::env_config::section::EnvConfigSections& sections);

  struct State {
    State(klt_types::sdk_config::SdkConfig s, provider_config::ProviderConfig p)
        : sdk_config(std::move(s)), provider_config(std::move(p)) {}
    klt_types::sdk_config::SdkConfig sdk_config;
    provider_config::ProviderConfig provider_config;
    // A construction error is handed out once; later requests get "already taken".
    cell::ErrorTakingOnceCell<sso::token::SsoTokenProvider, klt_credential_types::provider::error::TokenError>
        inner_provider;
  };

 private:
  friend class Builder;
  explicit ProfileFileTokenProvider(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace klt_config::profile::token
