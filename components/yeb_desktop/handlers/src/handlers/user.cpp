#include "yeb_desktop/handlers/user.h"

#include <optional>
#include <utility>

#include "base/async/join_set.h"
#include "base/log.h"
#include "yeb_auth/secret_store.h"
#include "yeb_auth/session.h"
#include "yeb_settings/state.h"
#include "yeb_telemetry_core/emitter.h"

namespace yeb_desktop::handlers::user {

namespace {

class EmptySecretStore final : public SecretStore {
 public:
  base::Task<base::Result<void, base::BoxError>> delete_(std::string) override {
    co_return base::Result<void, base::BoxError>{};
  }
};

// The sign-in library's store. An item already missing leaves nothing to remove, so it is not
// reported as a failed removal.
class KeychainSecrets final : public SecretStore {
 public:
  base::Task<base::Result<void, base::BoxError>> delete_(std::string key) override {
    const auto store = yeb_auth::secret_store::SecretStore::new_();
    auto removal = store.delete_(std::move(key));
    auto r = co_await std::move(removal);
    if (r) co_return base::Result<void, base::BoxError>{};
    const auto* refused = r.error().get<yeb_auth::error::Error::Security>();
    if (refused && refused->text.find(yeb_auth::secret_store::NOT_FOUND_TEXT) != std::string::npos) {
      co_return base::Result<void, base::BoxError>{};
    }
    co_return base::err(base::BoxError(std::move(r.error())));
  }
};

class StoredSignIn final : public core::services::SignIn {
 public:
  base::Task<bool> is_logged_in() override { return yeb_auth::session::is_logged_in(); }
};

}  // namespace

std::shared_ptr<SecretStore> empty_secret_store() { return std::make_shared<EmptySecretStore>(); }

std::shared_ptr<core::services::SignIn> sign_in_service() { return std::make_shared<StoredSignIn>(); }

SignOutDeps SignOutDeps::process_defaults() {
  SignOutDeps d;
  d.secrets = std::make_shared<KeychainSecrets>();
  d.on_auth_change = &yeb_telemetry_core::on_auth_change;
  d.remove_state_key = [](std::string_view key) -> base::Result<void, base::BoxError> {
    auto r = yeb_settings::state::remove_value(key);
    if (!r) return base::err(base::BoxError(std::move(r).error()));
    return {};
  };
  return d;
}

base::Task<std::vector<SignOutFailure>> sign_out(const SignOutDeps& deps) {
  // The four deletions are started together and all awaited; failures are reported in key order.
  using Deleted = std::pair<std::size_t, std::optional<std::string>>;
  base::JoinSet<Deleted> running(co_await boost::asio::this_coro::executor);
  for (std::size_t i = 0; i < SIGN_IN_KEYS.size(); ++i) {
    running.spawn([](std::shared_ptr<SecretStore> store, std::size_t index) -> base::Task<Deleted> {
      auto r = co_await store->delete_(std::string(SIGN_IN_KEYS[index]));
      co_return Deleted{index, r ? std::nullopt : std::optional(r.error().display())};
    }(deps.secrets, i));
  }
  std::array<std::optional<std::string>, SIGN_IN_KEYS.size()> errors;
  for (auto& r : co_await running.join_all()) {
    if (!r) {
      // A deletion that threw: its key is not known here, so it is named by the task.
      BASE_ERROR(TARGET, "Sign-in data deletion failed", base::log::disp("err", r.error()));
      continue;
    }
    errors[r->first] = std::move(r->second);
  }
  std::vector<SignOutFailure> failures;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (errors[i]) failures.push_back({std::string(SIGN_IN_KEYS[i]), *errors[i]});
  }
  if (deps.on_auth_change) deps.on_auth_change();
  if (deps.remove_state_key) {
    if (auto r = deps.remove_state_key(PROFILE_KEY); !r) {
      failures.push_back({std::string(PROFILE_KEY), r.error().display()});
    }
  }
  for (const auto& f : failures) {
    BASE_ERROR(TARGET, "Failed to remove sign-in data", base::log::f("key", f.key),
               base::log::f("err", f.error));
  }
  co_return failures;
}

std::string describe(const std::vector<SignOutFailure>& failures) {
  std::string out;
  for (const auto& f : failures) out += (out.empty() ? "" : "; ") + f.key + ": " + f.error;
  return out;
}

}  // namespace yeb_desktop::handlers::user
