#pragma once
// The bearer token of the service clients: the first usable stored sign-in, in the order of the
// signed-in test (personal ID or Wardhouse, social account, external identity provider), each
// refreshed first when it has less than a minute left. Nothing is cached here; the clients'
// identity cache keeps resolutions rare.

#include <optional>

#include "klt_tamber_runtime_api/client/identity.h"
#include "yeb_auth/secret_store.h"

namespace yeb_auth::bearer {

class UnifiedBearerResolver final : public klt_tamber_runtime_api::client::identity::ResolveIdentity {
 public:
  // Each resolution makes its own secret-store handle.
  UnifiedBearerResolver() = default;
  // Every resolution reads `store`.
  explicit UnifiedBearerResolver(secret_store::SecretStore store) : store_(std::move(store)) {}

  void debug_fmt(base::Formatter& f) const override { f.write("UnifiedBearerResolver"); }
  // Not started until awaited; fails only with `NoToken`.
  klt_tamber_runtime_api::client::identity::IdentityFuture resolve_identity(
      const klt_tamber_runtime_api::client::identity::RuntimeComponents& components,
      const klt_tamber_runtime_api::client::identity::ConfigBag& bag) const override;

 private:
  std::optional<secret_store::SecretStore> store_;
};

// One resolution over `store`.
[[nodiscard]] base::Task<base::Result<klt_tamber_runtime_api::client::identity::Identity, base::BoxError>>
resolve(secret_store::SecretStore store);

}  // namespace yeb_auth::bearer
