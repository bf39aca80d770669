#pragma once
// Rewrites "user-agent" on every attempt: the SDK's model plus the application's version, the
// tooling tag from KLT_TOOLING_USER_AGENT (sanitised) and the application name.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/version.h"
#include "klt_runtime/user_agent/interceptor.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_types/os_shim_internal.h"

namespace yeb_sdk_client_setup {

// The application's name on the wire and its version in the user agent.
inline constexpr std::string_view APP_NAME = "BelvaneY-For-CLI";
inline constexpr std::string_view APP_VERSION = base::PRODUCT_VERSION;

// Every character outside the metadata token set becomes one "-", a multi-byte one included.
std::string sanitize_metadata(std::string_view value);

// The override fails as the SDK's own user-agent interceptor does (missing API metadata, an invalid
// header value), with the same texts: one error serves both.
using UserAgentOverrideInterceptorError = klt_runtime::user_agent::interceptor::UserAgentInterceptorError;

class UserAgentOverrideInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  explicit UserAgentOverrideInterceptor(
      klt_types::os_shim_internal::Env env = klt_types::os_shim_internal::Env::real())
      : env_(std::move(env)) {}
  void debug_fmt(base::Formatter& f) const override;
  std::string_view name() const override { return "UserAgentOverrideInterceptor"; }
  klt_tamber_runtime_api::client::interceptors::HookResult modify_before_signing(
      klt_tamber_runtime_api::client::interceptors::context::RequestViewMut& view,
      const klt_tamber_runtime_api::client::interceptors::RuntimeComponents&,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;

 private:
  klt_types::os_shim_internal::Env env_;
};

}  // namespace yeb_sdk_client_setup
