#pragma once
// Content-length enforcement for GET responses: a body that ends before, or after, the number of
// bytes its "content-length" header announced fails at its end instead of passing as complete.
// The plugin contributes the interceptor; the interceptor marks GET requests in the bag and wraps
// the response body of a marked request in a counting body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_runtime_api/client/runtime_plugin.h"
#include "klt_tamber_runtime_api/http/headers.h"
#include "klt_tamber_types/body.h"
#include "klt_tamber_types/config_bag.h"

namespace klt_tamber_runtime::client::http::body::content_length_enforcement {

inline constexpr std::string_view TARGET =
    "klt_tamber_runtime::client::http::body::content_length_enforcement";

namespace api = klt_tamber_runtime_api::client;

// "Invalid Content-Length: Expected 100 bytes but 80 bytes were received"
class ContentLengthError final : public base::Error {
 public:
  ContentLengthError(uint64_t expected, uint64_t received) : expected_(expected), received_(received) {}
  uint64_t expected() const { return expected_; }
  uint64_t received() const { return received_; }
  std::string display() const override;
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ContentLengthError").field("expected", expected_).field("received", received_).finish();
  }

 private:
  uint64_t expected_;
  uint64_t received_;
};

// Present in the bag: the response of the current request is checked.
struct EnableContentLengthEnforcement {
  static constexpr std::string_view TYPE_PATH =
      "klt_tamber_runtime::client::http::body::content_length_enforcement::EnableContentLengthEnforcement";
  void debug_fmt(base::Formatter& f) const { f.write("EnableContentLengthEnforcement"); }
};

class EnforceContentLengthInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("EnforceContentLengthInterceptor"); }
  std::string_view name() const override { return "EnforceContentLength"; }
  api::interceptors::HookResult read_before_transmit(
      const api::interceptors::context::RequestView& ctx,
      const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
  api::interceptors::HookResult modify_before_deserialization(
      api::interceptors::context::ResponseViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
};

// Contributes a builder named "EnforceContentLength" holding one EnforceContentLengthInterceptor.
class EnforceContentLengthRuntimePlugin final : public api::runtime_plugin::RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  void debug_fmt(base::Formatter& f) const override { f.write("EnforceContentLengthRuntimePlugin"); }
  api::runtime_plugin::CowBuilder runtime_components(
      const api::runtime_components::RuntimeComponentsBuilder& current) const override;

 private:
  api::runtime_components::RuntimeComponentsBuilder components_;
};

// The announced length: none without a "content-length" header; an error for several values or
// one that is not an unsigned 64-bit decimal number (an optional leading "+" allowed).
[[nodiscard]] base::Result<std::optional<uint64_t>, base::BoxError> extract_content_length(
    const klt_tamber_runtime_api::http::Headers& headers);

// Counts the data bytes the body passes on and, at its end, fails with a ContentLengthError unless
// exactly `expected_length` came. A rebuilt copy is wrapped again and counts from zero.
struct ContentLengthEnforcingBody {
  static klt_tamber_types::SdkBody wrap(klt_tamber_types::SdkBody body, uint64_t expected_length);
};

}  // namespace klt_tamber_runtime::client::http::body::content_length_enforcement
