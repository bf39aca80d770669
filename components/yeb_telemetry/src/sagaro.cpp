/*
 * Supplies the credentials that sign metrics requests, from a stored JSON record while it is
 * usable and from the identity pool otherwise. An identity request runs get_sagaro_credentials,
 * which reads the store and turns to get_sagaro_credentials_send when the record is absent,
 * unreadable, incomplete or expired. That path first obtains an identity id, then that identity's
 * credentials, and writes them back under the key the next read uses. No credentials are cached in
 * memory here, so the store is what connects one call with the next.
 */
#include "yeb_telemetry/sagaro.h"

#include <nlohmann/json.hpp>
#include <set>

#include "klt_sdk_sagaroidentity/client.h"
#include "klt_tamber_types/date_time/format.h"

namespace yeb_telemetry::sagaro {

namespace {
namespace pool = klt_sdk_sagaroidentity;
using klt_credential_types::Credentials;
using Outcome = base::Result<Credentials, ProviderError>;

ProviderError because(std::string text) {
  return ProviderError(base::BoxError(base::StringError(std::move(text))));
}

// The stored form of a credentials set. Every member is optional because both the pool's answer
// and a stored record may lack it, so the two keys must be checked before use.
struct CredentialsJson {
  std::optional<std::string> access_key_id, secret_key, session_token, expiration;
};

// An absent value becomes JSON null, so a written record always has all four members; from_text
// reads null back as absent.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

std::string to_text(const CredentialsJson& c) {
  nlohmann::ordered_json j;
  j["access_key_id"] = optional_text(c.access_key_id);
  j["secret_key"] = optional_text(c.secret_key);
  j["session_token"] = optional_text(c.session_token);
  j["expiration"] = optional_text(c.expiration);
  return j.dump();
}

// Members in any order, null as absent, others ignored; a repeated member makes the text unreadable.
base::Result<CredentialsJson, base::BoxError> from_text(const std::string& text) {
  CredentialsJson c;
  std::set<std::string> seen;
  bool repeated = false;
  // The final false makes malformed text come back as a discarded value instead of an exception,
  // which the check after the parse relies on.
  nlohmann::json j = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t e, nlohmann::json& key) {
        // Depth 1 is the outermost object, so equal names inside nested values do not count.
        // Repeats must be caught during the parse, since the finished object holds one value per
        // name: in {"expiration":null,"expiration":"x"} the second insert fails and sets the flag.
        if (depth == 1 && e == nlohmann::json::parse_event_t::key &&
            !seen.insert(key.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (j.is_discarded() || !j.is_object())
    return base::err(base::BoxError(base::StringError("not a credentials record")));
  if (repeated)
    return base::err(base::BoxError(base::StringError("a member of the credentials record is repeated")));
  // False means only that the member is present with a wrong type; an absent or null member
  // succeeds and leaves the slot empty. So {"secret_key":5} is refused as a whole, while {} gives
  // a record with nothing set.
  auto take = [&](const char* key, std::optional<std::string>& slot) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    slot = it->get<std::string>();
    return true;
  };
  if (!take("access_key_id", c.access_key_id) || !take("secret_key", c.secret_key) ||
      !take("session_token", c.session_token) || !take("expiration", c.expiration))
    return base::err(base::BoxError(base::StringError("a member of the credentials record is not text")));
  return c;
}

// Only RFC 3339 ending in "Z"; anything else is no expiry.
std::optional<base::SystemTime> expiry_of(const std::optional<std::string>& text) {
  // The suffix is tested before parsing, so "2030-01-01T00:00:00+00:00" yields no expiry although
  // it names the same instant as the form ending in "Z". The emptiness test must come before
  // back(), which is undefined on an empty string.
  if (!text || text->empty() || text->back() != 'Z') return std::nullopt;
  auto t = klt_tamber_types::date_time::format::rfc3339::parse(*text, false);
  if (!t) return std::nullopt;
  auto s = t->to_system_time();
  if (!s) return std::nullopt;
  return *s;
}

}  // namespace

void TelemetryStage::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TelemetryStage")
      .field("name", name)
      .field("endpoint", endpoint)
      .field("sagaro_pool_id", sagaro_pool_id)
      .field("region", region)
      .finish();
}

// Built on the first call and kept for the life of the process, so a coroutine may hold the
// returned reference across suspensions.
const TelemetryStage& prod_stage() {
  // The service is not reachable from here: a synthetic endpoint under the test domain.
  static const TelemetryStage stage{"prod", "https://telemetry.us-east-1.kltcloud.test",
                                    "us-east-1:5b7e3a9c-1d2f-4e6b-8a0c-7c9e2b4d6f13", "us-east-1"};
  return stage;
}

// The stage is taken by reference and read after the client is built, so the caller must keep it
// alive until the task finishes; the store and access are held by the coroutine itself.
base::Task<Outcome> get_sagaro_credentials_send(const TelemetryStage& stage,
                                                std::shared_ptr<const CredentialStore> store,
                                                IdentityPoolAccess access) {
  // A fresh configuration, so the client's own retries and time-outs apply, with the behaviour
  // version every client here is built with.
  pool::Builder b;
  b.region(stage.region);
  b.behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::v2025_08_07());
  if (access.app_name) b.app_name(*access.app_name);
  if (access.endpoint_url) b.endpoint_url(*access.endpoint_url);
  if (access.http_client) b.http_client(*access.http_client);
  auto client = pool::Client::from_conf(std::move(b).build());
  if (!client) co_return base::err(ProviderError(base::BoxError(std::move(client.error()))));
  // Inputs are named: g++ 12 destroys a temporary inside co_await twice.
  pool::types::GetIdInput id_input{.identity_pool_id = stage.sagaro_pool_id};
  auto id = co_await client->get_id(std::move(id_input));
  if (!id) co_return base::err(ProviderError(base::BoxError(std::move(id.error()))));
  // A successful answer can still lack the id, and the second call cannot be made for an identity
  // without it.
  if (!id->identity_id) co_return base::err(because("no identity_id from get_id"));
  pool::types::GetCredentialsForIdentityInput creds_input{.identity_id = id->identity_id};
  auto got = co_await client->get_credentials_for_identity(std::move(creds_input));
  if (!got) co_return base::err(ProviderError(base::BoxError(std::move(got.error()))));
  if (!got->credentials) co_return base::err(because("no credentials from get_credentials_for_identity"));
  const auto& c = *got->credentials;
  // One record feeds both the stored text and the returned credentials. The secrets are exposed
  // here because the store takes plain strings.
  CredentialsJson record;
  record.access_key_id = c.access_key_id;
  if (c.secret_key) record.secret_key = c.secret_key->expose_secret();
  if (c.session_token) record.session_token = c.session_token->expose_secret();
  if (c.expiration) {
    if (auto t = klt_tamber_types::date_time::format::rfc3339::format(*c.expiration)) record.expiration = *t;
  }
  // Stored before the checks below: an incomplete record makes the next call fetch again.
  (void)co_await store->set(std::string(CREDENTIALS_KEY), to_text(record));
  // The result of the write is discarded, so a store that fails costs only the reuse, not this
  // fetch. Both keys are required from here on, while a missing session token is passed along as
  // absent.
  if (!record.access_key_id) co_return base::err(because("access key id not found"));
  if (!record.secret_key) co_return base::err(because("secret access key not found"));
  // The expiry is read back from the record's text rather than from the answer, so this set
  // carries the same expiry as one rebuilt later from the store.
  Credentials out(*record.access_key_id, *record.secret_key, record.session_token,
                  expiry_of(record.expiration), "");
  co_return out;
}

