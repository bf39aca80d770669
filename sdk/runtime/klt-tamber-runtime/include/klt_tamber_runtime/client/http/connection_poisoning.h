#pragma once
// Connection poisoning: after a response classified as a transient error, the connection that
// carried it is marked so that the pool never hands it out again and the retry goes out on a fresh
// one. Each transmission gets a capture slot, one handle in the request for the HTTP client to fill
// and one in the bag for this interceptor to read.

#include <string_view>

#include "base/debug.h"
#include "base/type_id.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "klt_tamber_runtime_api/client/interceptors.h"
#include "klt_tamber_runtime_api/client/interceptors/context.h"
#include "klt_tamber_runtime_api/client/runtime_components.h"
#include "klt_tamber_types/config_bag.h"

BASE_DECLARE_TYPE_PATH(klt_tamber_runtime_api::client::connection::CaptureTamberConnection,
                       "klt_tamber_runtime_api::client::connection::CaptureTamberConnection");

namespace klt_tamber_runtime::client::http::connection_poisoning {

inline constexpr std::string_view TARGET = "klt_tamber_runtime::client::http::connection_poisoning";

namespace api = klt_tamber_runtime_api::client;

// Stateless: one value serves every call. Never fails a call; a connection it cannot find is
// only logged.
class ConnectionPoisoningInterceptor final : public api::interceptors::Intercept {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("ConnectionPoisoningInterceptor"); }
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }
  api::interceptors::HookResult modify_before_transmit(
      api::interceptors::context::RequestViewMut& ctx, const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
  api::interceptors::HookResult read_after_deserialization(
      const api::interceptors::context::OutcomeView& ctx,
      const api::runtime_components::RuntimeComponents& rc,
      klt_tamber_types::config_bag::ConfigBag& bag) const override;
};

}  // namespace klt_tamber_runtime::client::http::connection_poisoning
