/*
 * Chooses the auth scheme for a request, obtains an identity for it and later signs the request
 * with both. resolve_identity fetches the candidate options, reorders them by preference and walks
 * them until one has a registered scheme, an identity resolver and an endpoint check that passes.
 * Rejected options are collected in an ExploredList, from which NoMatchingAuthSchemeError builds
 * its text. sign_request needs the chosen scheme id and identity, a serialized request and an
 * Endpoint already in the config bag. The legacy endpoint check and the signing step share
 * extract_endpoint_auth_scheme_config, so both match schemes by the same rules.
 */
#include "klt_tamber_runtime/client/orchestrator/auth.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/fatal.h"
#include "base/log.h"
#include "klt_tamber_runtime/client/identity/cache.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_runtime_api/client/orchestrator.h"

namespace klt_tamber_runtime::client::orchestrator::auth {

namespace api = klt_tamber_runtime_api::client;
using api::auth::AuthSchemeIdHash;
using api::auth::AuthSchemeOptionResolverParams;
using api::endpoint::EndpointResolverParams;
using api::orchestrator::AuthSchemeAndEndpointOrchestrationV2;
using base::log::Level;

// With no default case, a value outside the listed enumerators writes nothing.
void debug_fmt(base::Formatter& f, ExploreOutcome o) {
  switch (o) {
    case ExploreOutcome::NotExplored:
      f.write("NotExplored");
      return;
    case ExploreOutcome::NoAuthScheme:
      f.write("NoAuthScheme");
      return;
    case ExploreOutcome::NoIdentityResolver:
      f.write("NoIdentityResolver");
      return;
    case ExploreOutcome::MissingEndpointConfig:
      f.write("MissingEndpointConfig");
      return;
  }
}

// Keeps the earliest entries and drops the later ones. If the storage had 8 slots, entries 1 to 7
// would be kept and the eighth would just set truncated_. resolve_identity pushes in priority
// order, so what survives is the options tried first.
void ExploredList::push(AuthSchemeId id, ExploreOutcome result) {
  // One slot short of the storage, as the message only says that others "weren't listed".
  if (len_ >= items_.size() - 1) {
    truncated_ = true;
    return;
  }
  items_[len_++] = ExploredAuthOption{std::move(id), result};
}

void ExploredList::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ExploredList")
      .field_with("items",
                  [&](base::Formatter& ff) {
                    auto l = ff.debug_list();
                    for (const auto& item : items()) l.entry(item);
                    l.finish();
                  })
      .field("truncated", truncated_)
      .finish();
}

// The first two tests leave FailedToResolveEndpoint for the last line. std::get throws
// std::bad_variant_access on any other alternative, so a new kind needs its own branch both here
// and in debug_fmt.
std::string AuthOrchestrationError::display() const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_)) return "missing endpoint config";
  if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_)) return bad->message;
  return "failed to resolve endpoint: " + std::get<FailedToResolveEndpoint>(kind_).source.display();
}

void AuthOrchestrationError::debug_fmt(base::Formatter& f) const {
  if (std::holds_alternative<MissingEndpointConfig>(kind_)) {
    f.write("MissingEndpointConfig");
  } else if (const auto* bad = std::get_if<BadAuthSchemeEndpointConfig>(&kind_)) {
    f.debug_tuple("BadAuthSchemeEndpointConfig").field(bad->message).finish();
  } else {
    f.debug_tuple("FailedToResolveEndpoint").field(std::get<FailedToResolveEndpoint>(kind_).source).finish();
  }
}

