#pragma once
// An option resolver with a fixed answer.

#include <vector>

#include "klt_tamber_runtime_api/client/auth.h"

namespace klt_tamber_runtime_api::client::auth::static_resolver {

class StaticAuthSchemeOptionResolver : public ResolveAuthSchemeOptions {
 public:
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeId> options) : options_(std::move(options)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("StaticAuthSchemeOptionResolver").field("auth_scheme_options", options_).finish();
  }
  base::Result<std::vector<AuthSchemeId>, BoxError> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const override {
    return options_;
  }

 private:
  std::vector<AuthSchemeId> options_;
};

// The auth parameters of clients whose options never change.
struct StaticAuthSchemeOptionResolverParams {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime_api::client::auth::static_resolver::StaticAuthSchemeOptionResolverParams";
  void debug_fmt(base::Formatter& f) const { f.write("StaticAuthSchemeOptionResolverParams"); }
};

}  // namespace klt_tamber_runtime_api::client::auth::static_resolver
