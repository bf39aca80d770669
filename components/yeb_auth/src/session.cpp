#include "yeb_auth/session.h"

#include "base/log.h"
#include "yeb_auth/tokens.h"

namespace yeb_auth::session {

base::Task<bool> is_logged_in(const secret_store::SecretStore& store) {
  auto artisan = artisan_id::ArtisanIdToken::load(store, false);
  auto a = co_await std::move(artisan);
  if (a && *a) co_return true;
  if (a) {
    BASE_INFO(TARGET, "not logged in with Artisan ID - no valid token found");
  } else {
    BASE_WARN(TARGET, "failed to load a Artisan ID token", base::log::dbg("err", a.error()));
  }

  auto social = social::SocialToken::load(store, false);
  auto s = co_await std::move(social);
  if (s && *s) co_return true;
  if (s) {
    BASE_INFO(TARGET, "not logged in with Social - no valid token found");
  } else {
    BASE_WARN(TARGET, "failed to load a Social token", base::log::dbg("err", s.error()));
  }

  // An expired provider token is renewed here, or the user would look signed in while every
  // service call is refused.
  auto external = external_idp::ExternalIdpToken::load(store, true);
  auto e = co_await std::move(external);
  if (e && *e) co_return true;
  if (e) {
    BASE_INFO(TARGET, "not logged in with External IdP - no valid token found");
  } else {
    BASE_WARN(TARGET, "failed to load an External IdP token", base::log::dbg("err", e.error()));
  }
  co_return false;
}

base::Task<bool> is_logged_in() {
  // One handle for the three kinds: any two handles behave the same.
  const auto store = secret_store::SecretStore::new_();
  auto test = is_logged_in(store);
  co_return co_await std::move(test);
}

}  // namespace yeb_auth::session
