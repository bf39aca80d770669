#include "klt_config/default_provider/token.h"

namespace klt_config::default_provider::token {

base::Task<DefaultTokenChain> DefaultTokenChain::Builder::run(Builder self) {
  std::optional<klt_types::region::Region> region;
  if (self.region_override_) {
    region = std::move(self.region_override_);
  } else {
    auto chain = std::move(self.region_chain_builder_).build();
    auto lookup = chain.region();
    region = co_await std::move(lookup);
  }
  provider_config::ProviderConfig config =
      self.provider_config_ ? *std::move(self.provider_config_) : provider_config::ProviderConfig();
  config.set_region(region);
  self.profile_builder_.configure(config);
  auto profile = std::move(self.profile_builder_).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(profile)));
}

}  // namespace klt_config::default_provider::token