// Gives a fixed text for an empty list and for a list where no option had a registered scheme.
// Otherwise it writes one reason per option, then at most one hint, then the truncation note.
std::string NoMatchingAuthSchemeError::display() const {
  const auto items = explored_.items();
  // Has to come before the all_of test, which is true for an empty range and would report
  // unregistered schemes instead.
  if (items.empty()) {
    return "no auth options are available. This can happen if there's a problem with the service model, or "
           "if "
           "there is a codegen bug.";
  }
  if (std::all_of(items.begin(), items.end(),
                  [](const ExploredAuthOption& o) { return o.result == ExploreOutcome::NoAuthScheme; })) {
    return "no auth schemes are registered. This can happen if there's a problem with the service model, or "
           "if "
           "there is a codegen bug.";
  }
  std::string out = "failed to select an auth scheme to sign the request with.";
  bool likely_bug = false;
  bool set_identity = false;
  for (const auto& item : items) {
    out += " \"";
    out += item.scheme_id.as_str();
    out += "\" wasn't a valid option because ";
    switch (item.result) {
      // resolve_identity records the other outcomes but not this one.
      case ExploreOutcome::NotExplored:
        out += "<unknown>";
        break;
      case ExploreOutcome::NoAuthScheme:
        out += "no auth scheme was registered for it.";
        likely_bug = true;
        break;
      case ExploreOutcome::NoIdentityResolver:
        out += "there was no identity resolver for it.";
        set_identity = true;
        break;
      case ExploreOutcome::MissingEndpointConfig:
        out += "there is auth config in the endpoint config, but this scheme wasn't listed in it.";
        likely_bug = true;
        break;
    }
  }
  // The identity hint wins over the bug hint. With one option at NoAuthScheme and another at
  // NoIdentityResolver both flags are set, and the text advises setting an identity without
  // calling it a bug.
  if (set_identity) {
    out +=
        " Be sure to set an identity, such as credentials, auth token, or other identity type that is "
        "required "
        "for this service.";
  } else if (likely_bug) {
    out += " This is likely a bug.";
  }
  if (explored_.truncated())
    out += " Note: there were other auth schemes that were evaluated that weren't listed here.";
  return out;
}

// Moves preferred options to the front in preference order and leaves the rest behind them in
// their old order. Options A, B, C, D with preference C, X, A give C, A, B, D: X matches no option
// and adds nothing. A null or empty preference changes nothing.
std::vector<AuthSchemeOption> reprioritize_with_auth_scheme_preference(
    std::vector<AuthSchemeOption> options, const AuthSchemePreference* preference) {
  if (preference == nullptr || preference->preference_list.empty()) return options;
  std::unordered_map<AuthSchemeId, size_t, AuthSchemeIdHash> position;
  for (size_t i = 0; i < preference->preference_list.size(); ++i) {
    // A scheme listed twice keeps its last position: the preference A, B, A ranks B (1) ahead of A
    // (2).
    position.insert_or_assign(preference->preference_list[i], i);
  }
  auto rank = [&](const AuthSchemeOption& o) { return position.find(o.scheme_id); };
  auto split = std::stable_partition(options.begin(), options.end(),
                                     [&](const AuthSchemeOption& o) { return rank(o) != position.end(); });
  // Sorts just the part before split, where rank is sure to find an entry; dereferencing it for an
  // option past split would be undefined. Stability keeps options with the same scheme id in their
  // original order.
  std::stable_sort(options.begin(), split, [&](const AuthSchemeOption& a, const AuthSchemeOption& b) {
    return rank(a)->second < rank(b)->second;
  });
  return options;
}

// Finds the `authSchemes` element whose name equals scheme_id. Success with a null entry means the
// endpoint sets no constraint, while MissingEndpointConfig means it has a list without this
// scheme. A non-null entry points into the endpoint's own properties, so it must not outlive the
// endpoint.
base::Result<EndpointAuthSchemeEntry, AuthOrchestrationError> extract_endpoint_auth_scheme_config(
    const Endpoint& endpoint, const AuthSchemeId& scheme_id) {
  if (scheme_id == api::auth::NO_AUTH_SCHEME_ID) return EndpointAuthSchemeEntry{nullptr};
  const auto& properties = endpoint.properties();
  auto it = properties.find("authSchemes");
  if (it == properties.end()) return EndpointAuthSchemeEntry{nullptr};
  const auto* schemes = it->second.as_array();
  if (schemes == nullptr) {
    return base::err(AuthOrchestrationError(AuthOrchestrationError::BadAuthSchemeEndpointConfig{
        "expected an array for `authSchemes` in endpoint config"}));
  }
  for (const auto& element : *schemes) {
    const auto* object = element.as_object();
    // Elements that are not objects, or whose name is missing or not a string, are passed over
    // instead of failing the lookup. The first match wins.
    if (object == nullptr) continue;
    auto name = object->find("name");
    if (name == object->end()) continue;
    const auto* text = name->second.as_string();
    if (text != nullptr && *text == scheme_id.as_str()) return EndpointAuthSchemeEntry{&element};
  }
  // Also reached for an empty array, which therefore rejects every scheme except the no-auth one
  // handled at the top.
  return base::err(AuthOrchestrationError(AuthOrchestrationError::MissingEndpointConfig{}));
}

