#pragma once
// The real services behind the telemetry client: the metrics service's client, signed with the
// anonymous identity-pool credentials, and the code-assistant handle of the stored sign-in.

#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "base/result.h"
#include "blvn_bramble_telemetry_client/client.h"
#include "klt_config/loader.h"
#include "klt_types/os_shim_internal.h"
#include "klt_types/sdk_config.h"
#include "yeb_api_client/client.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/sagaro.h"

namespace yeb_telemetry::services {

// PostMetrics on the metrics client.
std::shared_ptr<const MetricsSender> metrics_sender(blvn_bramble_telemetry_client::Client client);

// SendTelemetryEvent through the code-assistant handle, with the handle's profile.
std::shared_ptr<const CodeAssistantSender> code_assistant_sender(yeb_api_client::Client client);

// Where the metrics and identity-pool clients find their endpoint overrides: the shared
// configuration of the environment and the profile files, with the stage's region, the application
// name and the shared HTTP client (the application's when `http` is none) fixed. Nothing else of
// it reaches those clients: their retries and time-outs are their own.
base::Task<klt_types::sdk_config::SdkConfig> shared_config(
    const sagaro::TelemetryStage& stage, klt_types::os_shim_internal::Env env,
    std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> http);

// The metrics endpoint of `stage`, or the one the shared configuration sets for the metrics
// service (KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY, then KLT_ENDPOINT_URL, then the profile's, unless
// configured endpoints are ignored); an override that is neither https nor http to this machine is
// refused with an error log.
std::string metrics_endpoint(const sagaro::TelemetryStage& stage,
                             const klt_types::sdk_config::SdkConfig& shared);
// The identity pool's endpoint from the shared configuration, found the same way.
std::optional<std::string> identity_pool_endpoint(const klt_types::sdk_config::SdkConfig& shared);

// The secret store of the sign-in library, as the anonymous credentials keep their record in it.
std::shared_ptr<const sagaro::CredentialStore> secret_store_credentials();

// Builds the client as the application runs it: the local parts of local_client(), the metrics
// client for the production stage and, when it can be built, the code-assistant handle.
base::Task<Client> build_client();
// The metrics route's client as build_client makes it: a configuration of its own (its client's
// retries and time-outs), the stage's (or the configured) endpoint, the identity pool's
// credentials; null when it cannot be built (logged).
base::Task<std::shared_ptr<const MetricsSender>> metrics_client(
    klt_types::os_shim_internal::Env env, klt_tamber_runtime_api::client::http::SharedHttpClient http,
    std::shared_ptr<const sagaro::CredentialStore> store);
// The same over another environment, HTTP client and credential store.
base::Task<Client> build_client_in(klt_types::os_shim_internal::Env env,
                                   klt_tamber_runtime_api::client::http::SharedHttpClient http,
                                   std::shared_ptr<const sagaro::CredentialStore> store);

}  // namespace yeb_telemetry::services
