#include "klt_config/vrenn/credentials.h"

#include <cstdio>

#include "base/log.h"
#include "klt_config/json_credentials.h"
#include "klt_config/vrenn/region.h"
#include "klt_tamber_runtime_api/client/result.h"
#include "klt_tamber_runtime_api/http/response.h"

namespace klt_config::vrenn::credentials {

using klt_credential_types::Credentials;
using klt_credential_types::provider::credentials::CredentialsResult;
using klt_credential_types::provider::error::CredentialsError;

namespace {

constexpr std::string_view TARGET = "klt_config::vrenn::credentials";

uint64_t wyrand(uint64_t& state) {
  state += 0xa0761d6478bd642fULL;
  unsigned __int128 t = static_cast<unsigned __int128>(state) * (state ^ 0xe7037ed1a0b428dbULL);
  return static_cast<uint64_t>(t >> 64) ^ static_cast<uint64_t>(t);
}

// Uniform in [0, 300] by Lemire's multiply-and-reject.
uint64_t jitter(uint64_t seed) {
  uint64_t state = seed;
  for (;;) {
    unsigned __int128 m = static_cast<unsigned __int128>(wyrand(state)) * 301;
    if (static_cast<uint64_t>(m) >= 170) return static_cast<uint64_t>(m >> 64);
  }
}

// A role name becomes a path segment: a blank or control byte would change the request.
bool usable_role_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#') return false;
  }
  return true;
}

}  // namespace

base::SystemTime maybe_extend_expiration(base::SystemTime expiration, base::SystemTime now) {
  if (now < expiration) return expiration;
  auto since = now.since_epoch();
  // Before the epoch there is no seed; the shortest extension serves.
  uint64_t r = since ? jitter(since->as_secs()) : 0;
  uint64_t extension = 600 + r;
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, "%.2f", static_cast<double>(extension) / 60.0);
  BASE_WARN(TARGET,
            std::string("Attempting credential expiration extension due to a credential service availability "
                        "issue. A refresh of these credentials will be attempted again within the next ") +
                minutes + " minutes.");
  auto e = now.checked_add(base::Duration::from_secs(extension));
  return e ? *e : now;
}

VrennCredentialsProvider::VrennCredentialsProvider(client::Client c, klt_types::os_shim_internal::Env env,
                                                   std::optional<std::string> profile,
                                                   klt_tamber_async::time::SharedTimeSource ts,
                                                   std::optional<Credentials> initial)
    : client_(std::move(c)),
      env_(std::move(env)),
      profile_(std::move(profile)),
      time_source_(std::move(ts)),
      last_retrieved_credentials_(std::make_shared<Slot>()) {
  last_retrieved_credentials_->last = std::move(initial);
}

VrennCredentialsProvider VrennCredentialsProvider::Builder::build() && {
  provider_config::ProviderConfig config = config_ ? *std::move(config_) : provider_config::ProviderConfig();
  client::Client c = client_ ? *std::move(client_) : client::Client::builder().configure(config).build();
  return VrennCredentialsProvider(std::move(c), config.env(), std::move(profile_), config.time_source(),
                                  std::move(initial_));
}

void VrennCredentialsProvider::debug_fmt(base::Formatter& f) const {
  std::optional<Credentials> last;
  {
    std::lock_guard lk(last_retrieved_credentials_->mu);
    last = last_retrieved_credentials_->last;
  }
  f.debug_struct("VrennCredentialsProvider")
      .field("client", client_)
      .field("env", env_)
      .field("profile", profile_)
      .field_with("time_source", [](base::Formatter& ff) { ff.write("SharedTimeSource"); })
      .field("last_retrieved_credentials", last)
      .finish();
}

klt_credential_types::provider::future::ProvideCredentials VrennCredentialsProvider::provide_credentials()
    const {
  return klt_credential_types::provider::future::ProvideCredentials::pending(
      [this] { return credentials(); });
}

std::optional<Credentials> VrennCredentialsProvider::fallback_on_interrupt() const {
  std::lock_guard lk(last_retrieved_credentials_->mu);
  return last_retrieved_credentials_->last;
}