// Returns an empty optional when the V2 marker is in the config, as no endpoint is resolved during
// auth selection then. Otherwise it resolves one for this scheme, and a success carries that
// endpoint. The references are held across a suspension, so the arguments must outlive the task.
base::Task<base::Result<std::optional<Endpoint>, AuthOrchestrationError>> legacy_try_resolve_endpoint(
    const RuntimeComponents& components, const ConfigBag& cfg, const AuthSchemeId& scheme_id,
    LogScope scope) {
  using Out = base::Result<std::optional<Endpoint>, AuthOrchestrationError>;
  if (cfg.load<AuthSchemeAndEndpointOrchestrationV2>() != nullptr) co_return Out(std::optional<Endpoint>());
  const auto* params = cfg.load<EndpointResolverParams>();
  if (params == nullptr) base::fatal("endpoint resolver params must be set");
  ORCH_LOG(scope, Level::Debug, TARGET,
           "using legacy auth and endpoint orchestration, resolving endpoint for auth scheme selection",
           base::log::dbg("scheme_id", scheme_id), base::log::dbg("endpoint_params", *params));
  auto resolver = components.endpoint_resolver();
  auto resolved = co_await resolver->resolve_endpoint(*params).get_async();
  if (!resolved) {
    co_return base::err(
        AuthOrchestrationError(AuthOrchestrationError::FailedToResolveEndpoint{std::move(resolved).error()}));
  }
  // Just the verdict matters here. The entry is dropped before the endpoint is moved out, so no
  // pointer into it is kept.
  if (auto checked = extract_endpoint_auth_scheme_config(*resolved, scheme_id); !checked) {
    co_return base::err(std::move(checked).error());
  }
  co_return Out(std::optional<Endpoint>(std::move(*resolved)));
}

