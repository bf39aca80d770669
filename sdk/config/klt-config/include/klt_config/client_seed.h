#pragma once
// Seeds a service client's configuration from the shared record, field by field.

#include <optional>
#include <string>
#include <string_view>

#include "klt_client_frame/client.h"
#include "klt_types/sdk_config.h"

namespace klt_config::client_seed {

// For a client without endpoint rules of its own (no service id): credentials, region, retry and
// time-outs, sleep, HTTP client, time source, behaviour version, stalled-stream protection,
// identity cache and application name. A region or application name the record lacks is marked
// explicitly unset. The endpoint URL is not taken: such a client is given its endpoint.
klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c);

// For a client that authenticates with bearer tokens alone: retry and time-outs, sleep, HTTP
// client, time source, behaviour version, stalled-stream protection, identity cache, the record's
// token provider as its bearer-token resolver and the application name (marked explicitly unset
// when the record has none). It signs nothing and is given its endpoint, so neither region nor
// credentials nor the endpoint URL are taken.
klt_client_frame::client::Config from_sdk_config_bearer(const klt_types::sdk_config::SdkConfig& c);

// For a client with a service id of its own: the same, and the FIPS and dual-stack flags, the
// endpoint URL (endpoint_url_for) and the auth-scheme preference, each marked explicitly unset
// when there is none.
klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c,
                                                 std::string_view service_id);

// The endpoint URL for the service `service_id`, taking care of where the record's came from:
// one set in code applies to every client; one from the environment or a profile yields to this
// service's own setting (service-specific or shared) in the record's lookup. When endpoint URLs
// are ignored, the lookup is not asked.
std::optional<std::string> endpoint_url_for(const klt_types::sdk_config::SdkConfig& c,
                                            std::string_view service_id);

// The form a client's traits select: the bearer form for a client without SigV4, else with its
// endpoint service id when it has one.
template <class Traits>
klt_client_frame::client::Config from_sdk_config_for(const klt_types::sdk_config::SdkConfig& c) {
  if constexpr (Traits::BEARER_SCHEME && !Traits::SIGV4_SCHEME) {
    return from_sdk_config_bearer(c);
  } else if constexpr (Traits::ENDPOINT_SERVICE_ID.empty()) {
    return from_sdk_config(c);
  } else {
    return from_sdk_config(c, Traits::ENDPOINT_SERVICE_ID);
  }
}

// A client's configuration builder seeded from the record; the caller's setters come after.
template <class Traits>
klt_client_frame::client::Builder builder_from(const klt_types::sdk_config::SdkConfig& c) {
  return klt_client_frame::client::Builder(from_sdk_config_for<Traits>(c));
}

}  // namespace klt_config::client_seed
