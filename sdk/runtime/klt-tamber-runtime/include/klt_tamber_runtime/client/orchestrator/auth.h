#pragma once
// The auth stage of an attempt: choosing the auth scheme from the resolver's options, resolving
// its identity through the identity cache, and signing the request with it.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime/client/orchestrator/log_scope.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/identity.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"
#include "klt_tamber_types/document.h"
#include "klt_tamber_types/endpoint.h"

namespace klt_tamber_runtime::client::orchestrator::auth {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::orchestrator::auth";

using base::BoxError;
using klt_tamber_runtime_api::client::auth::AuthSchemeId;
using klt_tamber_runtime_api::client::auth::AuthSchemeOption;
using klt_tamber_runtime_api::client::auth::AuthSchemePreference;
using klt_tamber_runtime_api::client::identity::Identity;
using klt_tamber_runtime_api::client::interceptors::context::InterceptorContext;
using klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::document::Document;
using klt_tamber_types::endpoint::Endpoint;

enum class ExploreOutcome { NotExplored, NoAuthScheme, NoIdentityResolver, MissingEndpointConfig };
void debug_fmt(base::Formatter& f, ExploreOutcome o);

struct ExploredAuthOption {
  AuthSchemeId scheme_id{""};
  ExploreOutcome result = ExploreOutcome::NotExplored;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ExploredAuthOption").field("scheme_id", scheme_id).field("result", result).finish();
  }
};

// The options turned down during one selection. Fixed storage: seven entries are kept (the eighth
// slot stays unused), further ones only set `truncated`.
class ExploredList {
 public:
  void push(AuthSchemeId id, ExploreOutcome result);
  std::span<const ExploredAuthOption> items() const { return {items_.data(), len_}; }
  bool truncated() const { return truncated_; }
  void debug_fmt(base::Formatter& f) const;

 private:
  std::array<ExploredAuthOption, 8> items_;
  size_t len_ = 0;
  bool truncated_ = false;
};

// The endpoint's auth settings cannot serve the scheme, or the endpoint could not be resolved.
class AuthOrchestrationError final : public base::Error {
 public:
  struct MissingEndpointConfig {};
  struct BadAuthSchemeEndpointConfig {
    std::string message;
  };
  struct FailedToResolveEndpoint {
    BoxError source;
  };
  using Kind = std::variant<MissingEndpointConfig, BadAuthSchemeEndpointConfig, FailedToResolveEndpoint>;
  explicit AuthOrchestrationError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;

 private:
  Kind kind_;
};

// No option could be used; the text tells, option by option, why.
class NoMatchingAuthSchemeError final : public base::Error {
 public:
  explicit NoMatchingAuthSchemeError(ExploredList explored) : explored_(std::move(explored)) {}
  const ExploredList& explored() const { return explored_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("NoMatchingAuthSchemeError").field(explored_).finish();
  }

 private:
  ExploredList explored_;
};

// The element of the endpoint's "authSchemes" that names the scheme; it points into the endpoint
// and lives no longer than it. Null when no element applies.
using EndpointAuthSchemeEntry = const Document*;

// What the auth stage hands the attempt: the endpoint only on the legacy path.
struct AuthOutcome {
  AuthSchemeId scheme_id;
  Identity identity;
  std::optional<Endpoint> endpoint;
};

// Options the preference names come first, in preference order (a repeated id counts at its last
// position); the others follow in the resolver's order. Stable throughout.
std::vector<AuthSchemeOption> reprioritize_with_auth_scheme_preference(
    std::vector<AuthSchemeOption> options, const AuthSchemePreference* preference);

[[nodiscard]] base::Result<EndpointAuthSchemeEntry, AuthOrchestrationError>
extract_endpoint_auth_scheme_config(const Endpoint& endpoint, const AuthSchemeId& scheme_id);

// Without the V2 marker: the endpoint resolved for `scheme_id` and checked against its auth
// settings. With it: nothing, at once.
base::Task<base::Result<std::optional<Endpoint>, AuthOrchestrationError>> legacy_try_resolve_endpoint(
    const RuntimeComponents& components, const ConfigBag& cfg, const AuthSchemeId& scheme_id,
    LogScope scope = {});

// Chooses the scheme and resolves its identity; pushes the option's and the identity's layers.
base::Task<base::Result<AuthOutcome, BoxError>> resolve_identity(const RuntimeComponents& components,
                                                                 ConfigBag& cfg, LogScope scope = {});

// Signs the context's request in place with the stored endpoint's entry for the scheme.
[[nodiscard]] base::Result<void, BoxError> sign_request(const AuthSchemeId& scheme_id,
                                                        const Identity& identity, InterceptorContext& ctx,
                                                        const RuntimeComponents& components,
                                                        const ConfigBag& cfg, LogScope scope = {});

}  // namespace klt_tamber_runtime::client::orchestrator::auth
