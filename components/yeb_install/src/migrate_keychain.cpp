/*
 * Binds the migration's Credentials callbacks to the secret store and the token parsers of
 * yeb_auth, turning their errors into Report.
 */
#include "yeb_auth/secret_store.h"
#include "yeb_auth/tokens.h"
#include "yeb_install/migrate.h"

namespace yeb_install::migrate {

Credentials keychain_credentials() {
  Credentials c;
  // The lambdas capture nothing and make a store per call, so a suspended coroutine does not
  // depend on the closure that started it.
  c.get = [](std::string key) -> base::Task<Result<std::optional<base::SecretString>>> {
    auto store = yeb_auth::secret_store::SecretStore::new_();
    auto r = co_await store.get(std::move(key));
    if (!r) co_return base::err(Report(std::move(r).error()));
    // A missing entry is a success with an empty optional, which the migration reads as nothing to
    // carry over.
    if (!*r) co_return std::optional<base::SecretString>();
    co_return std::optional<base::SecretString>(base::SecretString((*r)->expose()));
  };
  c.set = [](std::string key, base::SecretString value) -> base::Task<Result<void>> {
    auto store = yeb_auth::secret_store::SecretStore::new_();
    auto r = co_await store.set(std::move(key), value.expose_secret());
    if (!r) co_return base::err(Report(std::move(r).error()));
    co_return Result<void>{};
  };
  // Only tests that the text parses; the parsed token is dropped.
  c.check_token = [](std::string_view text) -> Result<void> {
    auto r = yeb_auth::artisan_id::ArtisanIdToken::from_json(text);
    if (!r) return base::err(Report(std::move(r).error()));
    return {};
  };
  c.check_registration = [](std::string_view text) -> Result<void> {
    auto r = yeb_auth::artisan_id::DeviceRegistration::from_json(text);
    if (!r) return base::err(Report(std::move(r).error()));
    return {};
  };
  return c;
}

}  // namespace yeb_install::migrate
