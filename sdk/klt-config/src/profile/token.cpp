#include "klt_config/profile/token.h"

// g++ 12 misreads moves of variant-held errors as reads of uninitialised storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <set>

#include "base/log.h"

namespace klt_config::profile::token {

namespace {

constexpr std::string_view TARGET = "klt_config::profile::token";

using klt_credential_types::provider::error::TokenError;
using klt_credential_types::provider::token::TokenResult;
using klt_runtime::env_config::section::EnvConfigSections;
using klt_runtime::env_config::section::Profile;

base::Task<ProfileFileTokenProvider::Initialised> initialise(
    std::shared_ptr<ProfileFileTokenProvider::State> st) {
  using Initialised = ProfileFileTokenProvider::Initialised;
  const auto fail = [](TokenError e) {
    auto slot = std::make_shared<ProfileFileTokenProvider::ErrorSlot>(std::move(e));
    return Initialised(std::move(slot));
  };
  auto load = st->provider_config.try_profile();
  const auto* outcome = co_await std::move(load);
  if (const auto* load_error = std::get_if<klt_runtime::env_config::error::EnvConfigFileLoadError>(outcome)) {
    co_return fail(TokenError::invalid_configuration(base::BoxError(*load_error)));
  }
  const auto& sections = std::get<EnvConfigSections>(*outcome);
  auto made = ProfileFileTokenProvider::create_token_provider(st->sdk_config, st->provider_config, sections);
  if (!made) co_return fail(std::move(made.error()));
  co_return Initialised(std::move(*made));
}

base::Task<TokenResult> load_token(std::shared_ptr<ProfileFileTokenProvider::State> st) {
  auto init = st->inner_provider.get_or_init([st] { return initialise(st); });
  const auto* inner = co_await std::move(init);
  if (const auto* p = std::get_if<std::shared_ptr<const sso::token::SsoTokenProvider>>(inner)) {
    std::shared_ptr<const sso::token::SsoTokenProvider> provider = *p;
    auto fut = provider->provide_token();
    auto task = fut.get_async();
    co_return co_await std::move(task);
  }
  const auto& slot = std::get<std::shared_ptr<ProfileFileTokenProvider::ErrorSlot>>(*inner);
  std::lock_guard lk(slot->mu);
  TokenError taken = std::exchange(
      slot->error, TokenError::unhandled("profile file token provider initialization error already taken"));
  co_return base::err(std::move(taken));
}

const std::string* property(const Profile& p, std::string_view name) { return p.get(name); }

}  // namespace

base::Result<std::optional<SsoSessionBase>, base::StringError> sso_session_base(
    const EnvConfigSections& sections) {
  const std::string& selected = sections.selected_profile();
  if (sections.profile_count() == 0 || (selected == "default" && !sections.get_profile(selected))) {
    return base::err(base::StringError("No profiles were defined"));
  }
  // A role profile rests on its source profile: follow the chain down to the base.
  std::set<std::string> visited;
  const Profile* profile = sections.get_profile(selected);
  std::string name = selected;
  while (true) {
    if (!profile) return base::err(base::StringError("profile `" + name + "` was not defined"));
    if (!visited.insert(name).second) {
      return base::err(base::StringError("profile `" + name + "` is part of a source profile loop"));
    }
    const std::string* role_arn = property(*profile, "role_arn");
    const std::string* source = property(*profile, "source_profile");
    if (!role_arn || !source || *source == name) break;
    name = *source;
    profile = sections.get_profile(name);
  }
  const std::string* session = property(*profile, "sso_session");
  if (!session) return std::optional<SsoSessionBase>();
  const auto* section = sections.sso_session(*session);
  if (!section) {
    return base::err(base::StringError("profile `" + name + "` refers to sso-session `" + *session +
                                       "`, which does not exist"));
  }
  const std::string* start_url = section->get("sso_start_url");
  const std::string* region = section->get("sso_region");
  if (!start_url || !region) {
    return base::err(base::StringError("sso-session `" + *session + "` is missing `" +
                                       std::string(!start_url ? "sso_start_url" : "sso_region") + "`"));
  }
  return std::optional<SsoSessionBase>(SsoSessionBase{*session, *start_url, *region});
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
