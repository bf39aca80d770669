#include "klt_config/profile/token.h"

#include "base/log.h"

namespace klt_config::profile::token {

namespace {

constexpr std::string_view TARGET = "klt_config::profile::token";

using klt_credential_types::provider::error::TokenError;
using klt_credential_types::provider::token::TokenResult;
using klt_runtime::env_config::section::EnvConfigSections;

base::Task<base::Result<std::shared_ptr<const sso::token::SsoTokenProvider>, TokenError>> initialise(
    std::shared_ptr<ProfileFileTokenProvider::State> st) {
  auto load = st->provider_config.try_profile();
  const auto* outcome = co_await std::move(load);
  if (const auto* load_error = std::get_if<klt_runtime::env_config::error::EnvConfigFileLoadError>(outcome)) {
    co_return base::err(TokenError::invalid_configuration(base::BoxError(*load_error)));
  }
  const auto& sections = std::get<EnvConfigSections>(*outcome);
  co_return ProfileFileTokenProvider::create_token_provider(st->sdk_config, st->provider_config, sections);
}

base::Task<TokenResult> load_token(std::shared_ptr<ProfileFileTokenProvider::State> st) {
  TokenError replacement =
      TokenError::unhandled("profile file token provider initialization error already taken");
  auto initialiser = [st] { return initialise(st); };
  auto init = st->inner_provider.get_or_init(std::move(initialiser), std::move(replacement));
  auto inner = co_await std::move(init);
  if (!inner) co_return base::err(std::move(inner.error()));
  std::shared_ptr<const sso::token::SsoTokenProvider> provider = *std::move(inner);
  auto fut = provider->provide_token();
  auto task = fut.get_async();
  co_return co_await std::move(task);
}

}  // namespace

base::Result<std::optional<SsoSessionBase>, credentials::ProfileFileError> sso_session_base(
    const EnvConfigSections& sections) {
  // Only the chain's base counts: the roles assumed on top of it play no part.
  auto chain = credentials::resolve_chain(sections);
  if (!chain) return base::err(std::move(chain.error()));
  const auto* sso = std::get_if<credentials::Sso>(&chain->base);
  if (sso == nullptr || !sso->sso_session_name) return std::optional<SsoSessionBase>();
  return std::optional<SsoSessionBase>(SsoSessionBase{
      std::string(*sso->sso_session_name), std::string(sso->sso_start_url), std::string(sso->sso_region)});
}

ProfileFileTokenProvider Builder::build() && {
  BASE_DEBUG(TARGET, "build_profile_token_provider");
  provider_config::ProviderConfig conf =
      provider_config_ ? std::move(*provider_config_) : provider_config::ProviderConfig();
  conf = std::move(conf).with_profile_config(std::move(profile_files_), std::move(profile_name_));
  auto sdk_config = conf.client_config();
  return ProfileFileTokenProvider(
      std::make_shared<ProfileFileTokenProvider::State>(std::move(sdk_config), std::move(conf)));
}

base::Result<std::shared_ptr<const sso::token::SsoTokenProvider>, TokenError>
ProfileFileTokenProvider::create_token_provider(const klt_types::sdk_config::SdkConfig& sdk_config,
                                                const provider_config::ProviderConfig& provider_config,
                                                const EnvConfigSections& sections) {
  auto base = sso_session_base(sections);
  if (!base) return base::err(TokenError::invalid_configuration(base::BoxError(std::move(base.error()))));
  if (!*base) return base::err(TokenError::not_loaded("no sso-session configured in profile file"));
  auto provider = sso::token::SsoTokenProvider::builder()
                      .session_name((*base)->session_name)
                      .region(klt_types::region::Region((*base)->region))
                      .start_url((*base)->start_url)
                      .sdk_config(sdk_config)
                      .build_with(provider_config.env(), provider_config.fs());
  return std::make_shared<const sso::token::SsoTokenProvider>(std::move(provider));
}

void ProfileFileTokenProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ProfileFileTokenProvider")
      .field("sdk_config", state_->sdk_config)
      .field("provider_config", state_->provider_config)
      .field_with("inner_provider",
                  [&](base::Formatter& ff) {
                    ff.write(state_->inner_provider.initialized() ? "ErrorTakingOnceCell(filled)"
                                                                  : "ErrorTakingOnceCell(empty)");
                  })
      .finish();
}

klt_credential_types::provider::future::ProvideToken ProfileFileTokenProvider::provide_token() const {
  return klt_credential_types::provider::future::ProvideToken::pending(
      [st = state_] { return load_token(st); });
}

}  // namespace klt_config::profile::token
