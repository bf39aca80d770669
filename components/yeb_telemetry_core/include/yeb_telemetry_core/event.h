#pragma once
// A usage fact: when it happened, the sign-in start URL when known, and one of the event kinds
// with its fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/time.h"
#include "yeb_telemetry_core/metric.h"

namespace yeb_telemetry_core {

enum class SuggestionState { Accept, Discard, Empty, Reject };
enum class TelemetryResult { Succeeded, Failed, Cancelled };
enum class YProfileSwitchIntent { User, Auth, Update, Reload };

std::string_view text(SuggestionState s);        // "Accept", ...
std::string_view upper_text(SuggestionState s);  // "ACCEPT", ...
std::string_view text(TelemetryResult r);
std::string_view text(YProfileSwitchIntent i);
inline void debug_fmt(base::Formatter& f, SuggestionState s) { f.write(text(s)); }
inline void debug_fmt(base::Formatter& f, TelemetryResult r) { f.write(text(r)); }
inline void debug_fmt(base::Formatter& f, YProfileSwitchIntent i) { f.write(text(i)); }
inline void display_fmt(base::Formatter& f, TelemetryResult r) { f.write(text(r)); }
inline void display_fmt(base::Formatter& f, YProfileSwitchIntent i) { f.write(text(i)); }

namespace events {

using Text = std::string;
using OptText = std::optional<std::string>;

struct UserLoggedIn {
  void debug_fmt(base::Formatter& f) const;
};
struct RefreshCredentials {
  Text request_id;
  TelemetryResult result = TelemetryResult::Succeeded;
  OptText reason;
  Text oauth_flow;
  void debug_fmt(base::Formatter& f) const;
};
struct CompletionInserted {
  Text command;
  OptText terminal;
  OptText shell;
  void debug_fmt(base::Formatter& f) const;
};
struct InlineShellCompletionActioned {
  Text session_id;
  Text request_id;
  SuggestionState suggestion_state = SuggestionState::Empty;
  std::optional<int64_t> edit_buffer_len;
  int32_t suggested_chars_len = 0;
  int32_t number_of_recommendations = 0;
  base::Duration latency;
  OptText terminal, terminal_version, shell, shell_version;
  void debug_fmt(base::Formatter& f) const;
};
struct TranslationActioned {
  base::Duration latency;
  SuggestionState suggestion_state = SuggestionState::Empty;
  OptText terminal, terminal_version, shell, shell_version;
  void debug_fmt(base::Formatter& f) const;
};
struct CliSubcommandExecuted {
  Text subcommand;
  OptText terminal, terminal_version, shell, shell_version;
  void debug_fmt(base::Formatter& f) const;
};
struct DoctorCheckFailed {
  Text doctor_check;
  OptText terminal, terminal_version, shell, shell_version;
  void debug_fmt(base::Formatter& f) const;
};
struct DashboardPageViewed {
  Text route;
  void debug_fmt(base::Formatter& f) const;
};
struct MenuBarActioned {
  OptText menu_bar_item;
  void debug_fmt(base::Formatter& f) const;
};
struct YebUserMigrated {
  void debug_fmt(base::Formatter& f) const;
};
struct ChatStart {
  Text conversation_id;
  void debug_fmt(base::Formatter& f) const;
};
struct ChatEnd {
  Text conversation_id;
  void debug_fmt(base::Formatter& f) const;
};
struct ChatAddedMessage {
  Text conversation_id;
  Text message_id;
  std::optional<uint64_t> context_file_length;
  void debug_fmt(base::Formatter& f) const;
};
struct MigrateClientId {
  Text old_client_id;
  void debug_fmt(base::Formatter& f) const;
};
struct ToolUseSuggested {
  Text conversation_id;
  OptText utterance_id, user_input_id, tool_use_id, tool_name;
  bool is_accepted = false;
  std::optional<bool> is_success;
  std::optional<bool> is_valid;
  bool is_custom_tool = false;
  std::optional<uint64_t> input_token_size, output_token_size, custom_tool_call_latency;
  void debug_fmt(base::Formatter& f) const;
};
struct McpServerInit {
  Text conversation_id;
  OptText init_failure_reason;
  uint64_t number_of_tools = 0;
  void debug_fmt(base::Formatter& f) const;
};
struct DidSelectProfile {
  YProfileSwitchIntent source = YProfileSwitchIntent::User;
  Text belvaney_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  OptText sso_region;
  std::optional<int64_t> profile_count;
  void debug_fmt(base::Formatter& f) const;
};
struct ProfileState {
  YProfileSwitchIntent source = YProfileSwitchIntent::User;
  Text belvaney_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  OptText sso_region;
  void debug_fmt(base::Formatter& f) const;
};
struct AuthFailed {
  Text auth_method;
  Text oauth_flow;
  Text error_type;
  OptText error_code;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace events

using EventType =
    std::variant<events::UserLoggedIn, events::RefreshCredentials, events::CompletionInserted,
                 events::InlineShellCompletionActioned, events::TranslationActioned,
                 events::CliSubcommandExecuted, events::DoctorCheckFailed, events::DashboardPageViewed,
                 events::MenuBarActioned, events::YebUserMigrated, events::ChatStart, events::ChatEnd,
                 events::ChatAddedMessage, events::MigrateClientId, events::ToolUseSuggested,
                 events::McpServerInit, events::DidSelectProfile, events::ProfileState, events::AuthFailed>;

struct Event {
  std::optional<base::SystemTime> created_time;
  std::optional<std::string> credential_start_url;
  EventType ty;

  // Stamped with the wall clock now; no start URL yet.
  static Event new_(EventType ty);
  // The event's one metric; its texts move into the datum. `in_vantlet` fills the metrics that
  // report whether the process runs inside the browser-based shell.
  MetricDatum into_metric_datum(bool in_vantlet) &&;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_telemetry_core
