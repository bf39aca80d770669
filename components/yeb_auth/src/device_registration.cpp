// The OIDC client registration the sign-ins made: its record and its lookup for a region.

#include "base/log.h"
#include "record.h"
#include "wire.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::artisan_id {

namespace {

const std::initializer_list<std::string_view> FIELDS = {
    "client_id", "client_secret", "client_secret_expires_at", "region", "oauth_flow", "scopes"};

// The first and the last second of the years -9999 to 9999.
constexpr int64_t FIRST_KEPT_SECOND = -377705116800;
constexpr int64_t LAST_KEPT_SECOND = 253402300799;

}  // namespace

error::Result<DeviceRegistration> DeviceRegistration::from_json(std::string_view text) {
  using namespace record;
  YEB_AUTH_TRY(parsed, wire::parse_record(text, "DeviceRegistration", FIELDS, true));
  if (!*parsed) return base::err(wire::json_error("invalid type: null, expected struct DeviceRegistration"));
  const json& j = **parsed;
  YEB_AUTH_TRY(id, required_text(j, "client_id"));
  YEB_AUTH_TRY(secret, required_text(j, "client_secret"));
  // Required, though null: a record without the key is not one this program wrote.
  if (!j.contains("client_secret_expires_at")) {
    return base::err(wire::json_error("missing field `client_secret_expires_at`"));
  }
  YEB_AUTH_TRY(expiry, optional_time(j, "client_secret_expires_at"));
  YEB_AUTH_TRY(region_text, required_text(j, "region"));
  YEB_AUTH_TRY(flow, flow_of(j));
  YEB_AUTH_TRY(scope_list, scopes_of(j));
  return DeviceRegistration{
      .client_id = std::move(*id),
      .client_secret = Secret(std::move(*secret)),
      .client_secret_expires_at = *expiry,
      .region = std::move(*region_text),
      .oauth_flow = *flow,
      .scopes = std::move(*scope_list),
  };
}

error::Result<std::string> DeviceRegistration::to_json() const {
  using namespace record;
  ordered expiry = nullptr;
  if (client_secret_expires_at) {
    YEB_AUTH_TRY(t, time_value(*client_secret_expires_at, "client_secret_expires_at"));
    expiry = std::move(*t);
  }
  ordered j = ordered::object();
  j["client_id"] = client_id;
  j["client_secret"] = client_secret.expose();
  j["client_secret_expires_at"] = std::move(expiry);
  j["region"] = region;
  j["oauth_flow"] = std::string(to_text(oauth_flow));
  j["scopes"] = scopes_or_null(scopes);
  return j.dump();
}

void DeviceRegistration::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DeviceRegistration")
      .field("client_id", client_id)
      .field("client_secret", client_secret)
      .field("client_secret_expires_at", client_secret_expires_at)
      .field("region", region)
      .field("oauth_flow", std::string(to_text(oauth_flow)))
      .field("scopes", scopes)
      .finish();
}

DeviceRegistration DeviceRegistration::from_output(const services::RegisterClientOutput& output,
                                                   std::string region, OAuthFlow flow,
                                                   std::optional<std::vector<std::string>> scopes) {
  std::optional<OffsetDateTime> expiry;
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
  if (!stored) co_return base::err(std::move(stored.error()));
  if (*stored) {
    auto reg = from_json((*stored)->expose());
    if (!reg) co_return base::err(std::move(reg.error()));
    if (reg->client_secret_expires_at &&
        !expires_within_margin(*reg->client_secret_expires_at, record::now_utc()) && reg->region == region) {
      co_return std::optional<DeviceRegistration>(std::move(*reg));
    }
  }
  // Unusable, or nothing there: the next sign-in registers afresh.
  auto removal = store.delete_(std::string(DEVICE_REGISTRATION_KEY));
  if (auto r = co_await std::move(removal); !r) {
    BASE_ERROR(TARGET, "Failed to delete device registration from keychain",
               base::log::dbg("err", r.error()));
  }
  co_return std::optional<DeviceRegistration>();
}

base::Task<error::Result<void>> DeviceRegistration::save(const SecretStore& store) const {
  auto text = to_json();
  if (!text) co_return base::err(std::move(text.error()));
  auto write = store.set(std::string(DEVICE_REGISTRATION_KEY), std::move(*text));
  co_return co_await std::move(write);
}

}  // namespace yeb_auth::artisan_id
