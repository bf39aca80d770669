#pragma once
// The two services telemetry talks to, as the few operations it needs of them. The real metrics
// and code-assistant clients sit behind these; tests record what would have been sent.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/runtime.h"
#include "base/debug.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "base/version.h"
#include "blvn_bramble_telemetry_client/types.h"
#include "blvn_driftquill_client/types.h"
#include "yeb_telemetry_core/event.h"
#include "yeb_telemetry_core/metric.h"

namespace yeb_telemetry {

inline constexpr const char* PRODUCT = "Driftquill for Terminal";
inline constexpr const char* APP_VERSION = base::PRODUCT_VERSION_TEXT;

// The system and processor this process runs on, as the metrics service names them ("linux",
// "x86_64"); read once.
const std::string& os_text();
const std::string& arch_text();
// The same system as the code-assistant service names it ("LINUX", "MAC").
const std::string& os_upper_text();

using PostMetricsInput = blvn_bramble_telemetry_client::types::PostMetricsInput;
// The PostMetrics request of this product on this system for `data`; there is no parent product.
PostMetricsInput post_metrics_input(std::string client_id, std::vector<yeb_telemetry_core::MetricDatum> data);

class MetricsSender {
 public:
  virtual ~MetricsSender() = default;
  virtual base::Task<base::Result<void, base::BoxError>> post_metrics(PostMetricsInput input) const = 0;
};

namespace code_assistant {

// The events the code-assistant service takes are its model's own.
using TelemetryEvent = blvn_driftquill_client::types::TelemetryEvent;

// What the service hears of a pipeline event: a completion inserted, a translation or an inline
// completion acted on (with the service's fixed members of a shell completion: language "shell",
// completion type LINE, one line), a chat message added; nothing of any other kind. `now` stamps
// the inline completion.
std::optional<TelemetryEvent> event_for(const yeb_telemetry_core::EventType& event, base::SystemTime now);

// One SendTelemetryEvent request.
struct Report {
  TelemetryEvent event;
  blvn_driftquill_client::types::UserContext user_context;
  blvn_driftquill_client::types::OptOutPreference opt_out_preference;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace code_assistant

class CodeAssistantSender {
 public:
  virtual ~CodeAssistantSender() = default;
  virtual base::Task<base::Result<void, base::BoxError>> send_telemetry_event(
      code_assistant::Report report) const = 0;
};

}  // namespace yeb_telemetry
