/*
 * Builds a resolver that answers with the configured endpoint URL; an absent or empty URL yields a
 * default-constructed MaybeResolver, not an error.
 */
#include "klt_client_frame/endpoints.h"

namespace klt_client_frame::endpoints {

base::Result<MaybeResolver, client::ConstructionError> static_url(const client::Config& conf) {
  if (!conf.endpoint_url || conf.endpoint_url->empty()) return MaybeResolver();
  return MaybeResolver(api::endpoint::SharedEndpointResolver::new_(
      klt_tamber_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver(*conf.endpoint_url)));
}

}  // namespace klt_client_frame::endpoints
