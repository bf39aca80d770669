#pragma once
// The process's level text and the reloadable filter it drives: the log-level command replaces the
// filter of the running process through set_log_level.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/io_error.h"
#include "base/log.h"
#include "base/result.h"
#include "yeb_log/filter.h"

namespace yeb_log {

class Error : public base::Error {
 public:
  struct Io {
    base::IoError error;
  };
  enum class ReloadFailure { SubscriberGone, Poisoned };
  struct TracingReload {
    ReloadFailure reason;
  };

  Error(Io v) : v_(std::move(v)) {}
  Error(TracingReload v) : v_(v) {}
  Error(base::IoError e) : v_(Io{std::move(e)}) {}

  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override;

 private:
  std::variant<Io, TracingReload> v_;
};

// A filter whose inner filter can be swapped while events are being logged.
class ReloadableFilter : public base::log::Filter {
 public:
  explicit ReloadableFilter(std::shared_ptr<const base::log::Filter> inner) : inner_(std::move(inner)) {}
  base::log::Level max_level() const override { return current()->max_level(); }
  bool enabled(base::log::Level level, std::string_view target) const override {
    return current()->enabled(level, target);
  }
  bool off() const override { return current()->off(); }
  std::shared_ptr<const base::log::Filter> current() const;
  void replace(std::shared_ptr<const base::log::Filter> next);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const base::log::Filter> inner_;
};

// Reaches a reloadable filter without keeping it alive: once the logging set-up drops the filter,
// reloading fails.
class ReloadHandle {
 public:
  explicit ReloadHandle(const std::shared_ptr<ReloadableFilter>& f) : target_(f) {}
  [[nodiscard]] base::Result<void, Error> reload(std::shared_ptr<const base::log::Filter> next) const;

 private:
  std::weak_ptr<ReloadableFilter> target_;
};

inline constexpr std::string_view DEFAULT_LEVEL = "error";

// The level text in force: the one set at run time, else Y_LOG_LEVEL, else "error".
std::string get_log_level();
// A new filter from the same sources as get_log_level.
std::shared_ptr<const EnvFilter> create_filter_layer();
// Stores the handle of the process's reloadable filter; the logging set-up calls it once.
void set_reload_handle(ReloadHandle handle);
// Replaces the running filter; returns the previous level text.
[[nodiscard]] base::Result<std::string, Error> set_log_level(std::string_view level);

}  // namespace yeb_log
