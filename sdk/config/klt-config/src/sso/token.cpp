#include "klt_config/sso/token.h"

#include "base/fatal.h"
#include "base/log.h"
#include "klt_config/client_seed.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_types/error/display.h"

namespace klt_config::sso::token {

namespace {

constexpr std::string_view TARGET = "klt_config::sso::token";

using cache::CachedSsoToken;
using klt_credential_types::provider::error::TokenError;
using Loaded = SsoTokenProvider::Cache::Loaded;

// `now` minus `then` is at least `d`. A recorded attempt later than now (the clock was set back)
// counts as long past, so a changed clock never holds refreshes back.
bool at_least_since(base::SystemTime now, base::SystemTime then, base::Duration d) {
  auto since = now.duration_since(then);
  return !since || *since >= d;
}

base::Task<base::Result<Loaded, SsoTokenProviderError>> load(std::shared_ptr<Inner> inner,
                                                             klt_tamber_async::time::SharedTimeSource ts) {
  BASE_DEBUG(TARGET, "expiring cache asked for an updated SSO token");
  auto read = cache::load_cached_token(inner->env, inner->fs, inner->session_name);
  auto loaded = co_await std::move(read);
  if (!loaded) co_return base::err(SsoTokenProviderError::failed_to_load(std::move(loaded.error())));
  CachedSsoToken token = std::move(*loaded);
  BASE_DEBUG(TARGET, "loaded cached SSO token");

  const base::SystemTime now = ts->now();
  const bool expired = token.expires_at <= now;
  const auto soon = token.expires_at.checked_sub(REFRESH_WINDOW);
  const bool expires_soon = !soon || *soon <= now;
  std::optional<base::SystemTime> last;
  {
    std::lock_guard lk(inner->mu);
    last = inner->last_refresh_attempt;
  }
  const bool min_time_passed = !last || at_least_since(now, *last, MIN_REFRESH_SPACING);
  const bool registration_expired = !token.registration_expires_at || *token.registration_expires_at <= now;
  const bool refreshable = min_time_passed && !registration_expired && token.refresh_token &&
                           token.client_id && token.client_secret;
  const bool will_refresh = expires_soon && refreshable;
  BASE_DEBUG(TARGET, "cached SSO token refresh decision", base::log::dbg("expired", expired),
             base::log::dbg("expires_soon", expires_soon), base::log::dbg("min_time_passed", min_time_passed),
             base::log::dbg("registration_expired", registration_expired),
             base::log::dbg("refreshable", refreshable), base::log::dbg("will_refresh", will_refresh));

  if (expired && !refreshable) {
    BASE_DEBUG(TARGET, "cached SSO token is expired and cannot be refreshed");
    co_return base::err(SsoTokenProviderError::expired());
  }
  if (will_refresh) {
    BASE_DEBUG(TARGET, "attempting to refresh SSO token");
    auto refresh = SsoTokenProvider::refresh_cached_token(inner, token, now);
    auto refreshed = co_await std::move(refresh);
    if (!refreshed) co_return base::err(std::move(refreshed.error()));
    if (*refreshed) token = std::move(**refreshed);
    std::lock_guard lk(inner->mu);
    inner->last_refresh_attempt = now;
  }
  const base::SystemTime expiry = token.expires_at;
  co_return Loaded(std::move(token), expiry);
}

}  // namespace

std::string SsoTokenProviderError::display() const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      return "SSO OIDC responded with a negative expiration duration";
    case Kind::FailedToLoadToken:
      return "failed to load the cached SSO token";
    case Kind::ExpiredToken:
      return "the SSO token has expired and cannot be refreshed";
  }
  return {};
}

void SsoTokenProviderError::debug_fmt(base::Formatter& f) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      f.write("BadExpirationTimeFromSsoOidc");
      return;
    case Kind::FailedToLoadToken:
      f.debug_struct("FailedToLoadToken").field("source", cause_).finish();
      return;
    case Kind::ExpiredToken:
      f.write("ExpiredToken");
      return;
  }
}

void Inner::debug_fmt(base::Formatter& f) const {
  std::optional<base::SystemTime> last;
  {
    std::lock_guard lk(mu);
    last = last_refresh_attempt;
  }
  f.debug_struct("Inner")
      .field("env", env)
      .field("fs", fs)
      .field("region", region)
      .field("session_name", session_name)
      .field("start_url", start_url)
      .field("sdk_config", sdk_config)
      .field_with("last_refresh_attempt",
                  [&](base::Formatter& ff) { ff.debug_struct("Mutex").field("data", last).finish(); })
      .finish();
}

SsoTokenProvider Builder::build_with(klt_types::os_shim_internal::Env env,
                                     klt_types::os_shim_internal::Fs fs) && {
  if (!region_) base::fatal("region is required");
  if (!session_name_) base::fatal("session_name is required");
  if (!start_url_) base::fatal("start_url is required");
  if (!sdk_config_) base::fatal("sdk_config is required");
  auto inner =
      std::make_shared<Inner>(std::move(env), std::move(fs), std::move(*region_), std::move(*session_name_),
                              std::move(*start_url_), std::move(*sdk_config_));
  return SsoTokenProvider(std::move(inner));
}

void SsoTokenProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SsoTokenProvider").field("inner", *inner_).field("token_cache", token_cache_).finish();
}

namespace {
base::Task<klt_credential_types::provider::token::TokenResult> provide(
    SsoTokenProvider p, klt_tamber_async::time::SharedTimeSource ts) {
  auto task = p.resolve_token(std::move(ts));
  auto r = co_await std::move(task);
  if (!r) co_return base::err(std::move(r.error()));
  co_return klt_credential_types::provider::token::Token(r->access_token.expose_secret(), r->expires_at);
}
}  // namespace

klt_credential_types::provider::future::ProvideToken SsoTokenProvider::provide_token() const {
  const auto& ts = inner_->sdk_config.time_source();
  if (!ts) base::fatal("a time source required by SsoTokenProvider");
  return klt_credential_types::provider::future::ProvideToken::pending(
      [p = *this, ts = *ts]() { return provide(p, ts); });
}

base::Task<base::Result<CachedSsoToken, TokenError>> SsoTokenProvider::resolve_token(
    klt_tamber_async::time::SharedTimeSource time_source) const {
  // The copy keeps the shared state alive for as long as the task runs.
  SsoTokenProvider self = *this;
  if (auto hit = self.token_cache_.yield_or_clear_if_expired(time_source->now())) {
    BASE_DEBUG(TARGET, "using cached SSO token");
    co_return std::move(*hit);
  }
  SsoTokenProvider::Cache::Loader loader = [inner = self.inner_, ts = time_source]() {
    return load(inner, ts);
  };
  auto task = self.token_cache_.get_or_load(std::move(loader));
  auto r = co_await std::move(task);
  if (!r) co_return base::err(TokenError::provider_error(base::BoxError(std::move(r.error()))));
  co_return std::move(*r);
}

base::Task<base::Result<std::optional<CachedSsoToken>, SsoTokenProviderError>>
SsoTokenProvider::refresh_cached_token(std::shared_ptr<const Inner> inner, CachedSsoToken loaded,
                                       base::SystemTime now) {
  if (!loaded.client_id || !loaded.client_secret || !loaded.refresh_token)
    base::fatal("required for token refresh");
  auto conf_builder = inner->sdk_config.to_builder();
  conf_builder.set_region(inner->region);
  conf_builder.set_identity_cache(std::nullopt);
  const auto conf = std::move(conf_builder).build();
  auto client =
      klt_sdk_ssooidc::Client::from_conf(client_seed::from_sdk_config_for<klt_sdk_ssooidc::Traits>(conf));
  if (!client) {
    BASE_DEBUG(TARGET, "call to SSO OIDC CreateToken for SSO token refresh failed: " +
                           klt_tamber_types::error::DisplayErrorContext(client.error()).display());
    co_return std::nullopt;
  }
  klt_sdk_ssooidc::types::CreateTokenInput input;
  input.client_id = *loaded.client_id;
  input.client_secret = *loaded.client_secret;
  input.grant_type = std::string(klt_sdk_ssooidc::types::GRANT_REFRESH_TOKEN);
  input.refresh_token = *loaded.refresh_token;
  auto call = client->create_token(std::move(input));
  auto out = co_await std::move(call);
  if (!out) {
    BASE_DEBUG(TARGET, "call to SSO OIDC CreateToken for SSO token refresh failed: " +
                           klt_tamber_types::error::DisplayErrorContext(out.error()).display());
    co_return std::nullopt;
  }
  if (!out->access_token) {
    BASE_DEBUG(TARGET, "SSO OIDC CreateToken responded without an access token");
    co_return std::nullopt;
  }
  if (out->expires_in < 0) co_return base::err(SsoTokenProviderError::bad_expiration());
  auto expires_at = now.checked_add(base::Duration::from_secs(static_cast<uint64_t>(out->expires_in)));
  if (!expires_at) co_return base::err(SsoTokenProviderError::bad_expiration());
  CachedSsoToken fresh{
      .access_token = std::move(*out->access_token),
      .client_id = loaded.client_id,
      .client_secret = loaded.client_secret,
      .expires_at = *expires_at,
      .refresh_token = out->refresh_token ? std::move(out->refresh_token) : loaded.refresh_token,
      .region = std::string(inner->region.as_ref()),
      .registration_expires_at = loaded.registration_expires_at,
      .start_url = inner->start_url,
  };
  // The service has issued new tokens (and may have retired the old refresh token): a cache file
  // that cannot be written must not cost the caller the token it already has.
  auto save = cache::save_cached_token(inner->env, inner->fs, inner->session_name, fresh);
  auto saved = co_await std::move(save);
  if (!saved) {
    BASE_WARN(
        TARGET, "failed to save the refreshed SSO token; it is used from memory",
        base::log::disp("error", klt_tamber_types::error::DisplayErrorContext(std::move(saved.error()))));
  } else {
    BASE_DEBUG(TARGET, "saved refreshed SSO token");
  }
  co_return std::optional<CachedSsoToken>(std::move(fresh));
}

}  // namespace klt_config::sso::token
