#include "klt_config/profile/credentials.h"

#include "base/log.h"
#include "klt_config/environment/credentials.h"
#include "klt_config/ostrel.h"
#include "klt_config/vrenn/credentials.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::profile::credentials {

using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;
using klt_tamber_types::error::DisplayErrorContext;

namespace {
constexpr std::string_view TARGET = "klt_config::profile::credentials";
}

ProfileFileCredentialsProvider ProfileFileCredentialsProvider::Builder::build() && {
  BASE_DEBUG(TARGET, "build_profile_file_credentials_provider");
  provider_config::ProviderConfig conf =
      provider_config_ ? *std::move(provider_config_) : provider_config::ProviderConfig();
  conf = std::move(conf).with_profile_config(std::move(profile_files_), std::move(profile_name_));

  std::map<std::string, exec::SharedProvider> named = std::move(custom_providers_);
  if (!named.contains("Environment")) {
    named.emplace(
        "Environment",
        std::make_shared<const environment::credentials::EnvironmentVariableCredentialsProvider>(conf.env()));
  }
  if (!named.contains("VexaInstanceMetadata")) {
    named.emplace("VexaInstanceMetadata",
                  std::make_shared<const vrenn::credentials::VrennCredentialsProvider>(
                      vrenn::credentials::Builder().configure(conf).build()));
  }
  if (!named.contains("OstrelContainer")) {
    named.emplace("OstrelContainer", std::make_shared<const ostrel::OstrelCredentialsProvider>(
                                         ostrel::Builder().configure(conf).build()));
  }
  return ProfileFileCredentialsProvider(
      std::make_shared<const Config>(Config{exec::named::NamedProviderFactory(named), std::move(conf)}));
}

base::Task<base::Result<exec::ProviderChain, ProfileFileError>> build_provider_chain(
    std::shared_ptr<const Config> config) {
  auto load = config->provider_config.try_profile();
  const provider_config::ProfileOutcome* outcome = co_await std::move(load);
  if (const auto* e = std::get_if<klt_runtime::env_config::error::EnvConfigFileLoadError>(outcome))
    co_return base::err(ProfileFileError::InvalidProfile{*e});
  const auto& sections = std::get<klt_runtime::env_config::section::EnvConfigSections>(*outcome);
  auto repr = resolve_chain(sections);
  if (!repr) co_return base::err(std::move(repr.error()));
  BASE_INFO(TARGET, "constructed abstract provider from config file", base::log::dbg("chain", *repr));
  co_return exec::ProviderChain::from_repr(config->provider_config, *std::move(repr), config->factory);
}

base::Task<CredentialsResult> ChainProvider::provide_credentials() const {
  // Own handles: the run does not depend on this value while it waits.
  std::shared_ptr<const Config> config = config_;
  std::shared_ptr<const exec::ProviderChain> chain = chain_;
  if (!chain) co_return base::err(CredentialsError::not_loaded(base::BoxError()));

  BASE_DEBUG(TARGET, "load_base_credentials");
  auto base_future = chain->base()->provide_credentials();
  auto base_task = base_future.get_async();
  CredentialsResult creds = co_await std::move(base_task);
  if (!creds) {
    BASE_WARN(TARGET, "failed to load base credentials",
              base::log::disp("error", DisplayErrorContext(creds.error())));
    co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(creds.error()))));
  }
  BASE_INFO(TARGET, "loaded base credentials", base::log::dbg("creds", *creds));

  const klt_types::sdk_config::SdkConfig sdk = config->provider_config.client_config();
  for (const exec::AssumeRoleProvider& hop : chain->chain()) {
    BASE_DEBUG(TARGET, "load_assume_role", base::log::dbg("provider", hop));
    auto task = hop.credentials(*std::move(creds), sdk);
    CredentialsResult next = co_await std::move(task);
    if (!next) {
      BASE_WARN(TARGET, "failed to load assume role credentials", base::log::dbg("provider", hop));
      co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(next.error()))));
    }
    BASE_INFO(TARGET, "loaded assume role credentials", base::log::dbg("creds", *next));
    creds = std::move(next);
  }
  co_return creds;
}

base::Task<CredentialsResult> ProfileFileCredentialsProvider::load_credentials() const {
  std::shared_ptr<const Config> config = config_;
  std::shared_ptr<Cell> cell = inner_provider_;
  auto init = [config]() -> base::Task<base::Result<std::shared_ptr<const ChainProvider>, CredentialsError>> {
    auto task = build_provider_chain(config);
    auto built = co_await std::move(task);
    if (built) {
      co_return std::make_shared<const ChainProvider>(
          config, std::make_shared<const exec::ProviderChain>(*std::move(built)));
    }
    if (built.error().is_absence()) co_return std::make_shared<const ChainProvider>(config, nullptr);
    co_return base::err(CredentialsError::invalid_configuration("ProfileFile provider could not be built: " +
                                                                built.error().display()));
  };
  CredentialsError replacement =
      CredentialsError::unhandled("profile file credentials provider initialization error already taken");
  auto get = cell->get_or_init(std::move(init), std::move(replacement));
  auto provider = co_await std::move(get);
  if (!provider) co_return base::err(std::move(provider.error()));
  auto run = (*provider)->provide_credentials();
  CredentialsResult creds = co_await std::move(run);
  if (creds)
    creds->record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsProfile);
  co_return creds;
}

void ProfileFileCredentialsProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProfileFileCredentialsProvider")
      .field("config", *config_)
      .field("inner_provider", *inner_provider_)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials
ProfileFileCredentialsProvider::provide_credentials() const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return load_credentials(); });
}

}  // namespace klt_config::profile::credentials
