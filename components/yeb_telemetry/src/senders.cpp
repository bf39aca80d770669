/*
 * Shapes telemetry into what the two services accept, without sending anything itself. For the
 * metrics service it joins the product, the client id and the data with the names of the running
 * system, which are read once and shared by the three text accessors. For the code-assistant
 * service it maps a pipeline event to that service's own event type, or to nothing when the
 * service does not take that kind.
 */
#include "yeb_telemetry/senders.h"

#include <sys/utsname.h>

#include <climits>

#include "base/ascii.h"
#include "yeb_util/system_info.h"

namespace yeb_telemetry {

namespace {

// Changes only ASCII a to z, whatever the locale; other bytes pass through.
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
  // A function-local static is initialised once even when several threads call first, and the
  // accessors hand out references into it.
  static const Platform p = [] {
    // These values stand if uname fails, so the fields are filled either way.
    Platform out{"unknown", "unknown", "UNKNOWN"};
    struct utsname u {};
    if (::uname(&u) == 0) {
      out.os = base::ascii::lowercase(u.sysname);
      out.arch = u.machine;
    }
    // The rename must come before os_upper is derived: "Darwin" becomes "darwin", then "macos",
    // and so "MAC", while "Linux" gives "linux" and "LINUX".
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

PostMetricsInput post_metrics_input(std::string client_id,
                                    std::vector<yeb_telemetry_core::MetricDatum> data) {
  namespace bt = blvn_bramble_telemetry_client::types;
  const auto& version = yeb_util::system_info::os_version();
  PostMetricsInput in;
  in.klt_product = bt::KltProduct::from(PRODUCT);
  in.klt_product_version = APP_VERSION;
  in.client_id = std::move(client_id);
  in.os = os_text();
  in.os_architecture = arch_text();
  // Sent even when the version is unknown.
  in.os_version = version ? version->display() : std::string();
  in.metric_data = std::move(data);
  return in;
}

namespace code_assistant {

namespace dq = blvn_driftquill_client::types;

void Report::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Report")
      .field("event", event)
      .field("user_context", user_context)
      .field("opt_out_preference", opt_out_preference)
      .finish();
}

// The variant holds one kind at a time, so at most one branch matches; a kind without a branch
// reaches the final nullopt.
std::optional<TelemetryEvent> event_for(const yeb_telemetry_core::EventType& event, base::SystemTime now) {
  namespace ev = yeb_telemetry_core::events;
  using yeb_telemetry_core::SuggestionState;
  if (const auto* k = std::get_if<ev::CompletionInserted>(&event)) {
    dq::TerminalUserInteractionEvent t;
    t.terminal_user_interaction_event_type =
        dq::TerminalUserInteractionEventTypeTag::DriftquillTerminalCompletionInserted;
    t.terminal = k->terminal;
    t.shell = k->shell;
    t.cli_tool_command = k->command;
    return t;
  }
  if (const auto* k = std::get_if<ev::TranslationActioned>(&event)) {
    const auto ms = k->latency.as_millis();
    dq::TerminalUserInteractionEvent t;
    t.terminal_user_interaction_event_type =
        dq::TerminalUserInteractionEventTypeTag::DriftquillTerminalTranslationAction;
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
    return dq::ChatAddMessageEvent{k->conversation_id, k->message_id};
  }
  if (const auto* k = std::get_if<ev::InlineShellCompletionActioned>(&event)) {
    // Any state other than Accept is reported as Reject, and the same flag decides the accepted
    // character count below.
    const bool accepted = k->suggestion_state == SuggestionState::Accept;
    dq::UserTriggerDecisionEvent u;
    u.session_id = k->session_id;
    u.request_id = k->request_id;
    u.programming_language = dq::ProgrammingLanguage{"shell"};
    u.completion_type = dq::CompletionTypeTag::Line;
    u.suggestion_state = accepted ? dq::SuggestionStateTag::Accept : dq::SuggestionStateTag::Reject;
    // Computed as a double, so parts of a millisecond survive: 0.0125 s is sent as 12.5.
    u.recommendation_latency_milliseconds = k->latency.as_secs_f64() * 1000.0;
    u.timestamp = klt_tamber_types::DateTime::from_system_time(now);
    u.generated_line = 1;
    u.number_of_recommendations = k->number_of_recommendations;
    // A 12-character suggestion counts 12 when accepted and 0 otherwise, whatever length the event
    // carries.
    u.accepted_character_count = accepted ? k->suggested_chars_len : 0;
    return u;
  }
  return std::nullopt;
}

}  // namespace code_assistant

}  // namespace yeb_telemetry
