/*
 * Defines the usage events as plain structs, one per kind, gathered in the `EventType` variant and
 * wrapped by `Event` with a time and a start URL. Each kind lists its fields once in `members`,
 * and printing and comparison are both built on that list. An event is made with `Event::new_`,
 * may get its start URL later, and is used up when `into_metric_datum` turns it into a metric.
 */
#pragma once
// A usage fact: when it happened, the sign-in start URL when known, and one of the event kinds
// with its fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"
#include "base/members.h"
#include "base/time.h"
#include "yeb_telemetry_core/metric.h"

namespace yeb_telemetry_core {

// `Empty` is the value an event starts with in the structs below, so a state that was never filled
// in doesn't read as an accept or a reject.
enum class SuggestionState { Accept, Discard, Empty, Reject };
// Fields of this type below default to `Succeeded`, so code that reports a failure has to set it.
enum class TelemetryResult { Succeeded, Failed, Cancelled };
enum class YProfileSwitchIntent { User, Auth, Update, Reload };

std::string_view text(SuggestionState s);        // "Accept", ...
// The upper-case form exists for this enum alone; the tests expect that spelling, "ACCEPT", in the
// code-assistant report.
std::string_view upper_text(SuggestionState s);  // "ACCEPT", ...
std::string_view text(TelemetryResult r);
std::string_view text(YProfileSwitchIntent i);
// Overloads for the enums, placed in their own namespace so that argument-dependent lookup finds
// them when a struct with such a field is printed.
inline void debug_fmt(base::Formatter& f, SuggestionState s) { f.write(text(s)); }
inline void debug_fmt(base::Formatter& f, TelemetryResult r) { f.write(text(r)); }
inline void debug_fmt(base::Formatter& f, YProfileSwitchIntent i) { f.write(text(i)); }
// Only these two enums have a display form; `SuggestionState` has the debug form and its two text
// functions.
inline void display_fmt(base::Formatter& f, TelemetryResult r) { f.write(text(r)); }
inline void display_fmt(base::Formatter& f, YProfileSwitchIntent i) { f.write(text(i)); }

namespace events {

using Text = std::string;
using OptText = std::optional<std::string>;

// Has no fields, so two of them differ only in the time and start URL of the `Event` around them.
struct UserLoggedIn {
  static constexpr std::string_view NAME = "UserLoggedIn";
  // Even with nothing to list, the function must exist, as printing and comparison are written
  // against it.
  template <class Self, class F>
  static void members(Self&, F&&) {}
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const UserLoggedIn& a, const UserLoggedIn& b) { return base::members::equal(a, b); }
};
struct RefreshCredentials {
  // The name is spelled out by hand, so renaming the struct means changing this string too.
  static constexpr std::string_view NAME = "RefreshCredentials";
  Text request_id;
  TelemetryResult result = TelemetryResult::Succeeded;
  // Unset when there is no reason to give, which stays distinct from an empty text.
  OptText reason;
  Text oauth_flow;
  // Calls `f` with the name and value of each field, in declaration order. `Self` may be const or
  // not, so one list serves both reading and changing. A new field has to be added here as well,
  // or printing and comparison will not see it.
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"request_id"}, s.request_id);
    f(base::Member{"result"}, s.result);
    f(base::Member{"reason"}, s.reason);
    f(base::Member{"oauth_flow"}, s.oauth_flow);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  // Compares through `members`, so a field missing from that list would not make two events
  // unequal.
  friend bool operator==(const RefreshCredentials& a, const RefreshCredentials& b) {
    return base::members::equal(a, b);
  }
};
// An aggregate that callers fill by position, as in `CompletionInserted{"ls", {}, {}}`. Swapping
// `terminal` and `shell` would still compile, since both have the same type, so keep the order
// when adding fields.
struct CompletionInserted {
  static constexpr std::string_view NAME = "CompletionInserted";
  // Holds command text as the user has it on the line, which can be private. The tests check that
  // nothing is sent from it after an opt-out.
  Text command;
  OptText terminal;
  OptText shell;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"command"}, s.command);
    f(base::Member{"terminal"}, s.terminal);
    f(base::Member{"shell"}, s.shell);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const CompletionInserted& a, const CompletionInserted& b) {
    return base::members::equal(a, b);
  }
};
// The longest positional list among the kinds the tests build: session, request, state, three
// numbers, latency, then four optional texts. The three numbers convert into one another, so a
// swap compiles without an error.
struct InlineShellCompletionActioned {
  static constexpr std::string_view NAME = "InlineShellCompletionActioned";
  Text session_id;
  Text request_id;
  SuggestionState suggestion_state = SuggestionState::Empty;
  // Unset means the length is not known, which differs from a buffer of length 0.
  std::optional<int64_t> edit_buffer_len;
  // For an accepted suggestion this is the count that the code-assistant report gives as accepted
  // characters: 9 in the tests, beside an edit buffer length of 3.
  int32_t suggested_chars_len = 0;
  int32_t number_of_recommendations = 0;
  // A typed duration, so the unit is chosen on output; 15 ms becomes 15.0 in the report's
  // millisecond field.
  base::Duration latency;
  // One declaration, but four separate fields, filled in this order. Each can be unset on its own,
  // so a known shell with an unknown version is a valid event.
  OptText terminal, terminal_version, shell, shell_version;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"session_id"}, s.session_id);
    f(base::Member{"request_id"}, s.request_id);
    f(base::Member{"suggestion_state"}, s.suggestion_state);
    f(base::Member{"edit_buffer_len"}, s.edit_buffer_len);
    f(base::Member{"suggested_chars_len"}, s.suggested_chars_len);
    f(base::Member{"number_of_recommendations"}, s.number_of_recommendations);
    f(base::Member{"latency"}, s.latency);
    f(base::Member{"terminal"}, s.terminal);
    f(base::Member{"terminal_version"}, s.terminal_version);
    f(base::Member{"shell"}, s.shell);
    f(base::Member{"shell_version"}, s.shell_version);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const InlineShellCompletionActioned& a, const InlineShellCompletionActioned& b) {
    return base::members::equal(a, b);
  }
};
// Here `latency` comes before `suggestion_state`, the reverse of `InlineShellCompletionActioned`,
// so an initializer can't be copied from one to the other. `TranslationActioned{}` is valid and
// has the state `Empty`.
struct TranslationActioned {
  static constexpr std::string_view NAME = "TranslationActioned";
  base::Duration latency;
  SuggestionState suggestion_state = SuggestionState::Empty;
  OptText terminal, terminal_version, shell, shell_version;
  // Follows the declaration order, so the latency is visited first here as well.
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"latency"}, s.latency);
    f(base::Member{"suggestion_state"}, s.suggestion_state);
    f(base::Member{"terminal"}, s.terminal);
    f(base::Member{"terminal_version"}, s.terminal_version);
    f(base::Member{"shell"}, s.shell);
    f(base::Member{"shell_version"}, s.shell_version);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const TranslationActioned& a, const TranslationActioned& b) {
    return base::members::equal(a, b);
  }
};
// Has a plain text for the subcommand and optional texts for the surroundings, so an event can be
// made before the terminal or shell is known.
struct CliSubcommandExecuted {
  static constexpr std::string_view NAME = "CliSubcommandExecuted";
  Text subcommand;
  OptText terminal, terminal_version, shell, shell_version;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"subcommand"}, s.subcommand);
    f(base::Member{"terminal"}, s.terminal);
    f(base::Member{"terminal_version"}, s.terminal_version);
    f(base::Member{"shell"}, s.shell);
    f(base::Member{"shell_version"}, s.shell_version);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const CliSubcommandExecuted& a, const CliSubcommandExecuted& b) {
    return base::members::equal(a, b);
  }
};
// Has the same shape as `CliSubcommandExecuted` apart from its first field. The separate type is
// what tells the two apart in the variant, so code that handles events can choose by type and not
// by a string.
struct DoctorCheckFailed {
  static constexpr std::string_view NAME = "DoctorCheckFailed";
  Text doctor_check;
  OptText terminal, terminal_version, shell, shell_version;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"doctor_check"}, s.doctor_check);
    f(base::Member{"terminal"}, s.terminal);
    f(base::Member{"terminal_version"}, s.terminal_version);
    f(base::Member{"shell"}, s.shell);
    f(base::Member{"shell_version"}, s.shell_version);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const DoctorCheckFailed& a, const DoctorCheckFailed& b) {
    return base::members::equal(a, b);
  }
};
struct DashboardPageViewed {
  static constexpr std::string_view NAME = "DashboardPageViewed";
  // Not optional, so a route that was never set shows up as an empty text and not as a missing
  // value.
  Text route;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"route"}, s.route);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const DashboardPageViewed& a, const DashboardPageViewed& b) {
    return base::members::equal(a, b);
  }
};
struct MenuBarActioned {
  static constexpr std::string_view NAME = "MenuBarActioned";
  // Optional, so the action can be reported without naming an item.
  OptText menu_bar_item;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"menu_bar_item"}, s.menu_bar_item);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const MenuBarActioned& a, const MenuBarActioned& b) {
    return base::members::equal(a, b);
  }
};
// Like `UserLoggedIn` it has no fields, and the type itself is the whole message.
struct YebUserMigrated {
  static constexpr std::string_view NAME = "YebUserMigrated";
  template <class Self, class F>
  static void members(Self&, F&&) {}
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const YebUserMigrated& a, const YebUserMigrated& b) {
    return base::members::equal(a, b);
  }
};
// Same shape as `ChatEnd`. The conversation id is what links the start, the end and the messages
// of one chat.
struct ChatStart {
  static constexpr std::string_view NAME = "ChatStart";
  Text conversation_id;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"conversation_id"}, s.conversation_id);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const ChatStart& a, const ChatStart& b) { return base::members::equal(a, b); }
};
struct ChatEnd {
  static constexpr std::string_view NAME = "ChatEnd";
  // Should hold the same text as the matching `ChatStart`, since the two events share no other
  // field.
  Text conversation_id;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"conversation_id"}, s.conversation_id);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const ChatEnd& a, const ChatEnd& b) { return base::members::equal(a, b); }
};
struct ChatAddedMessage {
  static constexpr std::string_view NAME = "ChatAddedMessage";
  Text conversation_id;
  Text message_id;
  // Unset and 0 are different: the first says that no length was given, the second that it was
  // zero.
  std::optional<uint64_t> context_file_length;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"conversation_id"}, s.conversation_id);
    f(base::Member{"message_id"}, s.message_id);
    f(base::Member{"context_file_length"}, s.context_file_length);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const ChatAddedMessage& a, const ChatAddedMessage& b) {
    return base::members::equal(a, b);
  }
};
struct MigrateClientId {
  static constexpr std::string_view NAME = "MigrateClientId";
  // Kept as text and not as bytes. The tests expect the lower-case hyphenated form in the metric,
  // even when the id was parsed from upper case.
  Text old_client_id;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"old_client_id"}, s.old_client_id);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const MigrateClientId& a, const MigrateClientId& b) {
    return base::members::equal(a, b);
  }
};
// The flags fall into two groups: `is_accepted` and `is_custom_tool` are always known and start at
// false, while `is_success` and `is_valid` may be unset.
struct ToolUseSuggested {
  static constexpr std::string_view NAME = "ToolUseSuggested";
  Text conversation_id;
  // Four optional texts of one type in a row, so a positional initializer that swaps two of them
  // still compiles.
  OptText utterance_id, user_input_id, tool_use_id, tool_name;
  bool is_accepted = false;
  // Three states: true, false, or unset when there is no outcome to report. Test for a value
  // first, as a plain boolean check on the optional asks only whether it is set.
  std::optional<bool> is_success;
  std::optional<bool> is_valid;
  bool is_custom_tool = false;
  // Plain integers, the latency included. It carries no unit in its type, unlike the
  // `base::Duration` latencies above, so the value must be converted before it is stored here.
  std::optional<uint64_t> input_token_size, output_token_size, custom_tool_call_latency;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"conversation_id"}, s.conversation_id);
    f(base::Member{"utterance_id"}, s.utterance_id);
    f(base::Member{"user_input_id"}, s.user_input_id);
    f(base::Member{"tool_use_id"}, s.tool_use_id);
    f(base::Member{"tool_name"}, s.tool_name);
    f(base::Member{"is_accepted"}, s.is_accepted);
    f(base::Member{"is_success"}, s.is_success);
    f(base::Member{"is_valid"}, s.is_valid);
    f(base::Member{"is_custom_tool"}, s.is_custom_tool);
    f(base::Member{"input_token_size"}, s.input_token_size);
    f(base::Member{"output_token_size"}, s.output_token_size);
    f(base::Member{"custom_tool_call_latency"}, s.custom_tool_call_latency);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const ToolUseSuggested& a, const ToolUseSuggested& b) {
    return base::members::equal(a, b);
  }
};
// `init_failure_reason` is the only sign of failure. A tool count of 0 doesn't mean one, because
// it is also the default and what a server without tools would give.
struct McpServerInit {
  static constexpr std::string_view NAME = "McpServerInit";
  Text conversation_id;
  OptText init_failure_reason;
  uint64_t number_of_tools = 0;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"conversation_id"}, s.conversation_id);
    f(base::Member{"init_failure_reason"}, s.init_failure_reason);
    f(base::Member{"number_of_tools"}, s.number_of_tools);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const McpServerInit& a, const McpServerInit& b) {
    return base::members::equal(a, b);
  }
};
// The defaults describe a successful switch made by the user, so a caller that forgets `source` or
// `result` reports exactly that.
struct DidSelectProfile {
  static constexpr std::string_view NAME = "DidSelectProfile";
  YProfileSwitchIntent source = YProfileSwitchIntent::User;
  Text belvaney_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  OptText sso_region;
  // Unset when the number of profiles is not known, so that it isn't taken for zero profiles.
  std::optional<int64_t> profile_count;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"source"}, s.source);
    f(base::Member{"belvaney_profile_region"}, s.belvaney_profile_region);
    f(base::Member{"result"}, s.result);
    f(base::Member{"sso_region"}, s.sso_region);
    f(base::Member{"profile_count"}, s.profile_count);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const DidSelectProfile& a, const DidSelectProfile& b) {
    return base::members::equal(a, b);
  }
};
// The fields of `DidSelectProfile` without the profile count, in the same order and with the same
// defaults.
struct ProfileState {
  static constexpr std::string_view NAME = "ProfileState";
  YProfileSwitchIntent source = YProfileSwitchIntent::User;
  Text belvaney_profile_region;
  TelemetryResult result = TelemetryResult::Succeeded;
  // Optional, while the profile region above is not, so an event can lack this region but has to
  // give some text for the other.
  OptText sso_region;
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"source"}, s.source);
    f(base::Member{"belvaney_profile_region"}, s.belvaney_profile_region);
    f(base::Member{"result"}, s.result);
    f(base::Member{"sso_region"}, s.sso_region);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const ProfileState& a, const ProfileState& b) { return base::members::equal(a, b); }
};
// The first three fields are all plain texts, so a swap in a positional initializer compiles
// without an error. Only the error code may be missing.
struct AuthFailed {
  static constexpr std::string_view NAME = "AuthFailed";
  Text auth_method;
  Text oauth_flow;
  Text error_type;
  OptText error_code;
  // The visit order puts the required texts first and the optional code last, matching the
  // declarations.
  template <class Self, class F>
  static void members(Self& s, F&& f) {
    f(base::Member{"auth_method"}, s.auth_method);
    f(base::Member{"oauth_flow"}, s.oauth_flow);
    f(base::Member{"error_type"}, s.error_type);
    f(base::Member{"error_code"}, s.error_code);
  }
  void debug_fmt(base::Formatter& f) const { base::members::debug_fmt(f, *this); }
  friend bool operator==(const AuthFailed& a, const AuthFailed& b) { return base::members::equal(a, b); }
};

}  // namespace events

