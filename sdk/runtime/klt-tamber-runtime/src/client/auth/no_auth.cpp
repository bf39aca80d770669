#include "klt_tamber_runtime/client/auth/no_auth.h"

namespace klt_tamber_runtime::client::auth::no_auth {

NoAuthRuntimePlugin::NoAuthRuntimePlugin() : components_("NoAuthRuntimePlugin") {
  components_
      .set_identity_resolver(api::auth::NO_AUTH_SCHEME_ID, api::identity::SharedIdentityResolver::new_(
                                                               identity::no_auth::NoAuthIdentityResolver{}))
      .push_auth_scheme(NoAuthScheme{});
}

}  // namespace klt_tamber_runtime::client::auth::no_auth
