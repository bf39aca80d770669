#pragma once
// The profile files' credential setup as an abstract chain: one base step that yields the first
// credentials and the role hops applied over it, nearest to the base first. Reads no file and
// makes no request; texts are views into the profile set, which must outlive the chain.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_config/sensitive_command.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/env_config/section.h"
#include "klt_runtime/env_config/source.h"

namespace klt_config::profile::credentials {

// The error of the whole profile-file credential side.
class ProfileFileError : public base::Error {
 public:
  struct InvalidProfile {
    klt_runtime::env_config::error::EnvConfigFileLoadError error;
  };
  struct NoProfilesDefined {};
  struct ProfileDidNotContainCredentials {
    std::string profile;
  };
  struct CredentialLoop {
    std::vector<std::string> profiles;
    std::string next;
  };
  struct InvalidCredentialSource {
    std::string profile;
    std::string message;
  };
  struct MissingProfile {
    std::string profile;
    std::string message;
  };
  struct UnknownProvider {
    std::string name;
  };
  struct MissingSsoSession {
    std::string profile;
    std::string sso_session;
  };
  struct InvalidSsoConfig {
    std::string profile;
    std::string message;
  };
  struct TokenProviderConfig {};
  using Inner = std::variant<InvalidProfile, NoProfilesDefined, ProfileDidNotContainCredentials,
                             CredentialLoop, InvalidCredentialSource, MissingProfile, UnknownProvider,
                             MissingSsoSession, InvalidSsoConfig, TokenProviderConfig>;

  template <class V>
  requires std::is_constructible_v<Inner, V> ProfileFileError(V v) : inner_(std::move(v)) {}

  const Inner& inner() const { return inner_; }
  template <class V>
  const V* as() const {
    return std::get_if<V>(&inner_);
  }
  // Both mean the profile files hold no credentials: a chain may ask its next provider.
  bool is_absence() const {
    return as<NoProfilesDefined>() != nullptr || as<ProfileDidNotContainCredentials>() != nullptr;
  }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  Inner inner_;
};

struct NamedSource {
  std::string_view name;
};
struct AccessKey {
  klt_credential_types::Credentials credentials;
};
struct WebIdentityTokenRole {
  std::string_view role_brn;
  std::string_view web_identity_token_file;
  std::optional<std::string_view> session_name;
};
struct Sso {
  std::optional<std::string_view> sso_session_name;
  std::string_view sso_region;
  std::string_view sso_start_url;
  std::optional<std::string_view> sso_account_id;
  std::optional<std::string_view> sso_role_name;
};
struct CredentialProcess {
  sensitive_command::CommandWithSensitiveArgs command_with_sensitive_args;
  std::optional<std::string_view> account_id;
};
using BaseProvider = std::variant<NamedSource, AccessKey, WebIdentityTokenRole, Sso, CredentialProcess>;
void debug_fmt(base::Formatter& f, const BaseProvider& b);

// One role hop.
struct RoleBrn {
  std::string_view role_brn;
  std::optional<std::string_view> external_id;
  std::optional<std::string_view> session_name;
  void debug_fmt(base::Formatter& f) const;
};

struct ProfileChain {
  BaseProvider base;
  // Entry 0 is assumed first, with the base's credentials.
  std::vector<RoleBrn> chain;
  void debug_fmt(base::Formatter& f) const;
};

[[nodiscard]] base::Result<ProfileChain, ProfileFileError> resolve_chain(
    const klt_runtime::env_config::section::EnvConfigSections& profile_set);
[[nodiscard]] base::Result<BaseProvider, ProfileFileError> base_provider(
    const klt_runtime::env_config::section::EnvConfigSections& profile_set,
    const klt_runtime::env_config::section::Profile& profile);
[[nodiscard]] base::Result<klt_credential_types::Credentials, ProfileFileError> static_creds_from_profile(
    const klt_runtime::env_config::section::Profile& profile);

}  // namespace klt_config::profile::credentials
