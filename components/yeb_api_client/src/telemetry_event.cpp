#include "yeb_api_client/telemetry_event.h"

#include <algorithm>
#include <limits>

#include "base/log.h"

namespace yeb_api_client {

namespace {
namespace dq = blvn_driftquill_client::types;
namespace ev = yeb_telemetry_core::events;
using yeb_telemetry_core::SuggestionState;

// Whole milliseconds, held at the 32-bit limit rather than wrapped.
int32_t whole_millis(base::Duration d) {
  const auto ms = d.as_millis();
  return static_cast<int32_t>(std::min<unsigned __int128>(ms, std::numeric_limits<int32_t>::max()));
}
}  // namespace

std::optional<dq::TelemetryEvent> telemetry_event_for(const yeb_telemetry_core::EventType& event,
                                                      base::SystemTime now) {
  if (const auto* e = std::get_if<ev::CompletionInserted>(&event)) {
    dq::TerminalUserInteractionEvent t;
    t.terminal_user_interaction_event_type =
        dq::TerminalUserInteractionEventTypeTag::DriftquillTerminalCompletionInserted;
    t.terminal = e->terminal;
    t.shell = e->shell;
    t.cli_tool_command = e->command;
    return t;
  }
  if (const auto* e = std::get_if<ev::TranslationActioned>(&event)) {
    dq::TerminalUserInteractionEvent t;
    t.terminal_user_interaction_event_type =
        dq::TerminalUserInteractionEventTypeTag::DriftquillTerminalTranslationAction;
    t.terminal = e->terminal;
    t.terminal_version = e->terminal_version;
    t.shell = e->shell;
    t.shell_version = e->shell_version;
    t.time_to_suggestion = whole_millis(e->latency);
    t.is_completion_accepted = e->suggestion_state == SuggestionState::Accept;
    return t;
  }
  if (const auto* e = std::get_if<ev::InlineShellCompletionActioned>(&event)) {
    const bool accepted = e->suggestion_state == SuggestionState::Accept;
    dq::UserTriggerDecisionEventBuilder b;
    b.session_id = e->session_id;
    b.request_id = e->request_id;
    b.programming_language = dq::ProgrammingLanguage{"shell"};
    b.completion_type = dq::CompletionType(dq::CompletionTypeTag::Line);
    b.suggestion_state =
        dq::SuggestionState(accepted ? dq::SuggestionStateTag::Accept : dq::SuggestionStateTag::Reject);
    b.recommendation_latency_milliseconds = e->latency.as_secs_f64() * 1000.0;
    b.timestamp = klt_tamber_types::DateTime::from_system_time(now);
    b.generated_line = 1;
    b.number_of_recommendations = e->number_of_recommendations;
    b.accepted_character_count = accepted ? e->suggested_chars_len : 0;
    auto built = std::move(b).build();
    if (!built) {
      BASE_ERROR("yeb_telemetry", "Failed to build user trigger decision event");
      return std::nullopt;
    }
    return std::move(*built);
  }
  if (const auto* e = std::get_if<ev::ChatAddedMessage>(&event)) {
    dq::ChatAddMessageEventBuilder b;
    b.conversation_id = e->conversation_id;
    b.message_id = e->message_id;
    auto built = std::move(b).build();
    if (!built) return std::nullopt;
    return std::move(*built);
  }
  return std::nullopt;
}

}  // namespace yeb_api_client
