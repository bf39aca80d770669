/*
 * Resolves a shared provider into an identity: each resolver awaits the provider inside a pending
 * future, boxes a typed error and wraps a success. Neither reads the runtime components or the
 * bag.
 */
#include "klt_credential_types/provider.h"

namespace klt_credential_types::provider::credentials {

namespace identity = klt_tamber_runtime_api::client::identity;

identity::IdentityFuture SharedCredentialsProvider::resolve_identity(
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
    const klt_tamber_types::config_bag::ConfigBag&) const {
  // The closure holds its own reference to the provider, which has to outlive the future it hands
  // out; the handle itself may be gone by the time this one is awaited.
  return identity::IdentityFuture::pending(
      [p = p_]() -> base::Task<base::Result<identity::Identity, base::BoxError>> {
        auto fut = p->provide_credentials();
        auto task = fut.get_async();
        CredentialsResult r = co_await std::move(task);
        if (!r) co_return base::err(base::BoxError(std::move(r.error())));
        co_return into_identity(std::move(*r));
      });
}

}  // namespace klt_credential_types::provider::credentials

namespace klt_credential_types::provider::token {

namespace identity = klt_tamber_runtime_api::client::identity;

identity::IdentityFuture SharedTokenProvider::resolve_identity(
    const klt_tamber_runtime_api::client::runtime_components::RuntimeComponents&,
    const klt_tamber_types::config_bag::ConfigBag&) const {
  return identity::IdentityFuture::pending(
      [p = p_]() -> base::Task<base::Result<identity::Identity, base::BoxError>> {
        auto fut = p->provide_token();
        auto task = fut.get_async();
        TokenResult r = co_await std::move(task);
        if (!r) co_return base::err(base::BoxError(std::move(r.error())));
        // Read before the token is moved into the identity on the next line.
        auto expiry = r->expiration();
        co_return identity::Identity::new_(std::move(*r), expiry);
      });
}

}  // namespace klt_credential_types::provider::token
