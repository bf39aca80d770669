#pragma once
// Once an hour, records in the state store that a user who finished onboarding is signed out.

#include <functional>
#include <string_view>

#include "base/async/runtime.h"

namespace yeb_desktop::auth_watcher {

inline constexpr std::string_view COMPLETED_ONBOARDING = "desktop.completedOnboarding";
inline constexpr std::string_view LOGGED_IN = "desktop.auth-watcher.logged-in";

struct Deps {
  std::function<bool(std::string_view key, bool fallback)> get_bool_or;
  std::function<void(std::string_view key)> set_false;  // failures are dropped
  std::function<base::Task<bool>()> is_logged_in;
};
// The state store and the sign-in check of the start-up services.
Deps default_deps();

// One pass: checks the sign-in only after onboarding, and only ever writes false.
[[nodiscard]] base::Task<void> auth_watcher_pass(const Deps& deps);

// Starts the hourly task; call once, when the window manager starts.
void spawn_auth_watcher(base::Runtime& rt);

}  // namespace yeb_desktop::auth_watcher
