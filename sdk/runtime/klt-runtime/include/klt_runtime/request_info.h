/*
 * Builds one header value from ordered key and value pairs and sets it from an interceptor that
 * has no state of its own. The work sits in the hook ahead of transmission because the attempt
 * number changes from one attempt to the next, so a value computed once before the retry loop
 * would go stale.
 */
#pragma once
// "blv-sdk-request" on every attempt: time to live, attempt number and the most attempts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/http/headers.h"

namespace klt_runtime::request_info {

class RequestPairs {
 public:
  // Pairs stay in call order and a repeated key is kept twice. For example, adding "attempt" with
  // "2" and then "max" with "3" gives "attempt=2; max=3".
  RequestPairs& with_pair(std::string_view key, std::string value) {
    pairs_.emplace_back(key, std::move(value));
    return *this;
  }
  // "k=v; k=v"; a control byte fails with the header-value error.
  [[nodiscard]] base::Result<klt_tamber_runtime_api::http::HeaderValue,
                             klt_tamber_runtime_api::http::HttpError>
  try_into_header_value() const;

 private:
  // Keys are views, so their text must outlive this object, as string literals do; values are
  // owned.
  std::vector<std::pair<std::string_view, std::string>> pairs_;
};

class RequestInfoInterceptor final : public klt_tamber_runtime_api::client::interceptors::Intercept {
 public:
  static constexpr std::string_view TYPE_PATH = "klt_runtime::request_info::RequestInfoInterceptor";
  using HookResult = klt_tamber_runtime_api::client::interceptors::HookResult;
  using RuntimeComponents = klt_tamber_runtime_api::client::runtime_components::RuntimeComponents;
  using ConfigBag = klt_tamber_types::config_bag::ConfigBag;
  using RequestViewMut = klt_tamber_runtime_api::client::interceptors::context::RequestViewMut;

  void debug_fmt(base::Formatter& f) const override { f.write("RequestInfoInterceptor"); }
  std::string_view name() const override { return "RequestInfoInterceptor"; }
  HookResult modify_before_transmit(RequestViewMut& view, const RuntimeComponents& components,
                                    ConfigBag& bag) const override;
};

}  // namespace klt_runtime::request_info
