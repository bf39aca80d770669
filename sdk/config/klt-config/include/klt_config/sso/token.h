#pragma once
// The bearer token of one SSO session, read from the session's token cache file, kept in memory
// while more than five minutes of it are left, and refreshed through the OIDC sign-in service
// (at most one attempt in 30 s) once it is that close to its expiry. Copies share the memory and
// the refresh state.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_config/sso/cache.h"
#include "klt_credential_types/provider.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime/expiring_cache.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/region.h"
#include "klt_types/sdk_config.h"

namespace klt_config::sso::token {

inline constexpr base::Duration CACHE_BUFFER_TIME = base::Duration::from_secs(300);
inline constexpr base::Duration REFRESH_WINDOW = base::Duration::from_secs(300);
inline constexpr base::Duration MIN_REFRESH_SPACING = base::Duration::from_secs(30);

class SsoTokenProviderError : public base::Error {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_config::sso::token::SsoTokenProviderError";
  enum class Kind { BadExpirationTimeFromSsoOidc, FailedToLoadToken, ExpiredToken };

  static SsoTokenProviderError bad_expiration() {
    return SsoTokenProviderError(Kind::BadExpirationTimeFromSsoOidc);
  }
  static SsoTokenProviderError expired() { return SsoTokenProviderError(Kind::ExpiredToken); }
  static SsoTokenProviderError failed_to_load(cache::CachedSsoTokenError e) {
    SsoTokenProviderError out(Kind::FailedToLoadToken);
    out.cause_ = base::BoxError(std::move(e));
    return out;
  }

  Kind kind() const { return kind_; }
  // The cache error of FailedToLoadToken. Deliberately not the source: printers that follow
  // sources stop at this error's own text.
  const base::BoxError& cause() const { return cause_; }

  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  explicit SsoTokenProviderError(Kind k) : kind_(k) {}
  Kind kind_;
  base::BoxError cause_;
};

// What copies of one provider share.
struct Inner {
  Inner(klt_types::os_shim_internal::Env e, klt_types::os_shim_internal::Fs f, klt_types::region::Region r,
        std::string session, std::string url, klt_types::sdk_config::SdkConfig conf)
      : env(std::move(e)),
        fs(std::move(f)),
        region(std::move(r)),
        session_name(std::move(session)),
        start_url(std::move(url)),
        sdk_config(std::move(conf)) {}

  klt_types::os_shim_internal::Env env;
  klt_types::os_shim_internal::Fs fs;
  klt_types::region::Region region;
  std::string session_name;
  std::string start_url;
  klt_types::sdk_config::SdkConfig sdk_config;
  // The decision time of the last refresh attempt that came to an end (a failed call included).
  mutable std::mutex mu;
  std::optional<base::SystemTime> last_refresh_attempt;

  void debug_fmt(base::Formatter& f) const;
};

class SsoTokenProvider;

class Builder {
 public:
  Builder& region(klt_types::region::Region r) & {
    region_ = std::move(r);
    return *this;
  }
  Builder&& region(klt_types::region::Region r) && { return std::move(region(std::move(r))); }
  Builder& session_name(std::string v) & {
    session_name_ = std::move(v);
    return *this;
  }
  Builder&& session_name(std::string v) && { return std::move(session_name(std::move(v))); }
  Builder& start_url(std::string v) & {
    start_url_ = std::move(v);
    return *this;
  }
  Builder&& start_url(std::string v) && { return std::move(start_url(std::move(v))); }
  Builder& sdk_config(klt_types::sdk_config::SdkConfig v) & {
    sdk_config_ = std::move(v);
    return *this;
  }
  Builder&& sdk_config(klt_types::sdk_config::SdkConfig v) && { return std::move(sdk_config(std::move(v))); }

  // All four settings are required; a missing one is a programming error. Touches no file.
  SsoTokenProvider build_with(klt_types::os_shim_internal::Env env, klt_types::os_shim_internal::Fs fs) &&;

 private:
  std::optional<klt_types::region::Region> region_;
  std::optional<std::string> session_name_;
  std::optional<std::string> start_url_;
  std::optional<klt_types::sdk_config::SdkConfig> sdk_config_;
};

class SsoTokenProvider final : public klt_credential_types::provider::token::ProvideToken {
 public:
  using Cache =
      klt_tamber_runtime::expiring_cache::ExpiringCache<cache::CachedSsoToken, SsoTokenProviderError>;

  static Builder builder() { return Builder(); }

  void debug_fmt(base::Formatter& f) const override;
  // The record's access token with the record's expiry.
  klt_credential_types::provider::future::ProvideToken provide_token() const override;
  // The whole current record; errors are ProviderError over an SsoTokenProviderError.
  base::Task<base::Result<cache::CachedSsoToken, klt_credential_types::provider::error::TokenError>>
  resolve_token(klt_tamber_async::time::SharedTimeSource time_source) const;

  // One refresh through CreateToken at decision time `now`: a new record (already written back),
  // none when the service gave none, or an error.
  static base::Task<base::Result<std::optional<cache::CachedSsoToken>, SsoTokenProviderError>>
  refresh_cached_token(std::shared_ptr<const Inner> inner, cache::CachedSsoToken loaded,
                       base::SystemTime now);

  const Inner& inner() const { return *inner_; }

 private:
  friend class Builder;
  explicit SsoTokenProvider(std::shared_ptr<Inner> inner)
      : inner_(std::move(inner)), token_cache_(CACHE_BUFFER_TIME) {}

  std::shared_ptr<Inner> inner_;
  Cache token_cache_;
};

}  // namespace klt_config::sso::token
