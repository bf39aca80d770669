#pragma once
// Once an hour, records in the state store that a user who finished onboarding is signed out.

#include <functional>
#include <memory>
#include <string_view>

#include "base/async/runtime.h"
#include "yeb_desktop/core/services.h"

namespace yeb_desktop::core::auth_watcher {

inline constexpr std::string_view COMPLETED_ONBOARDING = "desktop.completedOnboarding";
inline constexpr std::string_view LOGGED_IN = "desktop.auth-watcher.logged-in";

struct Deps {
  std::function<bool(std::string_view key, bool fallback)> get_bool_or;
  std::function<void(std::string_view key)> set_false;  // failures are dropped
  std::function<base::Task<bool>()> is_logged_in;
};
// The state store and the given sign-in check.
Deps default_deps(std::shared_ptr<services::SignIn> sign_in);

// One pass: checks the sign-in only after onboarding, and only ever writes false.
[[nodiscard]] base::Task<void> auth_watcher_pass(const Deps& deps);

// Starts the hourly task; call once, when the application starts.
void spawn_auth_watcher(base::Runtime& rt, std::shared_ptr<services::SignIn> sign_in);

}  // namespace yeb_desktop::core::auth_watcher
