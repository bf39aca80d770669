/*
 * Reduces the request interface to a single decision: the request overrides drop their argument
 * and pass a fixed operation name to answer(), whose task goes back to the caller unchanged. A
 * derived class therefore writes one method to cover them all. The login callback has no result to
 * return, so it takes a separate path through logged_in_callback().
 */
#pragma once
// A native side for tests, benchmarks and fuzzing in which every operation answers alike: each one
// hands its name to `answer`, so a stand-in states its rule once.

#include <string>
#include <string_view>

#include "yeb_desktop_api/handler.h"

namespace yeb_desktop_api::testing {

// The overrides are not coroutines, apart from the login callback; they just forward the task. The
// names are string literals, so the view given to answer() stays valid however late the task runs.
class UniformHandler : public EventHandler {
 public:
  base::Task<RequestResult> position_window(Wrapped<::yeb::PositionWindowRequest>) override {
    return answer("position_window");
  }
  base::Task<RequestResult> notification(Wrapped<::yeb::NotificationRequest>) override {
    return answer("notification");
  }
  base::Task<RequestResult> insert_text(Wrapped<::yeb::InsertTextRequest>) override {
    return answer("insert_text");
  }
  base::Task<RequestResult> update_application_properties(
      Wrapped<::yeb::UpdateApplicationPropertiesRequest>) override {
    return answer("update_application_properties");
  }
  base::Task<RequestResult> onboarding(Wrapped<::yeb::OnboardingRequest>) override {
    return answer("onboarding");
  }
  base::Task<RequestResult> window_focus(Wrapped<::yeb::WindowFocusRequest>) override {
    return answer("window_focus");
  }
  base::Task<RequestResult> run_process(Wrapped<::yeb::RunProcessRequest>) override {
    return answer("run_process");
  }
  base::Task<RequestResult> aggregate_session_metric_action(
      Wrapped<::yeb::AggregateSessionMetricActionRequest>) override {
    return answer("aggregate_session_metric_action");
  }
  base::Task<RequestResult> user_logout(Wrapped<::yeb::UserLogoutRequest>) override {
    return answer("user_logout");
  }
  base::Task<RequestResult> drag_window(Wrapped<::yeb::DragWindowRequest>) override {
    return answer("drag_window");
  }
  base::Task<void> user_logged_in_callback(RequestContext) override {
    logged_in_callback();
    co_return;
  }

 protected:
  virtual base::Task<RequestResult> answer(std::string_view operation) = 0;
  // Does nothing by default, so a derived class overrides it only if it needs to notice the
  // callback.
  virtual void logged_in_callback() {}
};

// Every operation succeeds.
class SucceedingHandler final : public UniformHandler {
 protected:
  base::Task<RequestResult> answer(std::string_view) override { co_return RequestResultImpl::success(); }
};

// Every operation fails with one text.
class RefusingHandler final : public UniformHandler {
 public:
  explicit RefusingHandler(std::string text) : text_(std::move(text)) {}

 protected:
  // The text is read from the handler when the coroutine body runs, so the handler must outlive
  // the tasks it has returned.
  base::Task<RequestResult> answer(std::string_view) override { co_return RequestResultImpl::error(text_); }

 private:
  std::string text_;
};

}  // namespace yeb_desktop_api::testing