base::Task<Outcome> get_sagaro_credentials(const TelemetryStage& stage,
                                           std::shared_ptr<const CredentialStore> store,
                                           IdentityPoolAccess access) {
  auto entry = co_await store->get(std::string(CREDENTIALS_KEY));
  // A failed read is handled like an empty store: its error is dropped and the pool is asked.
  if (!entry || !*entry) co_return co_await get_sagaro_credentials_send(stage, store, std::move(access));
  auto record = from_text(**entry);
  if (!record || !record->access_key_id || !record->secret_key)
    co_return co_await get_sagaro_credentials_send(stage, store, std::move(access));
  auto expiry = expiry_of(record->expiration);
  // An expiry equal to the current time already counts as expired: with 12:00:00 stored, a call at
  // 11:59:59 reuses the record and one at 12:00:00 fetches. A record without an expiry skips this
  // test and is reused.
  if (expiry && *expiry <= base::SystemTime::now())
    co_return co_await get_sagaro_credentials_send(stage, store, std::move(access));
  Credentials out(*record->access_key_id, *record->secret_key, record->session_token, expiry, "");
  co_return out;
}

void SagaroProvider::debug_fmt(base::Formatter& f) const {
  f.debug_struct("SagaroProvider").field("telemetry_stage", stage_).finish();
}

klt_tamber_runtime_api::client::identity::IdentityFuture SagaroProvider::resolve_identity(
    const klt_tamber_runtime_api::client::identity::RuntimeComponents&,
    const klt_tamber_runtime_api::client::identity::ConfigBag&) const {
  using Resolved = base::Result<klt_tamber_runtime_api::client::identity::Identity, base::BoxError>;
  // The closure copies the stage, store and access instead of capturing this, so the lookup does
  // not depend on the provider outliving the returned future.
  return klt_tamber_runtime_api::client::identity::IdentityFuture::pending(
      [stage = stage_, store = store_, access = access_]() -> base::Task<Resolved> {
        auto c = co_await get_sagaro_credentials(stage, store, access);
        if (!c) co_return base::err(base::BoxError(std::move(c.error())));
        co_return klt_credential_types::into_identity(std::move(*c));
      });
}

}  // namespace yeb_telemetry::sagaro
