#pragma once
// Seeds a service client's configuration from the shared record, field by field.

#include <string_view>

#include "klt_client_frame/client.h"
#include "klt_types/sdk_config.h"

namespace klt_config::client_seed {

// Region, the endpoint flags, endpoint URL, HTTP client, retry and time-outs, behaviour version,
// credentials and application name, as the record has them.
klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c);

// The same for a client with a service id of its own, whose endpoint URL takes care of where the
// record's came from: one set in code applies to every client; one from the environment or a
// profile yields to this service's own setting (service-specific or shared) in the record's
// lookup. When endpoint URLs are ignored, the lookup is not asked.
klt_client_frame::client::Config from_sdk_config(const klt_types::sdk_config::SdkConfig& c,
                                                 std::string_view service_id);

// The form a client's traits select: with its endpoint service id when it has one.
template <class Traits>
klt_client_frame::client::Config from_sdk_config_for(const klt_types::sdk_config::SdkConfig& c) {
  if constexpr (Traits::ENDPOINT_SERVICE_ID.empty()) {
    return from_sdk_config(c);
  } else {
    return from_sdk_config(c, Traits::ENDPOINT_SERVICE_ID);
  }
}

}  // namespace klt_config::client_seed
