#pragma once
// The endpoint parameters every client fills before its first attempt, the rule sets that turn them
// and the region's partition into a URL, and the resolver each client installs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_endpoint_lib/diagnostic.h"
#include "klt_endpoint_lib/partition.h"
#include "klt_tamber_http/endpoint/error.h"
#include "klt_tamber_runtime_api/client/endpoint.h"
#include "klt_tamber_types/endpoint.h"

namespace klt_endpoint_lib::rules {

using klt_tamber_http::endpoint::error::ResolveEndpointError;
using klt_tamber_types::endpoint::Endpoint;

// The fields of every client's `Params`; `use_global_endpoint` exists only for the security-token
// client, which shows it last in the Debug text.
struct ParamsFields {
  std::optional<std::string> region;
  bool use_dual_stack = false;
  bool use_fips = false;
  std::optional<std::string> endpoint;
  std::optional<bool> use_global_endpoint;

  // `Params { region: Some("us-east-1"), use_dual_stack: false, ... }`: part of an error message.
  void debug_fields(base::Formatter& f) const;
};

// A text usable as a template argument: the type path of a client's parameter record.
template <size_t N>
struct TypePath {
  char text[N];
  constexpr TypePath(const char (&s)[N]) {  // NOLINT: implicit, so a literal names it
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// One client's endpoint parameters: the shared fields under the client's own type name.
template <TypePath PATH>
struct TypedParams : ParamsFields {
  static constexpr std::string_view TYPE_PATH = PATH.view();
  void debug_fmt(base::Formatter& f) const { debug_fields(f); }
};

// A required field still missing; these builders never produce it, their flags default to false.
class InvalidParams : public base::Error {
 public:
  explicit InvalidParams(std::string field) : field_(std::move(field)) {}
  std::string display() const override { return "a required field was missing: `" + field_ + "`"; }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("InvalidParams").field("field", field_).finish();
  }

 private:
  std::string field_;
};

enum class RuleSetKind { Regional, IdentityPool, SecurityToken };

struct RuleSet {
  std::string_view plain_label;
  std::string_view fips_label;
  RuleSetKind kind;
};

inline constexpr RuleSet OIDC_RULES{"oidc", "oidc-fips", RuleSetKind::Regional};
inline constexpr RuleSet SSO_PORTAL_RULES{"portal.sso", "portal.sso-fips", RuleSetKind::Regional};
inline constexpr RuleSet IDENTITY_POOL_RULES{"sagaro-identity", "sagaro-identity-fips",
                                             RuleSetKind::IdentityPool};
inline constexpr RuleSet SECURITY_TOKEN_RULES{"parvan", "parvan-fips", RuleSetKind::SecurityToken};

// The rule set alone; the error it returns has no source.
[[nodiscard]] base::Result<Endpoint, ResolveEndpointError> resolve_endpoint(
    const RuleSet& rules, const ParamsFields& params, diagnostic::DiagnosticCollector& diag,
    const partition::PartitionResolver& partitions);

class DefaultResolver {
 public:
  DefaultResolver(partition::PartitionResolver partitions, RuleSet rules)
      : partition_resolver_(std::move(partitions)), rules_(rules) {}
  // On failure the resolution's last diagnostic becomes the error's source.
  [[nodiscard]] base::Result<Endpoint, ResolveEndpointError> resolve(const ParamsFields& params) const;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("DefaultResolver").field("partition_resolver", partition_resolver_).finish();
  }

 private:
  partition::PartitionResolver partition_resolver_;
  RuleSet rules_;
};

// The runtime's endpoint resolver over one client's `Params` type P.
template <class P>
class DowncastParams final : public klt_tamber_runtime_api::client::endpoint::ResolveEndpoint {
 public:
  explicit DowncastParams(DefaultResolver inner) : inner_(std::move(inner)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("DowncastParams").field(inner_).finish();
  }
  klt_tamber_runtime_api::client::endpoint::EndpointFuture resolve_endpoint(
      const klt_tamber_runtime_api::client::endpoint::EndpointResolverParams& params) const override {
    using Out = base::Result<Endpoint, base::BoxError>;
    const P* p = params.get<P>();
    if (p == nullptr) {
      return klt_tamber_runtime_api::client::endpoint::EndpointFuture::ready(
          Out(base::err(base::BoxError(base::StringError("params of expected type was not present")))));
    }
    auto r = inner_.resolve(*p);
    if (!r)
      return klt_tamber_runtime_api::client::endpoint::EndpointFuture::ready(
          Out(base::err(base::BoxError(std::move(r.error())))));
    return klt_tamber_runtime_api::client::endpoint::EndpointFuture::ready(Out(std::move(*r)));
  }

 private:
  DefaultResolver inner_;
};

// Builds a client's P; `build` never fails because every flag has a default.
template <class P>
class ParamsBuilder {
 public:
  ParamsBuilder& region(std::optional<std::string> v) {
    p_.region = std::move(v);
    return *this;
  }
  ParamsBuilder& use_dual_stack(std::optional<bool> v) {
    p_.use_dual_stack = v.value_or(false);
    return *this;
  }
  ParamsBuilder& use_fips(std::optional<bool> v) {
    p_.use_fips = v.value_or(false);
    return *this;
  }
  ParamsBuilder& endpoint(std::optional<std::string> v) {
    p_.endpoint = std::move(v);
    return *this;
  }
  [[nodiscard]] base::Result<P, InvalidParams> build() const { return p_; }

 private:
  P p_;
};

}  // namespace klt_endpoint_lib::rules