using EventType =
    std::variant<events::UserLoggedIn, events::RefreshCredentials, events::CompletionInserted,
                 events::InlineShellCompletionActioned, events::TranslationActioned,
                 events::CliSubcommandExecuted, events::DoctorCheckFailed, events::DashboardPageViewed,
                 events::MenuBarActioned, events::YebUserMigrated, events::ChatStart, events::ChatEnd,
                 events::ChatAddedMessage, events::MigrateClientId, events::ToolUseSuggested,
                 events::McpServerInit, events::DidSelectProfile, events::ProfileState, events::AuthFailed>;

// Wraps one kind with the data common to all of them. A new kind needs its struct, an entry in
// `EventType` and handling wherever the variant is taken apart. Conversion to a metric is
// `&&`-qualified, so it takes `std::move(event)`, and the event's texts shouldn't be read
// afterwards.
struct Event {
  // Set by `new_`; an `Event` built directly has no time unless the caller gives one.
  std::optional<base::SystemTime> created_time;
  // Left unset by `new_`. In the pipeline test the emitter fills it from the sign-in source, and
  // it then appears as the metric's first metadata value.
  std::optional<std::string> credential_start_url;
  // A default-built `Event` holds `UserLoggedIn`, the first alternative of the variant, so going
  // through `new_` with an explicit kind avoids an unintended login event.
  EventType ty;

  // Stamped with the wall clock now; no start URL yet.
  static Event new_(EventType ty);
  // The event's one metric; its texts move into the datum. `in_vantlet` fills the metrics that
  // report whether the process runs inside the browser-based shell.
  MetricDatum into_metric_datum(bool in_vantlet) &&;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_telemetry_core
