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
#include "yeb_desktop_api_testing/uniform_handler.h"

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
class RecordingEvents : public UniformHandler {
 public:
  std::atomic<int> logged_in{0};
  std::mutex mu;
  std::vector<std::string> calls;

 protected:
  base::Task<RequestResult> answer(std::string_view operation) override {
    std::string name(operation);
    {
      std::lock_guard lk(mu);
      calls.push_back(name);
    }
    co_return RequestResultImpl::error("native " + name);
  }
  void logged_in_callback() override { ++logged_in; }
};

inline std::string reply_text(const ::yeb::ServerOriginatedMessage& m) {
  return m.has_error() ? "error: " + m.error() : m.ShortDebugString();
}

}  // namespace yeb_desktop_api::testing
