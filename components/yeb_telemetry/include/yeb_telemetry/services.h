#pragma once
// The real services behind the telemetry client: the metrics service's client, signed with the
// anonymous identity-pool credentials, and the code-assistant handle of the stored sign-in.

#include <memory>
#include <optional>
#include <string>

#include "blvn_bramble_telemetry_client/client.h"
#include "yeb_api_client/client.h"
#include "yeb_telemetry/client.h"
#include "yeb_telemetry/sagaro.h"

namespace yeb_telemetry::services {

// PostMetrics on the metrics client; our datum becomes the client's once, here (unit None).
std::shared_ptr<const MetricsSender> metrics_sender(blvn_bramble_telemetry_client::Client client);
blvn_bramble_telemetry_client::types::PostMetricsInput to_post_metrics(PostMetricsInput input);

// SendTelemetryEvent through the code-assistant handle, with the handle's profile.
std::shared_ptr<const CodeAssistantSender> code_assistant_sender(yeb_api_client::Client client);

// The metrics endpoint of `stage`, or the SDK's endpoint override of the environment
// (KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY, then KLT_ENDPOINT_URL); an override that is neither https
// nor http to this machine is refused with an error log.
std::string metrics_endpoint(const sagaro::TelemetryStage& stage);
// The identity pool's endpoint override (KLT_ENDPOINT_URL_SAGARO_IDENTITY, then KLT_ENDPOINT_URL).
std::optional<std::string> identity_pool_endpoint();

// The secret store of the sign-in library, as the anonymous credentials keep their record in it.
std::shared_ptr<const sagaro::CredentialStore> secret_store_credentials();

// Builds the client as the application runs it: the local parts of local_client(), the metrics
// client for the production stage and, when it can be built, the code-assistant handle.
base::Task<Client> build_client();

}  // namespace yeb_telemetry::services
