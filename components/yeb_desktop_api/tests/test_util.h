#pragma once
// Shared pieces of the page-interface tests: a runtime to run handlers on, a recording native
// handler, and request builders.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "yeb_desktop_api/handler.h"

namespace yeb_desktop_api::testing {

class Runner {
 public:
  Runner() : rt_(base::Runtime::build().value()) {}
  ~Runner() { rt_->shutdown(); }
  template <class T>
  T run(base::Task<T> t) {
    return base::block_on(*rt_, std::move(t));
  }
  base::Runtime& rt() { return *rt_; }

 private:
  std::shared_ptr<base::Runtime> rt_;
};

// Answers every native operation with its name as an error text, and counts sign-in callbacks.
class RecordingEvents : public EventHandler {
 public:
  std::atomic<int> logged_in{0};
  std::mutex mu;
  std::vector<std::string> calls;

  base::Task<RequestResult> named(std::string name) {
    {
      std::lock_guard lk(mu);
      calls.push_back(name);
    }
    co_return RequestResultImpl::error("native " + name);
  }
  base::Task<RequestResult> position_window(Wrapped<::yeb::PositionWindowRequest>) override {
    return named("position_window");
  }
  base::Task<RequestResult> notification(Wrapped<::yeb::NotificationRequest>) override {
    return named("notification");
  }
  base::Task<RequestResult> insert_text(Wrapped<::yeb::InsertTextRequest>) override {
    return named("insert_text");
  }
  base::Task<RequestResult> update_application_properties(
      Wrapped<::yeb::UpdateApplicationPropertiesRequest>) override {
    return named("update_application_properties");
  }
  base::Task<RequestResult> onboarding(Wrapped<::yeb::OnboardingRequest>) override {
    return named("onboarding");
  }
  base::Task<RequestResult> window_focus(Wrapped<::yeb::WindowFocusRequest>) override {
    return named("window_focus");
  }
  base::Task<RequestResult> run_process(Wrapped<::yeb::RunProcessRequest>) override {
    return named("run_process");
  }
  base::Task<RequestResult> aggregate_session_metric_action(
      Wrapped<::yeb::AggregateSessionMetricActionRequest>) override {
    return named("aggregate_session_metric_action");
  }
  base::Task<RequestResult> user_logout(Wrapped<::yeb::UserLogoutRequest>) override {
    return named("user_logout");
  }
  base::Task<RequestResult> drag_window(Wrapped<::yeb::DragWindowRequest>) override {
    return named("drag_window");
  }
  base::Task<void> user_logged_in_callback(RequestContext) override {
    ++logged_in;
    co_return;
  }
};

inline std::string reply_text(const ::yeb::ServerOriginatedMessage& m) {
  return m.has_error() ? "error: " + m.error() : m.ShortDebugString();
}

}  // namespace yeb_desktop_api::testing
