/*
 * Runs an endless background task that clears the stored signed-in setting when no sign-in is
 * valid, starting with a pass at once and then pausing an hour between passes.
 */
#include "yeb_desktop/core/auth_watcher.h"

#include "base/async/timer.h"
#include "yeb_desktop/core/services.h"
#include "yeb_settings/state.h"

namespace yeb_desktop::core::auth_watcher {

Deps default_deps(std::shared_ptr<services::SignIn> sign_in) {
  Deps d;
  d.get_bool_or = [](std::string_view key, bool fallback) {
    return yeb_settings::state::get_bool_or(key, fallback);
  };
  d.set_false = [](std::string_view key) { (void)yeb_settings::state::set_value(key, false); };
  d.is_logged_in = [sign_in] { return sign_in->is_logged_in(); };
  return d;
}

base::Task<void> auth_watcher_pass(const Deps& deps) {
  const bool onboarded = deps.get_bool_or(COMPLETED_ONBOARDING, false);
  // Starts true so that before onboarding is completed nothing is checked or written.
  bool logged_in = true;
  if (onboarded) logged_in = co_await deps.is_logged_in();
  if (!logged_in) deps.set_false(LOGGED_IN);
}

void spawn_auth_watcher(base::Runtime& rt, std::shared_ptr<services::SignIn> sign_in) {
  // The pointer is passed as a parameter because the coroutine frame keeps parameters, while
  // captures would die with this temporary lambda.
  base::spawn(rt, [](std::shared_ptr<services::SignIn> check) -> base::Task<void> {
    const Deps deps = default_deps(std::move(check));
    while (true) {
      co_await auth_watcher_pass(deps);
      // Counted from the end of a pass, so a slow sign-in check pushes the next one back.
      co_await base::sleep(base::Duration::from_secs(3600));
    }
  }(std::move(sign_in)));
}

}  // namespace yeb_desktop::core::auth_watcher
