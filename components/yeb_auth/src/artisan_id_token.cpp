// The personal-ID (or Wardhouse) token: its record, its load and its refresh through the region's
// OIDC sign-in service with the stored client registration.

#include "record.h"
#include "stored_token.h"
#include "wire.h"
#include "yeb_telemetry_core/event.h"

namespace yeb_auth::artisan_id {

namespace {

using error::Error;
using Loaded = error::Result<std::optional<ArtisanIdToken>>;

// Ties this token to the shared StoredToken template: the record type, its key, the log texts and
// the refresh to run. save, delete_, load and load_no_refresh below all go through Stored, so
// storing and locking are not repeated here.
struct Kind {
  using Token = ArtisanIdToken;
  static constexpr std::string_view KEY = TOKEN_KEY;
  static constexpr std::string_view TARGET = artisan_id::TARGET;
  static constexpr const char* LOADING = "loading artisan id token from the secret store";
  static constexpr const char* READ_FAILED = "Error getting artisan id token from keychain";
  static constexpr const char* NOTHING_STORED = "no secret found in the database";
  static constexpr const char* STORED_NULL = "secret stored in the database was empty";
  static constexpr const char* FOUND = "found a valid token";
  static constexpr const char* FOUND_AS_STORED = "found a token, it may or may not be expired";
  // Null here; refresh logs its own message, and only once all its checks have passed and the
  // service is about to be called.
  static constexpr const char* REFRESHING = nullptr;
  static constexpr bool FOUND_AFTER_REFRESH = false;
  // A refresh saves through the same path as a sign-in, so a renewed token is announced as well.
  static constexpr bool SAVE_ANNOUNCES = true;
  static base::Task<Loaded> refresh(ArtisanIdToken token, std::string text, SecretStore store);
};

using Stored = stored_token::StoredToken<Kind>;

// Decides whether a failed refresh deletes the stored token. Only a service answer with one of
// these four codes counts; a failure of another kind, or an unlisted code such as a slow-down,
// gives false and the token stays. Adding a code here makes it sign the user out.
bool refused_for_good(const services::CreateTokenError& e) {
  if (e.kind() != services::CreateTokenError::Kind::Service) return false;
  const auto& c = e.code();
  return c == "InvalidGrantException" || c == "ExpiredTokenException" || c == "InvalidClientException" ||
         c == "UnauthorizedClientException";
}

// Takes the token that was being refreshed, not the new one, so flow and start URL describe the
// sign-in the attempt belongs to. The result of sending is dropped on purpose: telemetry must not
// change how the refresh ends.
base::Task<void> report_refresh(const ArtisanIdToken& token, std::string request_id,
                                yeb_telemetry_core::TelemetryResult result,
                                std::optional<std::string> reason) {
  auto event = yeb_telemetry_core::Event::new_(yeb_telemetry_core::events::RefreshCredentials{
      .request_id = std::move(request_id),
      .result = result,
      .reason = std::move(reason),
      .oauth_flow = std::string(to_text(token.oauth_flow)),
  });
  event.credential_start_url = token.start_url.value_or(std::string(DEFAULT_START_URL));
  auto send = yeb_telemetry_core::send_event(std::move(event));
  (void)co_await std::move(send);
}

// `text` is the stored text the refresh started from. If another sign-in has replaced it
// meanwhile, the texts differ and the newer token stays. A failed delete is only logged, so the
// caller still returns its own outcome.
base::Task<void> remove_refused(SecretStore store, std::string text) {
  auto removal = Stored::remove_if_unchanged(std::move(store), std::move(text));
  if (auto r = co_await std::move(removal); !r) {
    BASE_ERROR(TARGET, "Failed to delete artisan id token", base::log::dbg("err", r.error()));
  }
}

// The refresh of `token`, stored as `text`, through the OIDC client of the token's region.
base::Task<Loaded> Kind::refresh(ArtisanIdToken token, std::string text, SecretStore store) {
  // Without a refresh token there is nothing to renew with, so the record is removed and the
  // caller gets none, not an error.
  if (!token.refresh_token) {
    BASE_WARN(TARGET, "no refresh token was found");
    co_await remove_refused(store, std::move(text));
    co_return std::optional<ArtisanIdToken>();
  }
  // A token stored without a region is refreshed in us-east-1, and the renewed record then carries
  // that region explicitly.
  const std::string region = token.region.value_or(DEFAULT_REGION);
  // The region becomes part of the service's host name.
  if (!services::is_region_name(region)) {
    // This must come before the client is built from the region. The stored token is kept, and the
    // caller gets an error instead of none.
    BASE_WARN(TARGET, "Unable to refresh token: the stored region is not a region name");
    co_return base::err(Error(Error::OAuthCustomError{"Invalid region: " + region}));
  }
  auto client_of = services::installed().oidc;
  // Null both when no factory is installed and when the factory yields no client; either way the
  // refresh ends with none and the token stays stored.
  const std::shared_ptr<const services::OidcApi> oidc = client_of ? client_of(region) : nullptr;
  if (!oidc) {
    BASE_WARN(TARGET, "Unable to refresh token: no sign-in service client is installed");
    co_return std::optional<ArtisanIdToken>();
  }
  BASE_TRACE(TARGET, "loading device registration from secret store");
  // The lookup also drops a registration that is for another region or about to expire. The
  // refresh then ends with none, while the token itself stays stored.
  auto lookup = DeviceRegistration::load_from_secret_store(store, region);
  auto registration = co_await std::move(lookup);
  if (!registration) co_return base::err(std::move(registration.error()));
  if (!*registration) {
    BASE_WARN(TARGET, "Unable to refresh token: No registered client was found");
    co_return std::optional<ArtisanIdToken>();
  }
  const auto& reg = **registration;
  // A refresh token is bound to the client it was issued to. A PKCE registration beside a
  // DeviceCode token points to a different sign-in, so the service is not asked and both records
  // stay.
  if (reg.oauth_flow != token.oauth_flow) {
    BASE_WARN(TARGET,
              "Unable to refresh token: Stored client registration has oauth flow: " +
                  std::string(to_text(reg.oauth_flow)) +
                  " but current access token has oauth flow: " + std::string(to_text(token.oauth_flow)));
    co_return std::optional<ArtisanIdToken>();
  }
  BASE_DEBUG(TARGET, "Refreshing access token");
  services::CreateTokenInput request;
  request.client_id = reg.client_id;
  request.client_secret = services::wire_secret(reg.client_secret);
  if (token.refresh_token) request.refresh_token = services::wire_secret(*token.refresh_token);
  request.grant_type = "refresh_token";
  auto call = oidc->create_token(std::move(request));
  auto answer = co_await std::move(call);
  if (answer) {
    // The start URL, flow and scopes are carried over from the old token, since from_output takes
    // them from its caller and not from the answer.
    ArtisanIdToken fresh =
        ArtisanIdToken::from_output(*answer, region, token.start_url, token.oauth_flow, token.scopes);
    BASE_DEBUG(TARGET, "Refreshed access token, new token: " + base::debug(fresh));
    auto saving = fresh.save(store);
    // A failed save does not fail the refresh: the caller can still use the fresh token, though
    // the store does not hold it.
    if (auto saved = co_await std::move(saving); !saved) {
      BASE_ERROR(TARGET, "Failed to store artisan id access token", base::log::dbg("err", saved.error()));
    }
    auto report = report_refresh(token, answer->request_id.value_or(""),
                                 yeb_telemetry_core::TelemetryResult::Succeeded, std::nullopt);
    co_await std::move(report);
    co_return std::optional<ArtisanIdToken>(std::move(fresh));
  }
  // Shared so that the report and the refusal check can read the failure before the returned error
  // takes it over; the move at the end must stay last.
  auto failure = std::make_shared<const services::CreateTokenError>(std::move(answer.error()));
  BASE_ERROR(TARGET, "Failed to refresh artisan id access token: " + failure->context());
  // Other kinds of failure send no event and leave the token stored.
  if (failure->kind() == services::CreateTokenError::Kind::Service) {
    auto report = report_refresh(token, failure->request_id().value_or(""),
                                 yeb_telemetry_core::TelemetryResult::Failed, failure->context());
    co_await std::move(report);
    // Only a refusal for good signs the user out; an outage or a slow-down keeps the token.
    if (refused_for_good(*failure)) co_await remove_refused(store, std::move(text));
  }
  co_return base::err(Error(Error::SdkCreateToken{std::move(failure)}));
}

}  // namespace

// These texts go into the stored record and the telemetry event, so changing one affects records
// already saved.
std::string_view to_text(OAuthFlow flow) { return flow == OAuthFlow::PKCE ? "PKCE" : "DeviceCode"; }

error::Result<std::optional<ArtisanIdToken>> ArtisanIdToken::from_json(std::string_view text) {
  return record::from_json<ArtisanIdToken>(text, true);
}

error::Result<std::string> ArtisanIdToken::to_json() const { return record::to_json(*this); }

// Reads the clock at each call. At 12:00:00 an expiry of 12:01:00 is still good, while 12:00:59
// counts as expired.
bool ArtisanIdToken::is_expired() const { return is_expired(record::now_utc()); }

// The lifetime is counted from the local clock at this call, so call it as soon as the answer
// arrives. An answer at 10:00:00 with 3600 seconds expires at 11:00:00 and counts as expired just
// after 10:59:00.
ArtisanIdToken ArtisanIdToken::from_output(const services::CreateTokenOutput& output, std::string region,
                                           std::optional<std::string> start_url, OAuthFlow flow,
                                           std::optional<std::vector<std::string>> scopes) {
  return ArtisanIdToken{
      .access_token = services::stored_secret(output.access_token).value_or(Secret("")),
      .expires_at = wire::after(record::now_utc(), output.expires_in),
      .refresh_token = services::stored_secret(output.refresh_token),
      .region = std::move(region),
      .start_url = std::move(start_url),
      .oauth_flow = flow,
      .scopes = std::move(scopes),
  };
}

// The JSON text is made during this call, before the task is awaited; a failure to make it is
// handed to Stored::save as it is.
base::Task<error::Result<void>> ArtisanIdToken::save(const SecretStore& store) const {
  return Stored::save(to_json(), store);
}

base::Task<error::Result<void>> ArtisanIdToken::delete_(const SecretStore& store) {
  return Stored::remove(store);
}

base::Task<error::Result<std::optional<ArtisanIdToken>>> ArtisanIdToken::load(const SecretStore& store,
                                                                              bool force_refresh) {
  return Stored::load(store,
                      force_refresh ? stored_token::Refresh::Always : stored_token::Refresh::WhenExpired);
}

// The result may be expired, so a caller that wants to use the token has to check is_expired
// itself.
base::Task<error::Result<std::optional<ArtisanIdToken>>> ArtisanIdToken::load_no_refresh(
    const SecretStore& store) {
  return Stored::load(store, stored_token::Refresh::Never, false);
}

base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token() {
  auto load = ArtisanIdToken::load(SecretStore::new_(), false);
  co_return co_await std::move(load);
}

base::Task<error::Result<std::optional<ArtisanIdToken>>> artisan_id_token_no_refresh() {
  auto load = ArtisanIdToken::load_no_refresh(SecretStore::new_());
  co_return co_await std::move(load);
}

}  // namespace yeb_auth::artisan_id
