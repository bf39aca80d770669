#include "klt_config/sso/credentials.h"

#include "klt_config/client_seed.h"
#include "klt_config/sso/cache.h"
#include "klt_credential_types/credential_feature.h"
#include "klt_sdk_sso/client.h"
#include "klt_tamber_types/date_time.h"

namespace klt_config::sso::credentials {

namespace {
using klt_credential_types::provider::credentials::CredentialsError;
using klt_credential_types::provider::credentials::CredentialsResult;

base::Task<CredentialsResult> lookup(SsoCredentialsProvider p) {
  auto task = p.credentials();
  co_return co_await std::move(task);
}
}  // namespace

void SsoProviderConfig::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SsoProviderConfig")
      .field("account_id", account_id)
      .field("role_name", role_name)
      .field("start_url", start_url)
      .field("region", region)
      .field("session_name", session_name)
      .finish();
}

SsoCredentialsProvider::SsoCredentialsProvider(const provider_config::ProviderConfig& provider_config,
                                               SsoProviderConfig config)
    : fs_(provider_config.fs()),
      env_(provider_config.env()),
      sso_provider_config_(std::move(config)),
      sdk_config_(provider_config.client_config()),
      time_source_(provider_config.time_source()) {
  if (sso_provider_config_.session_name) {
    token_provider_.emplace(token::SsoTokenProvider::builder()
                                .sdk_config(provider_config.client_config())
                                .start_url(sso_provider_config_.start_url)
                                .session_name(*sso_provider_config_.session_name)
                                .region(sso_provider_config_.region)
                                .build_with(env_, fs_));
  }
}

void SsoCredentialsProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SsoCredentialsProvider")
      .field("fs", fs_)
      .field("env", env_)
      .field("sso_provider_config", sso_provider_config_)
      .field("sdk_config", sdk_config_)
      .field_with("token_provider",
                  [&](base::Formatter& ff) {
                    if (!token_provider_) {
                      ff.write("None");
                      return;
                    }
                    ff.debug_tuple("Some").field(*token_provider_).finish();
                  })
      .field("time_source", time_source_)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials SsoCredentialsProvider::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [p = *this]() { return lookup(p); });
}

base::Task<CredentialsResult> SsoCredentialsProvider::credentials() const {
  // The copy keeps everything alive for as long as the task runs.
  const SsoCredentialsProvider self = *this;
  const SsoProviderConfig& conf = self.sso_provider_config_;

  base::SecretString access_token;
  if (self.token_provider_) {
    auto task = self.token_provider_->resolve_token(self.time_source_);
    auto token = co_await std::move(task);
    if (!token)
      co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(token.error()))));
    access_token = std::move(token->access_token);
  } else {
    // Without a session the stored token is sent as it is, expired or not: the portal decides.
    auto task = cache::load_cached_token(self.env_, self.fs_, conf.start_url);
    auto token = co_await std::move(task);
    if (!token)
      co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(token.error()))));
    access_token = std::move(token->access_token);
  }

  auto conf_builder = self.sdk_config_.to_builder();
  conf_builder.set_region(conf.region);
  conf_builder.set_identity_cache(std::nullopt);
  const auto client_conf = std::move(conf_builder).build();
  auto client =
      klt_sdk_sso::Client::from_conf(client_seed::from_sdk_config_for<klt_sdk_sso::Traits>(client_conf));
  if (!client)
    co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(client.error()))));

  klt_sdk_sso::types::GetRoleCredentialsInput input;
  input.role_name = conf.role_name;
  input.access_token = std::move(access_token);
  input.account_id = conf.account_id;
  auto call = client->get_role_credentials(std::move(input));
  auto out = co_await std::move(call);
  if (!out) co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(out.error()))));

  if (!out->role_credentials)
    co_return base::err(CredentialsError::unhandled("SSO did not return credentials"));
  auto& rc = *out->role_credentials;
  if (!rc.access_key_id) co_return base::err(CredentialsError::unhandled("no access key id in response"));
  if (!rc.secret_access_key) co_return base::err(CredentialsError::unhandled("no secret key in response"));
  // Floor division, so a time before the epoch keeps a remainder of 0 to 999 ms.
  int64_t secs = rc.expiration / 1000;
  int64_t millis = rc.expiration % 1000;
  if (millis < 0) {
    secs -= 1;
    millis += 1000;
  }
  auto expiry = klt_tamber_types::DateTime::from_parts(secs, static_cast<uint32_t>(millis) * 1'000'000)
                    .to_system_time();
  if (!expiry) {
    co_return base::err(CredentialsError::unhandled("expiration could not be converted into a system time: " +
                                                    expiry.error().display()));
  }

  auto builder = klt_credential_types::CredentialsBuilder()
                     .access_key_id(*rc.access_key_id)
                     .secret_access_key(rc.secret_access_key->expose_secret())
                     .account_id(conf.account_id)
                     .expiry(*expiry)
                     .provider_name("SSO");
  builder.set_session_token(rc.session_token ? std::optional<std::string>(rc.session_token->expose_secret())
                                             : std::nullopt);
  auto creds = std::move(builder).build();
  creds.record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsSso);
  co_return creds;
}

}  // namespace klt_config::sso::credentials
