#pragma once
// The bearer-token chain a shared configuration gets when the application names no token
// provider: the profile's sso-session, under the name "Profile".

#include <optional>

#include "base/async/runtime.h"
#include "klt_config/meta/token.h"
#include "klt_config/profile/token.h"
#include "klt_config/provider_config.h"
#include "klt_config/region.h"
#include "klt_credential_types/provider.h"
#include "klt_types/region.h"

namespace klt_config::default_provider::token {

class DefaultTokenChain final : public klt_credential_types::provider::token::ProvideToken {
 public:
  class Builder;
  static Builder builder();

  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("DefaultTokenChain").field("provider_chain", provider_chain_).finish();
  }
  klt_credential_types::provider::future::ProvideToken provide_token() const override {
    return provider_chain_.provide_token();
  }

 private:
  explicit DefaultTokenChain(meta::token::TokenProviderChain c) : provider_chain_(std::move(c)) {}
  meta::token::TokenProviderChain provider_chain_;
};

class DefaultTokenChain::Builder {
 public:
  Builder& configure(provider_config::ProviderConfig c) & {
    region_chain_builder_.configure(c);
    provider_config_ = std::move(c);
    return *this;
  }
  Builder&& configure(provider_config::ProviderConfig c) && { return std::move(configure(std::move(c))); }
  Builder& set_region(std::optional<klt_types::region::Region> r) {
    region_override_ = std::move(r);
    return *this;
  }
  // Settles the region (the override, else the default region chain) and builds the chain over the
  // configuration carrying it.
  base::Task<DefaultTokenChain> build() && { return run(std::move(*this)); }

 private:
  // Owns the builder, so the task may outlive the caller's temporary.
  static base::Task<DefaultTokenChain> run(Builder self);

  profile::token::Builder profile_builder_;
  region::Builder region_chain_builder_;
  std::optional<provider_config::ProviderConfig> provider_config_;
  std::optional<klt_types::region::Region> region_override_;
};
using Builder = DefaultTokenChain::Builder;

inline DefaultTokenChain::Builder DefaultTokenChain::builder() { return Builder(); }

}  // namespace klt_config::default_provider::token
