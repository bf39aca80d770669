/*
 * Answers each endpoint resolution with the one URL given at construction: the resolver parameters
 * are ignored and the future is already complete when returned, so the caller has nothing to wait
 * for.
 */
#include "yeb_telemetry/endpoint.h"

#include "base/log.h"

namespace yeb_telemetry::endpoint {

klt_tamber_runtime_api::client::endpoint::EndpointFuture StaticEndpoint::resolve_endpoint(
    const klt_tamber_runtime_api::client::endpoint::EndpointResolverParams&) const {
  auto endpoint = klt_tamber_types::endpoint::Endpoint::builder().url(url_).build();
  BASE_INFO("yeb_telemetry::endpoint", "Resolving endpoint", base::log::dbg("endpoint", endpoint));
  return klt_tamber_runtime_api::client::endpoint::EndpointFuture::ready(std::move(endpoint));
}

}  // namespace yeb_telemetry::endpoint