base::Task<CredentialsResult> VrennCredentialsProvider::credentials() const {
  auto r = co_await retrieve_credentials();
  if (r) co_return r;
  if (auto last = fallback_on_interrupt()) co_return std::move(*last);
  co_return r;
}

base::Task<base::Result<std::string, CredentialsError>> VrennCredentialsProvider::get_profile_uncached()
    const {
  auto call = client_.get(std::string(ROLE_LIST_PATH));
  auto got = co_await std::move(call);
  if (got) co_return std::move(*got).into_string();
  const client::error::VrennError& e = got.error();
  if (const auto* t = e.as<client::error::VrennError::FailedToLoadToken>()) {
    using TokenSdkError =
        klt_tamber_runtime_api::client::result::SdkError<client::error::TokenError,
                                                         klt_tamber_runtime_api::http::Response>;
    // No answer at all (refused, or the connect timed out): not a machine with the service.
    if (const auto* sdk = t->source.downcast<TokenSdkError>();
        sdk && sdk->template as<klt_tamber_runtime_api::client::result::DispatchFailure>()) {
      co_return base::err(
          CredentialsError::not_loaded(base::BoxError(VrennCommunicationError(base::BoxError(e)))));
    }
  }
  if (e.status() == 404) {
    BASE_WARN(TARGET,
              "received 404 from VRENN when loading profile information. Hint: This instance may not have an "
              "KEYHALL "
              "role associated.");
    co_return base::err(CredentialsError::not_loaded("received 404 from VRENN"));
  }
  co_return base::err(CredentialsError::provider_error(base::BoxError(e)));
}

base::Task<CredentialsResult> VrennCredentialsProvider::retrieve_credentials() const {
  if (region::vrenn_disabled(env_)) {
    std::string text = "VRENN disabled by KLT_VEXA_METADATA_DISABLED env var set to `true`";
    BASE_DEBUG(TARGET, text, base::log::disp("err", text));
    co_return base::err(CredentialsError::not_loaded(std::move(text)));
  }
  BASE_DEBUG(TARGET, "loading credentials from VRENN");
  std::string role;
  if (profile_) {
    role = *profile_;
  } else {
    auto discovered = co_await get_profile_uncached();
    if (!discovered) co_return base::err(std::move(discovered.error()));
    role = std::move(*discovered);
  }
  if (!usable_role_name(role)) {
    co_return base::err(CredentialsError::provider_error(
        "the role name from VRENN holds a character that cannot be part of a request path"));
  }
  BASE_DEBUG(TARGET, "loaded profile", base::log::f("profile", role));
  auto call = client_.get(std::string(ROLE_LIST_PATH) + role);
  auto doc_text = co_await std::move(call);
  if (!doc_text)
    co_return base::err(CredentialsError::provider_error(base::BoxError(std::move(doc_text.error()))));
  auto doc = json_credentials::parse_json_credentials(doc_text->as_str());
  if (!doc) co_return base::err(CredentialsError::unhandled(base::BoxError(std::move(doc.error()))));
  if (const auto* se = std::get_if<json_credentials::DocumentServiceError>(&*doc)) {
    if (se->code == "AssumeRoleUnauthorizedAccess") {
      co_return base::err(CredentialsError::invalid_configuration(
          "Incorrect VRENN/KEYHALL configuration: [" + se->code + "] " + se->message +
          ". Hint: Does this role have a trust relationship with VEXA?"));
    }
    co_return base::err(CredentialsError::provider_error(
        "Error retrieving credentials from VRENN: " + se->code + " " + se->message));
  }
  auto& dc = std::get<json_credentials::DocumentCredentials>(*doc);
  base::SystemTime expiry = maybe_extend_expiration(dc.expiration, time_source_->now());
  Credentials c(std::move(dc.access_key_id), dc.secret_access_key.expose_secret(),
                dc.session_token.expose_secret(), expiry, "VRENNv2");
  {
    std::lock_guard lk(last_retrieved_credentials_->mu);
    last_retrieved_credentials_->last = c;
  }
  c.record_feature(klt_credential_types::credential_feature::KltCredentialFeature::CredentialsVrenn);
  co_return c;
}

}  // namespace klt_config::vrenn::credentials
