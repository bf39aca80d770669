/*
 * Answers which auth scheme an operation uses, from a default and a list of per-operation
 * overrides, and wraps a fixed scheme list as a runtime plugin.
 */
#include "klt_client_frame/auth.h"

#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"

namespace klt_client_frame::auth {

std::vector<api::auth::AuthSchemeId> DefaultAuthSchemeResolver::resolve_auth_scheme(
    std::string_view operation_name) const {
  // The first matching entry wins, so a later duplicate for the same operation has no effect. The
  // override replaces the default rather than being added to it: the result holds exactly one
  // scheme either way.
  for (const auto& o : overrides_) {
    if (o.operation == operation_name) return {api::auth::AuthSchemeId(o.scheme)};
  }
  return {api::auth::AuthSchemeId(default_)};
}

// Both fields print schemes as lists, although a single scheme is stored for each, so the default
// and the overrides read alike.
void DefaultAuthSchemeResolver::debug_fmt(base::Formatter& f) const {
  f.debug_struct("DefaultAuthSchemeResolver")
      .field_with("service_defaults",
                  [&](base::Formatter& g) {
                    std::vector<api::auth::AuthSchemeId> d{api::auth::AuthSchemeId(default_)};
                    g.debug(d);
                  })
      .field_with("operation_overrides",
                  [&](base::Formatter& g) {
                    auto m = g.debug_map();
                    for (const auto& o : overrides_) {
                      std::vector<api::auth::AuthSchemeId> v{api::auth::AuthSchemeId(o.scheme)};
                      m.entry(o.operation, v);
                    }
                    m.finish();
                  })
      .finish();
}

api::runtime_plugin::StaticRuntimePlugin default_auth_options_plugin(
    std::vector<api::auth::AuthSchemeId> schemes) {
  api::runtime_components::RuntimeComponentsBuilder rc("default_auth_options");
  rc.set_auth_scheme_option_resolver(
      api::auth::static_resolver::StaticAuthSchemeOptionResolver(std::move(schemes)));
  // Registered at Defaults order so that plugins of a later order can replace this resolver.
  return api::runtime_plugin::StaticRuntimePlugin()
      .with_order(api::runtime_plugin::PluginOrder::Defaults)
      .with_runtime_components(std::move(rc));
}

}  // namespace klt_client_frame::auth
