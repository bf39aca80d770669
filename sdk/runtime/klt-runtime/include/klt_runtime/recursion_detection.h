/*
 * Reads the process environment through an injectable Env and edits the outgoing request in a
 * single interceptor hook. The hook runs before signing, so a header it adds is already on the
 * request when the signature is computed. The interceptor holds nothing but the Env and carries no
 * state between requests.
 */
#pragma once
// Inside a serverless function, forwards its trace id as "x-blvn-trace-id".

#include <string_view>

#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_types/os_shim_internal.h"

namespace klt_runtime::recursion_detection {

class RecursionDetectionInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH =
      "klt_runtime::recursion_detection::RecursionDetectionInterceptor";
  using HookResult = klt_tamber_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = klt_tamber_types::config_bag::ConfigBag;
  using RequestViewMut = klt_tamber_runtime_api::client::interceptors::context::RequestViewMut;

  // The default reads the real environment; passing another Env lets a caller control which
  // variables the hook sees.
  explicit RecursionDetectionInterceptor(
      klt_types::os_shim_internal::Env env = klt_types::os_shim_internal::Env::real())
      : env_(std::move(env)) {}
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("RecursionDetectionInterceptor").field("env", env_).finish();
  }
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }
  HookResult modify_before_signing(RequestViewMut& view, const RuntimeComponents&, ConfigBag&) const override;

 private:
  klt_types::os_shim_internal::Env env_;
};

}  // namespace klt_runtime::recursion_detection
