/*
 * Answers the future-returning resolver call by running the plain `resolve_auth_scheme_options` on
 * the spot and wrapping its list, or its error, in a future that is already complete.
 */
#include "klt_tamber_runtime_api/client/auth.h"

namespace klt_tamber_runtime_api::client::auth {

AuthSchemeOptionsFuture ResolveAuthSchemeOptions::resolve_auth_scheme_options_v2(
    const AuthSchemeOptionResolverParams& params, const ConfigBag&, const RuntimeComponents&) const {
  using Options = base::Result<std::vector<AuthSchemeOption>, BoxError>;
  auto ids = resolve_auth_scheme_options(params);
  if (!ids) return AuthSchemeOptionsFuture::ready(Options(base::unexpect, std::move(ids).error()));
  std::vector<AuthSchemeOption> options;
  options.reserve(ids->size());
  // Moves the ids out and leaves the option's other member unset.
  for (auto& id : *ids) options.push_back(AuthSchemeOption{std::move(id), std::nullopt});
  return AuthSchemeOptionsFuture::ready(Options(std::move(options)));
}

}  // namespace klt_tamber_runtime_api::client::auth
