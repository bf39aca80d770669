#pragma once
// How a generated client picks the auth scheme of an operation: either a resolver table in the
// service plugin (a service default and the operations that override it, asked with the
// operation's name), or a DefaultAuthOptionsPlugin that every call of the client adds with one
// fixed list.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "klt_tamber_runtime_api/client/auth.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"

namespace klt_client_frame::auth {

namespace api = klt_tamber_runtime_api::client;

// One row of a client's auth table: the operation and the one scheme it uses instead of the
// service's default.
struct AuthOverride {
  std::string_view operation;
  std::string_view scheme;
};

// What each operation stores for the resolver: its own name. `Tag::AUTH_PARAMS_TYPE_PATH` gives
// every client a parameter type of its own.
template <class Tag>
struct Params {
  static constexpr std::string_view TYPE_PATH = Tag::AUTH_PARAMS_TYPE_PATH;
  std::string operation_name;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Params").field("operation_name", operation_name).finish();
  }
};

class DefaultAuthSchemeResolver {
 public:
  DefaultAuthSchemeResolver(std::string_view service_default, std::span<const AuthOverride> overrides)
      : default_(service_default), overrides_(overrides) {}
  // The overriding operation's scheme, else the service's default; never fails.
  std::vector<api::auth::AuthSchemeId> resolve_auth_scheme(std::string_view operation_name) const;
  void debug_fmt(base::Formatter& f) const;

 private:
  std::string_view default_;
  std::span<const AuthOverride> overrides_;
};

// The table as the runtime's option resolver, for parameters of client P only: anything else fails
// with "params of expected type was not present".
template <class P>
class DowncastParams final : public api::auth::ResolveAuthSchemeOptions {
 public:
  explicit DowncastParams(DefaultAuthSchemeResolver inner) : inner_(inner) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_tuple("DowncastParams").field(inner_).finish();
  }
  base::Result<std::vector<api::auth::AuthSchemeId>, base::BoxError> resolve_auth_scheme_options(
      const api::auth::AuthSchemeOptionResolverParams& params) const override {
    const P* p = params.get<P>();
    if (p == nullptr)
      return base::err(base::BoxError(base::StringError("params of expected type was not present")));
    return inner_.resolve_auth_scheme(p->operation_name);
  }

 private:
  DefaultAuthSchemeResolver inner_;
};

// Order Defaults, no layer; components named "default_auth_options" holding a static option
// resolver with `schemes`.
api::runtime_plugin::StaticRuntimePlugin default_auth_options_plugin(
    std::vector<api::auth::AuthSchemeId> schemes);

}  // namespace klt_client_frame::auth
