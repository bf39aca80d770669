#pragma once
// The metrics client's endpoint: every resolution answers with the telemetry stage's URL.

#include <string>

#include "klt_tamber_runtime_api/client/endpoint.h"

namespace yeb_telemetry::endpoint {

class StaticEndpoint final : public klt_tamber_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit StaticEndpoint(std::string url) : url_(std::move(url)) {}
  void debug_fmt(base::Formatter& f) const override { f.debug_tuple("StaticEndpoint").field(url_).finish(); }
  // The URL with no headers or properties, logged at info level as "Resolving endpoint".
  klt_tamber_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const klt_tamber_runtime_api::client::endpoint::EndpointResolverParams& params) const override;

 private:
  std::string url_;
};

}  // namespace yeb_telemetry::endpoint
