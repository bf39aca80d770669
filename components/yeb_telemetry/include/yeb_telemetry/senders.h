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

// One PostMetrics request; there is no parent product.
struct PostMetricsInput {
  std::string klt_product = PRODUCT;
  std::string klt_product_version = APP_VERSION;
  std::string client_id;
  std::string os;
  std::string os_architecture;
  std::string os_version;
  std::vector<yeb_telemetry_core::MetricDatum> metric_data;
  void debug_fmt(base::Formatter& f) const;
};

class MetricsSender {
 public:
  virtual ~MetricsSender() = default;
  virtual base::Task<base::Result<void, base::BoxError>> post_metrics(PostMetricsInput input) const = 0;
};

namespace code_assistant {

using OptText = std::optional<std::string>;

struct TerminalUserInteractionEvent {
  std::string type;  // "DRIFTQUILL_TERMINAL_TRANSLATION_ACTION", "DRIFTQUILL_TERMINAL_COMPLETION_INSERTED"
  OptText terminal, terminal_version, shell, shell_version;
  std::optional<int32_t> time_to_suggestion;
  std::optional<bool> is_completion_accepted;
  OptText cli_tool_command;
  void debug_fmt(base::Formatter& f) const;
};
struct ChatAddMessageEvent {
  std::string conversation_id;
  std::string message_id;
  void debug_fmt(base::Formatter& f) const;
};
// The service call adds the fixed members: language "shell", completion type "LINE", one line.
struct UserTriggerDecisionEvent {
  std::string session_id;
  std::string request_id;
  std::string suggestion_state;  // "ACCEPT" or "REJECT"
  double recommendation_latency_ms = 0;
  base::SystemTime timestamp;
  int32_t number_of_recommendations = 0;
  int32_t accepted_character_count = 0;
  void debug_fmt(base::Formatter& f) const;
};
struct UserContext {
  std::string ide_category = "CLI";
  std::string operating_system;
  std::string product = "Driftquill";
  std::string client_id;
  std::string ide_version = APP_VERSION;
  void debug_fmt(base::Formatter& f) const;
};
using TelemetryEvent =
    std::variant<TerminalUserInteractionEvent, ChatAddMessageEvent, UserTriggerDecisionEvent>;

// What the service hears of a pipeline event: a completion inserted, a translation or an inline
// completion acted on, a chat message added; nothing of any other kind. `now` stamps the inline
// completion.
std::optional<TelemetryEvent> event_for(const yeb_telemetry_core::EventType& event, base::SystemTime now);

// One SendTelemetryEvent request.
struct Report {
  TelemetryEvent event;
  UserContext user_context;
  std::string opt_out_preference;  // "OPTIN" or "OPTOUT"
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
