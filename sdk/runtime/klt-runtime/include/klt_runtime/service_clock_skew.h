/*
 * Measures clock skew from a response and represents it as its own type rather than a bare
 * duration. The interceptor has no members, so a skew can outlast the hook only through the config
 * bag it is given. The hook runs before deserialization, so it does not depend on the body parsing
 * into an output or an error.
 */
#pragma once
// How far the service's clock runs ahead of ours, learnt from each response's "date" header.

#include <string_view>

#include "base/debug.h"
#include "base/time.h"
#include "klt_tamber_runtime_api/client/interceptors.h"

namespace klt_runtime::service_clock_skew {

struct ServiceClockSkew {
  static constexpr std::string_view TYPE_PATH = "klt_runtime::service_clock_skew::ServiceClockSkew";
  // Counted as service time minus local time: a response dated 12:00:05 that arrives at 12:00:02
  // local time means three seconds.
  base::Duration inner;
  operator base::Duration() const { return inner; }  // NOLINT: the skew is a plain duration
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ServiceClockSkew").field("inner", inner).finish();
  }
};

class ServiceClockSkewInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_runtime::service_clock_skew::ServiceClockSkewInterceptor";
  using HookResult = klt_tamber_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = klt_tamber_types::config_bag::ConfigBag;
  using ResponseViewMut = klt_tamber_runtime_api::client::interceptors::context::ResponseViewMut;

  void debug_fmt(base::Formatter& f) const override { f.write("ServiceClockSkewInterceptor"); }
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }
  HookResult modify_before_deserialization(ResponseViewMut& view, const RuntimeComponents& components,
                                           ConfigBag& bag) const override;
};

}  // namespace klt_runtime::service_clock_skew
