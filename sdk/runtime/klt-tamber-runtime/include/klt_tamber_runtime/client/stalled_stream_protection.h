#pragma once
// Stalled-stream protection: when it is on, a request body that stops being sent or a response
// body that stops arriving fails the call after a grace period instead of hanging. The interceptor
// only puts the throughput-checking bodies in place; they do the measuring and judging.

#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "klt_tamber_async/sleep.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::stalled_stream_protection {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::stalled_stream_protection";

// Newest one in the bag wins. The minimum throughput (1 B/s) and the check window (1 s) are fixed.
class StalledStreamProtectionConfig {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig";
  static constexpr base::Duration DEFAULT_GRACE_PERIOD = base::Duration::from_secs(5);

  StalledStreamProtectionConfig(bool upload_enabled, bool download_enabled,
                                base::Duration grace_period = DEFAULT_GRACE_PERIOD)
      : upload_enabled_(upload_enabled), download_enabled_(download_enabled), grace_period_(grace_period) {}
  // Both directions on, or both off.
  static StalledStreamProtectionConfig enabled(base::Duration grace_period = DEFAULT_GRACE_PERIOD) {
    return StalledStreamProtectionConfig(true, true, grace_period);
  }
  static StalledStreamProtectionConfig disabled() { return StalledStreamProtectionConfig(false, false); }

  bool upload_enabled() const { return upload_enabled_; }
  bool download_enabled() const { return download_enabled_; }
  base::Duration grace_period() const { return grace_period_; }
  // Either direction.
  bool is_enabled() const { return upload_enabled_ || download_enabled_; }

  friend bool operator==(const StalledStreamProtectionConfig&,
                         const StalledStreamProtectionConfig&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("StalledStreamProtectionConfig")
        .field("upload_enabled", upload_enabled_)
        .field("download_enabled", download_enabled_)
        .field("grace_period", grace_period_)
        .finish();
  }

 private:
  bool upload_enabled_;
  bool download_enabled_;
  base::Duration grace_period_;
};

namespace api = klt_tamber_runtime_api::client;

// Wraps the request body before it is sent and the response body before it is deserialized, each
// when protection is on for that direction. Stateless: one value serves every call.
class StalledStreamProtectionInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("StalledStreamProtectionInterceptor"); }
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }
  api::interceptors::HookResult modify_before_transmit(
      api::interceptors::context::RequestViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
  api::interceptors::HookResult modify_before_deserialization(
      api::interceptors::context::ResponseViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
};

struct RuntimeComponentDeps {
  klt_tamber_async::rt::sleep::SharedAsyncSleep sleep_impl;
  klt_tamber_async::time::SharedTimeSource time_source;
};

// The sleep implementation and time source the checking bodies need; naming the missing one.
[[nodiscard]] base::Result<RuntimeComponentDeps, base::BoxError> get_runtime_component_deps(
    const api::runtime_components::RuntimeComponents& components);

// A base-client-configuration check: a config must be present, and when it enables either
// direction a sleep implementation and a time source must be too.
[[nodiscard]] base::Result<void, base::BoxError> validate_stalled_stream_protection_config(
    const api::runtime_components::RuntimeComponentsBuilder& components,
    const klt_tamber_types::config_bag::ConfigBag& bag);

}  // namespace klt_tamber_runtime::client::stalled_stream_protection
