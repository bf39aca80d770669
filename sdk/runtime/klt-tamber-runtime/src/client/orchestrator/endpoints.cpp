/*
 * Resolves the endpoint for a request and writes it into that request. orchestrate_endpoint adds
 * the identity to the stored resolver params, lets the resolver finalize them, resolves, and
 * passes the result to apply_endpoint, which sets the URI and headers. The endpoint is then stored
 * in the interceptor state for later steps such as signing. The request must be serialized and the
 * params stored beforehand, or the code stops with a fatal error. StaticUriEndpointResolver is a
 * resolver that answers with one fixed URL.
 */
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"

#include <boost/url/parse.hpp>
#include <optional>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "base/url.h"
#include "klt_tamber_runtime_api/client/endpoint/error.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_runtime_api/http/uri.h"

namespace klt_tamber_runtime::client::orchestrator::endpoints {

namespace api = klt_tamber_runtime_api::client;
using api::endpoint::EndpointPrefix;
using api::endpoint::EndpointResolverParams;
using api::endpoint::error::ResolveEndpointError;
using base::log::Level;

namespace {

// scheme://prefix+authority+path-and-query, from the parts of the endpoint URL.
std::string prefixed_url(boost::urls::url_view parsed, std::string_view prefix) {
  std::string out;
  if (parsed.has_scheme()) out += parsed.scheme();
  out += "://";
  out += prefix;
  if (parsed.has_authority()) out += parsed.encoded_authority();
  if (parsed.has_authority() && !parsed.has_scheme()) return out;
  const std::string_view path = parsed.encoded_path();
  out += path.empty() ? std::string_view("/") : path;
  if (parsed.has_query()) {
    out += '?';
    out += parsed.encoded_query();
  }
  return out;
}

}  // namespace

// Changes the request in place and step by step. If a header turns out to be invalid, the new URI
// and the headers handled before it stay in the request.
base::Result<void, BoxError> apply_endpoint(const Endpoint& endpoint, InterceptorContext& ctx,
                                            const ConfigBag& cfg, LogScope scope) {
  const EndpointPrefix* prefix = cfg.load<EndpointPrefix>();
  ORCH_LOG(scope, Level::Debug, TARGET, "will apply endpoint " + base::debug(endpoint),
           base::log::dbg("endpoint_prefix", prefix ? std::optional<EndpointPrefix>(*prefix) : std::nullopt));
  auto* request = ctx.request_mut();
  if (request == nullptr) base::fatal("set during serialization");

  // Declared outside the branch because url may view this string until the end of the function.
  std::string with_prefix;
  std::string_view url = endpoint.url();
  if (prefix != nullptr) {
    auto parsed = base::parse_uri_reference_whole_host(endpoint.url());
    if (!parsed) {
      // The request's own URI parser says why.
      auto checked = klt_tamber_runtime_api::http::Uri::try_from(endpoint.url());
      if (!checked) return base::err(BoxError(std::move(checked).error()));
      // Covers a URL that the request's parser accepts but the parser used for prefixing does not.
      return base::err(BoxError(base::StringError("endpoint is not a valid URI")));
    }
    with_prefix = prefixed_url(*parsed, prefix->as_str());
    url = with_prefix;
  }
  if (auto set = request->uri_mut().set_endpoint(url); !set) {
    // Only the method and URI: the request's body and credential headers stay out of error texts,
    // which reach logs and the user.
    std::string message = "failed to apply endpoint `";
    message += url;
    message += "` to request `";
    message += request->method();
    message += ' ';
    message += request->uri().as_string();
    message += '`';
    return base::err(BoxError(ResolveEndpointError(std::move(message), BoxError(std::move(set).error()))));
  }

  auto& headers = request->headers();
  for (const auto& [name, values] : endpoint.headers()) {
    // Endpoint headers replace those of the same name already on the request. Removal happens once
    // per name, before the loop over values, so several values are all kept; a name with no values
    // just removes the header.
    headers.remove(name);
    for (const auto& value : values) {
      auto header_name = klt_tamber_runtime_api::http::header_name(name);
      if (!header_name) {
        return base::err(
            BoxError(ResolveEndpointError("invalid header name", BoxError(std::move(header_name).error()))));
      }
      auto header_value = klt_tamber_runtime_api::http::header_value(value);
      if (!header_value) {
        return base::err(BoxError(
            ResolveEndpointError("invalid header value", BoxError(std::move(header_value).error()))));
      }
      headers.append(*header_name, std::move(*header_value));
    }
  }
  return {};
}

// The referenced arguments are used after a suspension, so they must outlive the task.
base::Task<base::Result<void, BoxError>> orchestrate_endpoint(Identity identity, InterceptorContext& ctx,
                                                              const RuntimeComponents& components,
                                                              ConfigBag& cfg, LogScope scope) {
  ORCH_LOG(scope, Level::Trace, TARGET, "orchestrating endpoint resolution");
  using Store = klt_tamber_types::config_bag::SingleStore<EndpointResolverParams>;
  // Takes a mutable pointer to the stored params, so the identity and the finalizing changes stay
  // in the interceptor state.
  auto* stored = cfg.interceptor_state().get_stored_mut<Store>();
  EndpointResolverParams* params = stored ? stored->get_mut() : nullptr;
  if (params == nullptr) base::fatal("endpoint resolver params must be set in the interceptor state");
  params->set_property(std::move(identity));

  const auto resolver = components.endpoint_resolver();
  // Runs after the identity is set and before resolving, so the resolver can use the identity when
  // completing the params.
  if (auto r = resolver->finalize_params(*params); !r) co_return base::err(std::move(r).error());
  ORCH_LOG(scope, Level::Debug, TARGET, "resolving endpoint", base::log::dbg("endpoint_params", *params));
  auto resolved = co_await resolver->resolve_endpoint(*params).get_async();
  if (!resolved) co_return base::err(std::move(resolved).error());
  if (auto r = apply_endpoint(*resolved, ctx, cfg, scope); !r) co_return base::err(std::move(r).error());
  // Stored last: an endpoint that could not be applied is not left for signing to find, and the
  // move must follow its use above.
  cfg.interceptor_state().store_put(std::move(*resolved));
  co_return base::Result<void, BoxError>();
}

// Rejects an empty URL at construction instead of at the first request.
StaticUriEndpointResolver::StaticUriEndpointResolver(std::string endpoint) : endpoint_(std::move(endpoint)) {
  if (endpoint_.empty()) base::fatal("a static endpoint needs a URL");
}

// Ignores the params and returns a future that is already complete. Each call builds a new
// Endpoint with just the URL set.
api::endpoint::EndpointFuture StaticUriEndpointResolver::resolve_endpoint(
    const EndpointResolverParams&) const {
  return api::endpoint::EndpointFuture::ready(Endpoint::builder().url(endpoint_).build());
}

}  // namespace klt_tamber_runtime::client::orchestrator::endpoints
