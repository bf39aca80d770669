#pragma once
// The credentials the signed client finds for itself: the environment, the profile files, a
// web-identity token file, the container endpoint and the instance-metadata service, asked in
// that order, each given the provider configuration with the region the default region chain
// finds.

#include <optional>

#include "base/async/runtime.h"
#include "klt_config/meta/credentials/chain.h"
#include "klt_config/provider_config.h"
#include "klt_credential_types/provider.h"

namespace yeb_api_client::credentials {

class CredentialsChain final : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  // Settles the region once, then builds the five providers over `config` (its environment, files
  // and HTTP client).
  static base::Task<CredentialsChain> new_(klt_config::provider_config::ProviderConfig config);

  // Asks the providers inside the debug span "provide_credentials" (provider="default_chain"). The
  // chain must outlive the task.
  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const;

  // `CredentialsChain { provider_chain: CredentialsProviderChain { providers: [...] } }`
  void debug_fmt(base::Formatter& f) const override;
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override;
  // The first provider's, in chain order, that has one.
  std::optional<klt_credential_types::Credentials> fallback_on_interrupt() const override;

 private:
  explicit CredentialsChain(klt_config::meta::credentials::chain::CredentialsProviderChain c)
      : provider_chain_(std::move(c)) {}
  klt_config::meta::credentials::chain::CredentialsProviderChain provider_chain_;
};

}  // namespace yeb_api_client::credentials
