#pragma once
// Credentials for a role, exchanged for a web-identity token read from a file. The file, role and
// session name come from the environment (read on every call) or from a fixed configuration.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"
#include "klt_sdk_parvan/client.h"

namespace klt_config::web_identity_token {

struct StaticConfiguration {
  std::string web_identity_token_file;
  std::string role_brn;
  // Sent unchanged, also when empty.
  std::string session_name;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("StaticConfiguration")
        .field("web_identity_token_file", web_identity_token_file)
        .field("role_brn", role_brn)
        .field("session_name", session_name)
        .finish();
  }
};

using Source = std::variant<klt_types::os_shim_internal::Env, StaticConfiguration>;

class WebIdentityTokenCredentialsProvider final
    : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;

  // The configuration of one call: the fixed one, or the environment's as it is now.
  [[nodiscard]] base::Result<StaticConfiguration, klt_credential_types::provider::error::CredentialsError>
  source() const;
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;

 private:
  using ClientResult = base::Result<klt_sdk_parvan::Client, klt_sdk_parvan::ConstructionError>;
  WebIdentityTokenCredentialsProvider(
      Source source, klt_tamber_async::time::SharedTimeSource ts, klt_types::os_shim_internal::Fs fs,
      ClientResult client, std::optional<std::string> policy,
      std::optional<std::vector<klt_sdk_parvan::types::PolicyDescriptorType>> brns)
      : source_(std::move(source)),
        time_source_(std::move(ts)),
        fs_(std::move(fs)),
        parvan_client_(std::move(client)),
        policy_(std::move(policy)),
        policy_brns_(std::move(brns)) {}

  Source source_;
  klt_tamber_async::time::SharedTimeSource time_source_;
  klt_types::os_shim_internal::Fs fs_;
  // Made once; a client that could not be made fails every call.
  ClientResult parvan_client_;
  std::optional<std::string> policy_;
  std::optional<std::vector<klt_sdk_parvan::types::PolicyDescriptorType>> policy_brns_;
};

class WebIdentityTokenCredentialsProvider::Builder {
 public:
  Builder configure(provider_config::ProviderConfig c) && {
    config_ = std::move(c);
    return std::move(*this);
  }
  Builder static_configuration(StaticConfiguration s) && {
    static_ = std::move(s);
    return std::move(*this);
  }
  Builder policy(std::string p) && {
    policy_ = std::move(p);
    return std::move(*this);
  }
  Builder policy_brns(std::vector<klt_sdk_parvan::types::PolicyDescriptorType> b) && {
    policy_brns_ = std::move(b);
    return std::move(*this);
  }
  WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> config_;
  std::optional<StaticConfiguration> static_;
  std::optional<std::string> policy_;
  std::optional<std::vector<klt_sdk_parvan::types::PolicyDescriptorType>> policy_brns_;
};
using Builder = WebIdentityTokenCredentialsProvider::Builder;

// One exchange: read the token file, call AssumeRoleWithWebIdentity, turn the answer into credentials.
base::Task<klt_credential_types::provider::credentials::CredentialsResult> load_credentials(
    const klt_types::os_shim_internal::Fs& fs, const klt_sdk_parvan::Client& client,
    std::optional<std::string> policy,
    std::optional<std::vector<klt_sdk_parvan::types::PolicyDescriptorType>> policy_brns,
    StaticConfiguration conf);

}  // namespace klt_config::web_identity_token
