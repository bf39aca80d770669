// The OIDC client registration the sign-ins made: its record and its lookup for a region.

#include "base/log.h"
#include "record.h"
#include "wire.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::artisan_id {

namespace {

// The first and the last second of the years -9999 to 9999.
constexpr int64_t FIRST_KEPT_SECOND = -377705116800;
constexpr int64_t LAST_KEPT_SECOND = 253402300799;

}  // namespace

// The shared reader accepts a JSON null as no record. A registration has no such form, so null
// becomes an error here.
error::Result<DeviceRegistration> DeviceRegistration::from_json(std::string_view text) {
  YEB_AUTH_TRY(reg, record::from_json<DeviceRegistration>(text, true));
  if (!*reg) return base::err(wire::json_error("invalid type: null, expected struct DeviceRegistration"));
  return std::move(**reg);
}

error::Result<std::string> DeviceRegistration::to_json() const { return record::to_json(*this); }

DeviceRegistration DeviceRegistration::from_output(const services::RegisterClientOutput& output,
                                                   std::string region, OAuthFlow flow,
                                                   std::optional<std::vector<std::string>> scopes) {
  std::optional<OffsetDateTime> expiry;
  // The last second kept is 9999-12-31 23:59:59 UTC; 253402300800, one later, leaves the expiry
  // empty. load_from_secret_store then treats the registration as unusable.
  if (output.client_secret_expires_at >= FIRST_KEPT_SECOND &&
      output.client_secret_expires_at <= LAST_KEPT_SECOND)
    expiry = DateTime::from_secs(output.client_secret_expires_at);
  return DeviceRegistration{
      .client_id = output.client_id.value_or(""),
      .client_secret = services::stored_secret(output.client_secret).value_or(Secret("")),
      .client_secret_expires_at = expiry,
      .region = std::move(region),
      .oauth_flow = flow,
      .scopes = std::move(scopes),
  };
}

base::Task<error::Result<std::optional<DeviceRegistration>>> DeviceRegistration::load_from_secret_store(
    const SecretStore& store, std::string region) {
  auto read = store.get(std::string(DEVICE_REGISTRATION_KEY));
  auto stored = co_await std::move(read);
  // A failed read returns before the delete below, so a store that is briefly unavailable does not
  // cost the registration.
  if (!stored) co_return base::err(std::move(stored.error()));
  if (*stored) {
    auto reg = from_json((*stored)->expose());
    if (!reg) co_return base::err(std::move(reg.error()));
    // All three conditions must hold. A secret with 59 seconds left, one without an expiry, or a
    // us-east-1 registration asked for eu-west-1 falls through to the delete.
    if (reg->client_secret_expires_at &&
        !expires_within_margin(*reg->client_secret_expires_at, record::now_utc()) && reg->region == region) {
      co_return std::optional<DeviceRegistration>(std::move(*reg));
    }
  }
  // Unusable, or nothing there: the next sign-in registers afresh.
  auto removal = store.delete_(std::string(DEVICE_REGISTRATION_KEY));
  // Also reached when nothing was stored. A failed delete is only logged, since the answer is none
  // either way.
  if (auto r = co_await std::move(removal); !r) {
    BASE_ERROR(TARGET, "Failed to delete device registration from keychain",
               base::log::dbg("err", r.error()));
  }
  co_return std::optional<DeviceRegistration>();
}

// One key serves all regions, so saving replaces a registration made for another region. If the
// text cannot be made, nothing is written and the earlier record stays.
base::Task<error::Result<void>> DeviceRegistration::save(const SecretStore& store) const {
  auto text = to_json();
  if (!text) co_return base::err(std::move(text.error()));
  auto write = store.set(std::string(DEVICE_REGISTRATION_KEY), std::move(*text));
  co_return co_await std::move(write);
}

}  // namespace yeb_auth::artisan_id
