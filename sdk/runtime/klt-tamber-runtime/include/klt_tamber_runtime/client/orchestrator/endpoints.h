#pragma once
// The endpoint step of an attempt: resolving the endpoint after the identity (V2 path), applying it
// to the request, and the resolver of a fixed URL.

#include <string>
#include <string_view>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/endpoint.h"

namespace klt_tamber_runtime::client::orchestrator::endpoints {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator::endpoints";

using base::BoxError;
using klt_tamber_runtime_api::client::identity::Identity;
using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::endpoint::Endpoint;

// Points the request at the endpoint (with the bag's EndpointPrefix before its host) and replaces
// the request's headers of the names the endpoint sets. Nothing is rolled back on failure.
[[nodiscard]] base::Result<void, BoxError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx,
                                                          const ConfigBag& cfg, LogScope scope = {});

// Puts the identity into the parameters kept in the call's own layer, resolves the endpoint,
// applies it and stores it in that layer.
base::Task<base::Result<void, BoxError>> orchestrate_endpoint(Identity identity, InterceptorContext& ctx,
                                                              const RuntimeComponents& components,
                                                              ConfigBag& cfg, LogScope scope = {});

// Always the one URL, with no headers or properties; the parameters are not looked at.
class StaticUriEndpointResolver final : public klt_tamber_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  // An empty URL is refused here, since an endpoint cannot be built from one.
  explicit StaticUriEndpointResolver(std::string endpoint);
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("StaticUriEndpointResolver").field("endpoint", endpoint_).finish();
  }
  klt_tamber_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const klt_tamber_runtime_api::client::endpoint::EndpointResolverParams& params) const override;

 private:
  std::string endpoint_;
};

}  // namespace klt_tamber_runtime::client::orchestrator::endpoints
