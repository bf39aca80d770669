#include "klt_config/default_provider/token.h"

namespace klt_config::default_provider::token {

base::Task<DefaultTokenChain> DefaultTokenChain::Builder::run(Builder self) {
  auto configuring = region::with_region(std::move(self.provider_config_), std::move(self.region_override_),
                                         std::move(self.region_chain_builder_));
  provider_config::ProviderConfig config = co_await std::move(configuring);
  self.profile_builder_.configure(config);
  auto profile = std::move(self.profile_builder_).build();
  co_return DefaultTokenChain(meta::token::TokenProviderChain::first_try("Profile", std::move(profile)));
}

}  // namespace klt_config::default_provider::token
