#pragma once
// What is known of one pooled connection; copies share the callback that takes it out of the pool.

#include <functional>
#include <memory>
#include <utility>

#include "base/debug.h"

namespace klt_tamber_runtime_api::client::connection {

class ConnectionMetadata {
 public:
  ConnectionMetadata(bool is_proxied, std::function<void()> poison)
      : is_proxied_(is_proxied), poison_(std::make_shared<const std::function<void()>>(std::move(poison))) {}

  bool is_proxied() const { return is_proxied_; }
  void poison() const {
    if (*poison_) (*poison_)();
  }
  long holders() const { return poison_.use_count(); }

  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("TamberConnection").field("is_proxied", is_proxied_).finish_non_exhaustive();
  }

 private:
  bool is_proxied_;
  std::shared_ptr<const std::function<void()>> poison_;
};

}  // namespace klt_tamber_runtime_api::client::connection
