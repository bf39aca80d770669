#pragma once
// A main-loop stand-in for tests: events sent through its proxy are collected on this thread.

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "torvo_test_harness/glib_wait.h"
#include "yeb_desktop/core/event.h"

class CollectingLoop {
 public:
  CollectingLoop()
      : ctx_(g_main_context_new()),
        loop_(std::make_unique<base::EventLoop<yeb_desktop::core::event::Event>>(
            ctx_, [this](yeb_desktop::core::event::Event e) { events.push_back(base::debug(e)); })) {}
  ~CollectingLoop() {
    loop_.reset();
    g_main_context_unref(ctx_);
  }
  yeb_desktop::core::event::EventLoopProxy proxy() { return loop_->proxy(); }
  void close() { loop_->close(); }

  // Runs the context until `done` holds or `limit` passes.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return torvo_test_harness::spin_context_until(ctx_, done, limit);
  }
  void run_for(std::chrono::milliseconds d) {
    run_until([] { return false; }, d);
  }

  std::vector<std::string> events;

 private:
  GMainContext* ctx_;
  std::unique_ptr<base::EventLoop<yeb_desktop::core::event::Event>> loop_;
};