// Tries the options in order and commits to the first that passes the checks. From then on a
// failure ends the whole call; later options are not tried. The config bag gains layers along the
// way, so the caller's cfg is changed on success and may be changed on failure too.
base::Task<base::Result<AuthOutcome, BoxError>> resolve_identity(const RuntimeComponents& components,
                                                                 ConfigBag& cfg, LogScope scope) {
  const auto* params = cfg.load<AuthSchemeOptionResolverParams>();
  if (params == nullptr) base::fatal("auth scheme option resolver params must be set");
  std::vector<AuthSchemeOption> options;
  {
    auto option_resolver = components.auth_scheme_option_resolver();
    auto resolved =
        co_await option_resolver->resolve_auth_scheme_options_v2(*params, cfg, components).get_async();
    if (!resolved) co_return base::err(std::move(resolved).error());
    options = std::move(*resolved);
  }
  options = reprioritize_with_auth_scheme_preference(std::move(options), cfg.load<AuthSchemePreference>());
  ORCH_LOG(scope, Level::Trace, TARGET, "orchestrating auth",
           base::log::dbg("auth_scheme_option_resolver_params", *params),
           base::log::dbg("auth_scheme_options", options));

  ExploredList explored;
  for (const AuthSchemeOption& option : options) {
    const AuthSchemeId& id = option.scheme_id;
    auto scheme = components.auth_scheme(id);
    if (!scheme) {
      explored.push(id, ExploreOutcome::NoAuthScheme);
      continue;
    }
    auto identity_resolver = (*scheme)->identity_resolver(components);
    if (!identity_resolver) {
      explored.push(id, ExploreOutcome::NoIdentityResolver);
      continue;
    }
    // On the legacy path this resolves an endpoint anew for each option that gets this far.
    auto endpoint = co_await legacy_try_resolve_endpoint(components, cfg, id, scope);
    if (!endpoint) {
      auto error = std::move(endpoint).error();
      const auto& kind = error.kind();
      // An endpoint that doesn't list this scheme rules out one option, so the loop goes on. A
      // malformed list or a failed resolution returns at once.
      if (std::holds_alternative<AuthOrchestrationError::MissingEndpointConfig>(kind)) {
        explored.push(id, ExploreOutcome::MissingEndpointConfig);
        continue;
      }
      if (const auto* failed = std::get_if<AuthOrchestrationError::FailedToResolveEndpoint>(&kind)) {
        // Returns the resolver's own error without the AuthOrchestrationError around it.
        co_return base::err(failed->source);
      }
      co_return base::err(BoxError(std::move(error)));
    }

    // The chosen option: resolve its identity.
    ORCH_LOG(scope, Level::Trace, TARGET, "resolving identity", base::log::dbg("scheme_id", id));
    // Reads the cache location before the resolver is moved into the call below. A resolver that
    // caches for itself bypasses the shared cache, so identities aren't cached twice.
    auto cache = (*identity_resolver)->cache_location() == api::identity::CacheLocation::InResolver
                     ? identity::cache::IdentityCache::no_cache()
                     : components.identity_cache();
    // Pushed before the identity is resolved, so that the lookup runs with this option's
    // properties in the config.
    if (option.properties) cfg.push_shared_layer(*option.properties);
    base::Result<Identity, BoxError> resolved = base::err(BoxError());
    {
      // The block destroys the future, which was handed cfg, before another layer is pushed onto
      // cfg.
      auto future = cache->resolve_cached_identity(std::move(*identity_resolver), components, cfg);
      resolved = co_await future.get_async();
    }
    if (!resolved) co_return base::err(std::move(resolved).error());
    ORCH_LOG(scope, Level::Trace, TARGET, "resolved identity", base::log::dbg("identity", *resolved));
    // An identity may carry config of its own, which is layered on top of the option's properties.
    if (const auto* layer = resolved->property<klt_tamber_types::config_bag::FrozenLayer>()) {
      cfg.push_shared_layer(*layer);
    }
    co_return AuthOutcome{id, std::move(*resolved), std::move(*endpoint)};
  }
  // Reached when every option was rejected or there were none.
  co_return base::err(BoxError(NoMatchingAuthSchemeError(std::move(explored))));
}

// The request and the endpoint must be in place first; their absence is fatal, while an unknown
// scheme or unsuitable endpoint config is returned as an error.
base::Result<void, BoxError> sign_request(const AuthSchemeId& scheme_id, const Identity& identity,
                                          InterceptorContext& ctx, const RuntimeComponents& components,
                                          const ConfigBag& cfg, LogScope scope) {
  ORCH_LOG(scope, Level::Trace, TARGET, "signing request");
  auto* request = ctx.request_mut();
  if (request == nullptr) base::fatal("set during serialization");
  const auto* endpoint = cfg.load<Endpoint>();
  if (endpoint == nullptr) base::fatal("endpoint added to config bag by endpoint orchestrator");
  auto scheme = components.auth_scheme(scheme_id);
  if (!scheme) return base::err(BoxError(base::StringError("should be configured")));
  const auto& signer = (*scheme)->signer();
  // Repeats the check against the endpoint actually stored, which under V2 was not examined during
  // selection. The entry, null if the endpoint has no auth config, is passed to the signer while
  // cfg still holds the endpoint.
  auto entry = extract_endpoint_auth_scheme_config(*endpoint, scheme_id);
  if (!entry) return base::err(BoxError(std::move(entry).error()));
  ORCH_LOG(scope, Level::Trace, TARGET, "signing implementation", base::log::dbg("signer", signer));
  return signer.sign_http_request(*request, identity, *entry, components, cfg);
}

}  // namespace klt_tamber_runtime::client::orchestrator::auth
