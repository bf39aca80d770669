#pragma once
// Puts "user-agent" and "x-blv-user-agent" on every attempt's request.

#include <string>
#include <string_view>

#include "base/error.h"
#include "klt_tamber_runtime_api/client/interceptors.h"

namespace klt_runtime::user_agent::interceptor {

class UserAgentInterceptorError final : public base::Error {
 public:
  enum class Kind { MissingApiMetadata, InvalidHeaderValue, InvalidMetadataValue };
  explicit UserAgentInterceptorError(Kind k, base::BoxError source = {})
      : kind_(k), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override;
  const base::Error* source() const override { return source_.get(); }

 private:
  Kind kind_;
  base::BoxError source_;
};

class UserAgentInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::user_agent::interceptor::UserAgentInterceptor";
  using HookResult = klt_tamber_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = klt_tamber_types::config_bag::ConfigBag;

  void debug_fmt(base::Formatter& f) const override { f.write("UserAgentInterceptor"); }
  std::string_view name() const override { return "UserAgentInterceptor"; }
  HookResult read_after_serialization(
      const klt_tamber_runtime_api::client::interceptors::context::RequestView&, const RuntimeComponents&,
      ConfigBag& bag) const override;
  HookResult modify_before_signing(
      klt_tamber_runtime_api::client::interceptors::context::RequestViewMut& view,
      const RuntimeComponents& components, ConfigBag& bag) const override;
};

}  // namespace klt_runtime::user_agent::interceptor
