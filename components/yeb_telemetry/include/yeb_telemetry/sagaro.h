#pragma once
// Anonymous credentials for the metrics service: an unauthenticated identity of the stage's
// identity pool. The last fetched set is kept in a secret store (never in the state database) and
// reused, in this process or a later one, until it expires.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_credential_types/credentials.h"
#include "klt_tamber_runtime_api/client/http.h"
#include "klt_tamber_runtime_api/client/identity.h"

namespace yeb_telemetry::sagaro {

// One deployment stage of the metrics service.
struct TelemetryStage {
  std::string name;
  std::string endpoint;
  std::string sagaro_pool_id;
  std::string region;
  void debug_fmt(base::Formatter& f) const;
};
const TelemetryStage& prod_stage();

// The narrow view of the secret store these credentials need; the application hands in the
// sign-in layer's store.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // None when nothing is stored under `key`.
  virtual base::Task<base::Result<std::optional<std::string>, base::BoxError>> get(std::string key) const = 0;
  virtual base::Task<base::Result<void, base::BoxError>> set(std::string key, std::string value) const = 0;
};

inline constexpr std::string_view CREDENTIALS_KEY = "telemetry-sagaro-credentials";

// Every failure of this provider: "an error occurred while loading credentials", with its cause.
class ProviderError : public base::Error {
 public:
  explicit ProviderError(base::BoxError cause) : cause_(std::move(cause)) {}
  std::string display() const override { return "an error occurred while loading credentials"; }
  const base::Error* source() const override { return cause_.get(); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ProviderError").field("source", cause_).finish();
  }

 private:
  base::BoxError cause_;
};

// How the identity-pool client is reached; everything else (retries, time-outs) is the client's own.
struct IdentityPoolAccess {
  std::optional<std::string> endpoint_url;
  std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> http_client;
  std::optional<std::string> app_name;
};

// The stored record, else a fresh fetch. An unreadable record is fetched over, so one bad entry
// cannot stop telemetry for good.
base::Task<base::Result<klt_credential_types::Credentials, ProviderError>> get_sagaro_credentials(
    const TelemetryStage& stage, std::shared_ptr<const CredentialStore> store,
    IdentityPoolAccess access = {});
// Always asks the identity pool and stores what it gets.
base::Task<base::Result<klt_credential_types::Credentials, ProviderError>> get_sagaro_credentials_send(
    const TelemetryStage& stage, std::shared_ptr<const CredentialStore> store,
    IdentityPoolAccess access = {});

// The metrics client's credentials: resolves the "sigv4" identity through get_sagaro_credentials.
class SagaroProvider final : public klt_tamber_runtime_api::client::identity::ResolveIdentity {
 public:
  SagaroProvider(TelemetryStage stage, std::shared_ptr<const CredentialStore> store,
                 IdentityPoolAccess access = {})
      : stage_(std::move(stage)), store_(std::move(store)), access_(std::move(access)) {}
  void debug_fmt(base::Formatter& f) const override;
  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::identity::RuntimeComponents&,
      const klt_tamber_runtime_api::client::identity::ConfigBag&) const override;

 private:
  TelemetryStage stage_;
  std::shared_ptr<const CredentialStore> store_;
  IdentityPoolAccess access_;
};

}  // namespace yeb_telemetry::sagaro
