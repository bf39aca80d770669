#include "yeb_auth/bearer.h"

#include "klt_tamber_runtime_api/client/identity/http.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::bearer {

namespace {

namespace identity = klt_tamber_runtime_api::client::identity;
using Resolved = base::Result<identity::Identity, base::BoxError>;

// The record's own instant, offset applied, no margin.
std::optional<Resolved> identity_of(const Secret& access_token, const OffsetDateTime& expires_at) {
  auto at = expires_at.utc().to_system_time();
  if (!at) return std::nullopt;
  return Resolved(identity::Identity::new_(identity::http::Token(access_token.expose(), *at), *at));
}

}  // namespace

base::Task<Resolved> resolve(secret_store::SecretStore store) {
  // Load errors were logged by the loads; the next kind is tried.
  auto artisan = artisan_id::ArtisanIdToken::load(store, false);
  if (auto a = co_await std::move(artisan); a && *a) {
    if (auto id = identity_of((*a)->access_token, (*a)->expires_at)) co_return std::move(*id);
  }
  auto social = social::SocialToken::load(store, false);
  if (auto s = co_await std::move(social); s && *s) {
    if (auto id = identity_of((*s)->access_token, (*s)->expires_at)) co_return std::move(*id);
  }
  // Expired provider tokens are renewed too: handing one out would only be refused.
  auto external = external_idp::ExternalIdpToken::load(store, true);
  if (auto e = co_await std::move(external); e && *e) {
    if (auto id = identity_of((*e)->access_token, (*e)->expires_at)) co_return std::move(*id);
  }
  co_return base::err(base::BoxError(error::Error(error::Error::NoToken{})));
}

identity::IdentityFuture UnifiedBearerResolver::resolve_identity(const identity::RuntimeComponents&,
                                                                 const identity::ConfigBag&) const {
  return identity::IdentityFuture::pending([store = store_]() -> base::Task<Resolved> {
    return resolve(store ? *store : secret_store::SecretStore::new_());
  });
}

}  // namespace yeb_auth::bearer
