#pragma once
// Sign-out: forgets every stored sign-in (the four secret-store entries, their older copies in the
// state database, the selected profile). The one procedure behind the dashboard's sign-out and the
// desktop socket's logout command.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/runtime.h"
#include "base/error.h"
#include "base/result.h"
#include "yeb_desktop/core/services.h"

namespace yeb_desktop::handlers::user {

inline constexpr std::string_view TARGET = "yeb_desktop::request::user";
inline constexpr std::array<std::string_view, 4> SIGN_IN_KEYS = {
    "torvocli:odic:token", "torvocli:odic:device-registration", "torvocli:social:token",
    "torvocli:external-idp:token"};
inline constexpr std::string_view PROFILE_KEY = "api.driftquill.profile";

// The store of named secrets.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  [[nodiscard]] virtual base::Task<base::Result<void, base::BoxError>> delete_(std::string key) = 0;
};
// Holds nothing, so every deletion succeeds: for tests.
std::shared_ptr<SecretStore> empty_secret_store();

struct SignOutDeps {
  std::shared_ptr<SecretStore> secrets = empty_secret_store();
  // Telemetry's sign-in-change hook; called once, when set.
  std::function<void()> on_auth_change;
  std::function<base::Result<void, base::BoxError>(std::string_view key)> remove_state_key;
  // The sign-in library's secret store (its deletion also removes the database's older copy) and
  // the state table of this process.
  static SignOutDeps process_defaults();
};

// What could not be removed: the key and the error's text.
struct SignOutFailure {
  std::string key;
  std::string error;
};

// Runs every step whatever the earlier ones did; each failed deletion is logged at error level.
// The failures in key order, the profile last; empty when everything was removed.
[[nodiscard]] base::Task<std::vector<SignOutFailure>> sign_out(const SignOutDeps& deps);

// Start-up's sign-in service: the sign-in library's signed-in test.
std::shared_ptr<core::services::SignIn> sign_in_service();

// "<key>: <error>" lines joined by "; ".
std::string describe(const std::vector<SignOutFailure>& failures);

}  // namespace yeb_desktop::handlers::user
