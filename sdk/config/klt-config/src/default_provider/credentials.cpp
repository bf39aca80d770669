#include "klt_config/default_provider/credentials.h"

#include "klt_config/environment/credentials.h"
#include "klt_config/ostrel.h"
#include "klt_config/profile/credentials.h"
#include "klt_config/vrenn/credentials.h"
#include "klt_config/web_identity_token.h"

namespace klt_config::default_provider::credentials {

base::Task<DefaultCredentialsChain> DefaultCredentialsChain::Builder::run(Builder self) {
  auto building = run_chain(std::move(self));
  co_return DefaultCredentialsChain(co_await std::move(building));
}

base::Task<meta::credentials::chain::CredentialsProviderChain> DefaultCredentialsChain::Builder::run_chain(
    Builder self) {
  auto configuring = region::with_region(std::move(self.provider_config_), std::move(self.fixed_region_),
                                         std::move(self.region_chain_builder_));
  provider_config::ProviderConfig config = co_await std::move(configuring);

  // The web-identity step makes its security-token client now, from the profile set loaded so far:
  // loaded first, the profile's endpoint and ignore settings reach that client as they reach the
  // others. The profile step reads the same set; the files are still read once.
  auto loading = config.profile();
  co_await std::move(loading);

  auto env = environment::credentials::EnvironmentVariableCredentialsProvider(config.env());
  auto profile = profile::credentials::Builder().configure(config).build();
  auto web_identity = web_identity_token::Builder().configure(config).build();
  auto vrenn = vrenn::credentials::VrennCredentialsProvider::Builder().configure(config).build();
  auto container = ostrel::OstrelCredentialsProvider::Builder().configure(config).build();
  co_return meta::credentials::chain::CredentialsProviderChain::first_try("Environment", std::move(env))
      .or_else("Profile", std::move(profile))
      .or_else("WebIdentityToken", std::move(web_identity))
      .or_else("OstrelContainer", std::move(container))
      .or_else("VexaInstanceMetadata", std::move(vrenn));
}

}  // namespace klt_config::default_provider::credentials
