#include "yeb_telemetry/senders.h"

#include <sys/utsname.h>

#include <climits>

#include "base/ascii.h"

namespace yeb_telemetry {

namespace {

std::string upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

struct Platform {
  std::string os;
  std::string arch;
  std::string os_upper;
};

// The running system rather than a constant of the build, so a Linux machine reports itself.
const Platform& platform() {
  static const Platform p = [] {
    Platform out{"unknown", "unknown", "UNKNOWN"};
    struct utsname u {};
    if (::uname(&u) == 0) {
      out.os = base::ascii::lowercase(u.sysname);
      out.arch = u.machine;
    }
    if (out.os == "darwin") out.os = "macos";
    out.os_upper = out.os == "macos" ? "MAC" : upper(out.os);
    return out;
  }();
  return p;
}

}  // namespace

const std::string& os_text() { return platform().os; }
const std::string& arch_text() { return platform().arch; }
const std::string& os_upper_text() { return platform().os_upper; }

void PostMetricsInput::debug_fmt(base::Formatter& f) const {
  f.debug_struct("PostMetricsInput")
      .field("klt_product", klt_product)
      .field("klt_product_version", klt_product_version)
      .field("client_id", client_id)
      .field("os", os)
      .field("os_architecture", os_architecture)
      .field("os_version", os_version)
      .field("metric_data", metric_data)
      .finish();
}

namespace code_assistant {

void TerminalUserInteractionEvent::debug_fmt(base::Formatter& f) const {
  f.debug_struct("TerminalUserInteractionEvent")
      .field("type", type)
      .field("terminal", terminal)
      .field("terminal_version", terminal_version)
      .field("shell", shell)
      .field("shell_version", shell_version)
      .field("time_to_suggestion", time_to_suggestion)
      .field("is_completion_accepted", is_completion_accepted)
      .field("cli_tool_command", cli_tool_command)
      .finish();
}
void ChatAddMessageEvent::debug_fmt(base::Formatter& f) const {
  f.debug_struct("ChatAddMessageEvent")
      .field("conversation_id", conversation_id)
      .field("message_id", message_id)
      .finish();
}
void UserTriggerDecisionEvent::debug_fmt(base::Formatter& f) const {
  f.debug_struct("UserTriggerDecisionEvent")
      .field("session_id", session_id)
      .field("request_id", request_id)
      .field("suggestion_state", suggestion_state)
      .field("recommendation_latency_ms", recommendation_latency_ms)
      .field("timestamp", timestamp)
      .field("number_of_recommendations", number_of_recommendations)
      .field("accepted_character_count", accepted_character_count)
      .finish();
}
void UserContext::debug_fmt(base::Formatter& f) const {
  f.debug_struct("UserContext")
      .field("ide_category", ide_category)
      .field("operating_system", operating_system)
      .field("product", product)
      .field("client_id", client_id)
      .field("ide_version", ide_version)
      .finish();
}
void Report::debug_fmt(base::Formatter& f) const {
  auto s = f.debug_struct("Report");
  std::visit([&](const auto& e) { s.field("event", e); }, event);
  s.field("user_context", user_context).field("opt_out_preference", opt_out_preference).finish();
}

std::optional<TelemetryEvent> event_for(const yeb_telemetry_core::EventType& event, base::SystemTime now) {
  namespace ev = yeb_telemetry_core::events;
  using yeb_telemetry_core::SuggestionState;
  if (const auto* k = std::get_if<ev::CompletionInserted>(&event)) {
    TerminalUserInteractionEvent t;
    t.type = "DRIFTQUILL_TERMINAL_COMPLETION_INSERTED";
    t.terminal = k->terminal;
    t.shell = k->shell;
    t.cli_tool_command = k->command;
    return t;
  }
  if (const auto* k = std::get_if<ev::TranslationActioned>(&event)) {
    const auto ms = k->latency.as_millis();
    TerminalUserInteractionEvent t;
    t.type = "DRIFTQUILL_TERMINAL_TRANSLATION_ACTION";
    t.terminal = k->terminal;
    t.terminal_version = k->terminal_version;
    t.shell = k->shell;
    t.shell_version = k->shell_version;
    // Held at the integer's limit rather than wrapped.
    t.time_to_suggestion = static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms);
    t.is_completion_accepted = k->suggestion_state == SuggestionState::Accept;
    return t;
  }
  if (const auto* k = std::get_if<ev::ChatAddedMessage>(&event)) {
    return ChatAddMessageEvent{k->conversation_id, k->message_id};
  }
  if (const auto* k = std::get_if<ev::InlineShellCompletionActioned>(&event)) {
    const bool accepted = k->suggestion_state == SuggestionState::Accept;
    return UserTriggerDecisionEvent{.session_id = k->session_id,
                                    .request_id = k->request_id,
                                    .suggestion_state = accepted ? "ACCEPT" : "REJECT",
                                    .recommendation_latency_ms = k->latency.as_secs_f64() * 1000.0,
                                    .timestamp = now,
                                    .number_of_recommendations = k->number_of_recommendations,
                                    .accepted_character_count = accepted ? k->suggested_chars_len : 0};
  }
  return std::nullopt;
}

}  // namespace code_assistant

}  // namespace yeb_telemetry
