#pragma once
// The application's headers on every attempt: whether the user shares content with the service,
// and whether the bearer token comes from an external identity provider.

#include <optional>

#include "klt_tamber_runtime_api/client/interceptors.h"
#include "yeb_api_client/endpoints.h"

namespace yeb_api_client::interceptor {

namespace ic = klt_tamber_runtime_api::client::interceptors;

class OptOutInterceptor final : public ic::Intercept {
 public:
  explicit OptOutInterceptor(std::optional<bool> override_value = std::nullopt,
                             ValueReader settings = settings_reader())
      : override_value_(override_value), settings_(std::move(settings)) {}
  void debug_fmt(base::Formatter& f) const override;
  std::string_view name() const override { return "OptOutInterceptor"; }
  ic::HookResult modify_before_signing(ic::context::RequestViewMut& view, const ic::RuntimeComponents&,
                                       ic::ConfigBag&) const override;
  // Whether the user is opted out now. When the settings cannot be read, the value last read
  // successfully in this process stands: a user who opted out never shares by a read failure.
  bool opted_out() const;

 private:
  std::optional<bool> override_value_;
  ValueReader settings_;
};

class TokenTypeInterceptor final : public ic::Intercept {
 public:
  explicit TokenTypeInterceptor(bool is_external_idp) : is_external_idp_(is_external_idp) {}
  void debug_fmt(base::Formatter& f) const override;
  std::string_view name() const override { return "TokenTypeInterceptor"; }
  ic::HookResult modify_before_signing(ic::context::RequestViewMut& view, const ic::RuntimeComponents&,
                                       ic::ConfigBag&) const override;

 private:
  bool is_external_idp_;
};

}  // namespace yeb_api_client::interceptor
