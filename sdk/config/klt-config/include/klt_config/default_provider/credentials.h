#pragma once
// The credentials a service client gets when the application names none: the environment, the
// profile files, a web-identity token file, the container endpoint and the instance-metadata
// service, asked in that order.

#include <memory>
#include <optional>

#include "base/async/runtime.h"
#include "klt_config/meta/credentials/chain.h"
#include "klt_config/provider_config.h"
#include "klt_config/region.h"
#include "klt_credential_types/provider.h"
#include "klt_types/region.h"

namespace klt_config::default_provider::credentials {

class DefaultCredentialsChain final : public klt_credential_types::provider::credentials::ProvideCredentials {
 public:
  class Builder;
  static Builder builder();

  base::Task<klt_credential_types::provider::credentials::CredentialsResult> credentials() const {
    return provider_chain_.credentials();
  }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("DefaultCredentialsChain").field("provider_chain", provider_chain_).finish();
  }
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override {
    return provider_chain_.provide_credentials();
  }
  std::optional<klt_credential_types::Credentials> fallback_on_interrupt() const override {
    return provider_chain_.fallback_on_interrupt();
  }

 private:
  explicit DefaultCredentialsChain(meta::credentials::chain::CredentialsProviderChain c)
      : provider_chain_(std::move(c)) {}
  meta::credentials::chain::CredentialsProviderChain provider_chain_;
};

class DefaultCredentialsChain::Builder {
 public:
  Builder configure(provider_config::ProviderConfig c) && {
    region_chain_builder_.configure(c);
    provider_config_ = std::move(c);
    return std::move(*this);
  }
  Builder& set_region(std::optional<klt_types::region::Region> r) {
    fixed_region_ = std::move(r);
    return *this;
  }
  // Settles the region (the fixed one, else the default region chain) and gives every provider
  // the one configuration carrying it.
  base::Task<DefaultCredentialsChain> build() && { return run(std::move(*this)); }
  // The same five providers under the same names, as a bare chain, for a caller that wraps them
  // itself.
  base::Task<meta::credentials::chain::CredentialsProviderChain> build_provider_chain() && {
    return run_chain(std::move(*this));
  }

 private:
  // Own the builder, so the task may outlive the caller's temporary.
  static base::Task<DefaultCredentialsChain> run(Builder self);
  static base::Task<meta::credentials::chain::CredentialsProviderChain> run_chain(Builder self);

  std::optional<klt_types::region::Region> fixed_region_;
  region::Builder region_chain_builder_;
  std::optional<provider_config::ProviderConfig> provider_config_;
};
using Builder = DefaultCredentialsChain::Builder;

inline DefaultCredentialsChain::Builder DefaultCredentialsChain::builder() { return Builder(); }

}  // namespace klt_config::default_provider::credentials
