#pragma once
// A main-loop stand-in that shows no dialogs: it notes each one and answers those that ask.

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvo_test_harness/glib_wait.h"
#include "yeb_desktop/core/event.h"

class DialogLoop {
 public:
  // Answers every question with `answer`; none drops the reply channel unanswered.
  explicit DialogLoop(std::optional<yeb_desktop::core::event::DialogResult> answer = std::nullopt)
      : answer_(std::move(answer)),
        ctx_(g_main_context_new()),
        loop_(std::make_unique<base::EventLoop<yeb_desktop::core::event::Event>>(
            ctx_, [this](yeb_desktop::core::event::Event e) { on_event(std::move(e)); })) {}
  ~DialogLoop() {
    loop_.reset();
    g_main_context_unref(ctx_);
  }
  yeb_desktop::core::event::EventLoopProxy proxy() { return loop_->proxy(); }

  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!torvo_test_harness::spin_context_until(ctx_, done, limit)) return false;
    // What the last step queued (a reply, a closing event) is delivered before the test looks.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    return true;
  }

  // "title | body", with " [asks]" for a dialog with buttons; other events in their debug form.
  std::vector<std::string> seen;

 private:
  void on_event(yeb_desktop::core::event::Event e) {
    auto* m = std::get_if<yeb_desktop::core::event::ShowMessageNotification>(&e.v);
    if (!m) {
      seen.push_back(base::debug(e));
      return;
    }
    seen.push_back(m->title + " | " + m->body + (m->buttons ? " [asks]" : ""));
    if (m->buttons_result && answer_) (void)m->buttons_result->try_send(*answer_);
  }

  std::optional<yeb_desktop::core::event::DialogResult> answer_;
  GMainContext* ctx_;
  std::unique_ptr<base::EventLoop<yeb_desktop::core::event::Event>> loop_;
};
