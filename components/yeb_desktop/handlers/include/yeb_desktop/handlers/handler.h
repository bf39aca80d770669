#pragma once
// The application's side of the page interface: the requests that concern windows, terminal
// sessions and the application's own state, which the dispatcher hands over.

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/result.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/handlers/onboarding.h"
#include "yeb_desktop/handlers/webview/notification.h"
#include "yeb_desktop_api/handler.h"
#include "yeb_remote_ipc/yebterm.h"
#include "yeb_settings/keybindings.h"

namespace yeb_desktop::handlers {

// Which keystrokes the terminal shims hold back for the popup. Each flag has its own lock, so a
// reader may see one flag new and the other old for a moment.
class InterceptState {
 public:
  bool intercept_bound_keystrokes() const;
  bool intercept_global_keystrokes() const;
  void set_intercept_bound_keystrokes(bool v);
  void set_intercept_global_keystrokes(bool v);
  void debug_fmt(base::Formatter& f) const;

 private:
  mutable std::shared_mutex bound_mu_, global_mu_;
  bool bound_ = false;
  bool global_ = false;
};

}  // namespace yeb_desktop::handlers

namespace yeb_desktop::handlers {

inline constexpr std::string_view TARGET = "yeb_desktop::request";

// The long-lived objects every request borrows.
struct NativeShared {
  core::event::EventLoopProxy proxy;
  std::shared_ptr<yeb_remote_ipc::yebterm::YebtermState> yebterm;
  std::shared_ptr<webview::WebviewNotificationsState> notifications;
  std::shared_ptr<InterceptState> intercept = std::make_shared<InterceptState>();
  std::shared_ptr<onboarding::Services> onboarding = onboarding::stand_in_services();
  // The sign-out procedure; empty: the one over this process's stores.
  std::function<base::Task<void>()> sign_out{};
  // The key bindings of the popup's namespace; empty: from the settings file.
  std::function<base::Result<std::vector<yeb_settings::keybindings::KeyBinding>, std::string>()>
      keybindings{};
};

// The debug name of a notification kind, as the subscription errors name it.
std::string notification_type_name(int type);

namespace properties {
// Records the interception flags and sends every session its interception command.
yeb_desktop_api::RequestResult update(
    const ::yeb::UpdateApplicationPropertiesRequest& request, yeb_remote_ipc::yebterm::YebtermState& yebterm,
    InterceptState& intercept,
    const base::Result<std::vector<yeb_settings::keybindings::KeyBinding>, std::string>& bindings);
}  // namespace properties

class EventHandler final : public yeb_desktop_api::EventHandler {
 public:
  explicit EventHandler(NativeShared shared);

  template <class R>
  using Wrapped = yeb_desktop_api::Wrapped<R>;
  using Result = yeb_desktop_api::RequestResult;

  base::Task<Result> position_window(Wrapped<::yeb::PositionWindowRequest> w) override;
  base::Task<Result> notification(Wrapped<::yeb::NotificationRequest> w) override;
  base::Task<Result> insert_text(Wrapped<::yeb::InsertTextRequest> w) override;
  base::Task<Result> update_application_properties(
      Wrapped<::yeb::UpdateApplicationPropertiesRequest> w) override;
  base::Task<Result> onboarding(Wrapped<::yeb::OnboardingRequest> w) override;
  base::Task<Result> window_focus(Wrapped<::yeb::WindowFocusRequest> w) override;
  base::Task<Result> run_process(Wrapped<::yeb::RunProcessRequest> w) override;
  base::Task<Result> aggregate_session_metric_action(
      Wrapped<::yeb::AggregateSessionMetricActionRequest> w) override;
  base::Task<Result> user_logout(Wrapped<::yeb::UserLogoutRequest> w) override;
  base::Task<Result> drag_window(Wrapped<::yeb::DragWindowRequest> w) override;
  base::Task<void> user_logged_in_callback(yeb_desktop_api::RequestContext context) override;

 private:
  NativeShared s_;
};

}  // namespace yeb_desktop::handlers
