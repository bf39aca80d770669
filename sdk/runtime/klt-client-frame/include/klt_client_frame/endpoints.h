#pragma once
// Where a generated client's requests go: its endpoint rules over the partition table, one static
// URL the caller sets, or an endpoint resolver the caller gives. Each client also turns the
// settings in force for a call into its endpoint parameters.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "klt_client_frame/client.h"
#include "klt_endpoint_lib/rules.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_types/endpoint_config.h"
#include "klt_types/region.h"

namespace klt_client_frame::endpoints {

namespace api = klt_tamber_runtime_api::client;
using MaybeResolver = std::optional<api::endpoint::SharedEndpointResolver>;

// The rules of Traits (RULES, partitions(), Params); fails when the partition table did not load.
template <class Traits>
base::Result<MaybeResolver, client::ConstructionError> from_rules() {
  auto table = Traits::partitions().get();
  if (!table) return base::err(client::ConstructionError(std::move(table.error())));
  return MaybeResolver(api::endpoint::SharedEndpointResolver::new_(
      klt_endpoint_lib::rules::DowncastParams<typename Traits::Params>(
          klt_endpoint_lib::rules::DefaultResolver(std::move(*table), Traits::RULES))));
}

// Every request to the configured URL; no resolver without one.
base::Result<MaybeResolver, client::ConstructionError> static_url(const client::Config& conf);

// The caller's resolver, asked only with parameters of type P.
template <class P>
class DowncastParams final : public api::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(api::endpoint::SharedEndpointResolver inner) : inner_(std::move(inner)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("DowncastParams").field(inner_).finish();
  }
  api::endpoint::EndpointFuture resolve_endpoint(
      const api::endpoint::EndpointResolverParams& params) const override {
    if (params.get<P>() == nullptr) {
      using Out = base::Result<klt_tamber_types::endpoint::Endpoint, base::BoxError>;
      return api::endpoint::EndpointFuture::ready(
          Out(base::err(base::BoxError(base::StringError("params of expected type was not present")))));
    }
    return inner_->resolve_endpoint(params);
  }

 private:
  api::endpoint::SharedEndpointResolver inner_;
};

// The caller's resolver, else a static URL when the configuration names one.
template <class P>
base::Result<MaybeResolver, client::ConstructionError> given(const client::Config& conf) {
  if (!conf.endpoint_resolver) return static_url(conf);
  return MaybeResolver(
      api::endpoint::SharedEndpointResolver::new_(DowncastParams<P>(*conf.endpoint_resolver)));
}

// The rules' parameters from the settings the call's bag holds: region and URL as set, both flags
// false unless set (an explicitly unset setting counts as not set).
template <class P>
P rules_params(const klt_tamber_types::config_bag::ConfigBag& cfg) {
  namespace ec = klt_types::endpoint_config;
  P p;
  if (const auto* r = cfg.load<klt_types::region::Region>()) p.region = std::string(r->as_ref());
  if (const auto* f = cfg.load<ec::UseFips>()) p.use_fips = f->value();
  if (const auto* d = cfg.load<ec::UseDualStack>()) p.use_dual_stack = d->value();
  if (const auto* e = cfg.load<ec::EndpointUrl>()) p.endpoint = std::string(e->as_str());
  return p;
}

// The parameter record of a service without endpoint rules: it has no members.
template <class Tag>
struct EmptyParams {
  static constexpr std::string_view TYPE_PATH = Tag::PARAMS_TYPE_PATH;
  void debug_fmt(base::Formatter& f) const { f.write("Params"); }
};

}  // namespace klt_client_frame::endpoints
