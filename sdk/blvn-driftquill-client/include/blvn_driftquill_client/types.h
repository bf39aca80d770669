#pragma once
// The code-assistant service's model: open enumerations, the telemetry events this client writes,
// the user context, and the profile and customisation records it reads. Each event lists its
// members once, in `visit`, and that one list drives the JSON writer and the Debug form, so the key
// order on the wire and in logs cannot drift apart.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/error/operation.h"

namespace blvn_driftquill_client::types {

using klt_tamber_types::DateTime;
using klt_tamber_types::error::BuildError;

// A wire value outside an enumeration's known set.
struct UnknownVariantValue {
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.debug_tuple("UnknownVariantValue").field(text).finish(); }
};

// An enumeration with fixed wire strings and an Unknown that keeps any other text. `Tag` holds
// `enum Known`, `NAMES` (variant names) and `WIRE` (wire strings), both indexed by Known.
template <class Tag>
class OpenEnum {
 public:
  using Known = typename Tag::Known;
  constexpr OpenEnum(Known k) : known_(k) {}  // NOLINT: a known value converts
  static OpenEnum unknown(std::string text) {
    OpenEnum e(Known{});
    e.unknown_ = UnknownVariantValue{std::move(text)};
    return e;
  }
  bool is_unknown() const { return unknown_.has_value(); }
  std::optional<Known> known() const {
    if (unknown_) return std::nullopt;
    return known_;
  }
  std::string_view as_str() const { return unknown_ ? std::string_view(unknown_->text) : Tag::WIRE[known_]; }
  void debug_fmt(base::Formatter& f) const {
    if (unknown_) {
      f.debug_tuple("Unknown").field(*unknown_).finish();
    } else {
      f.write(Tag::NAMES[known_]);
    }
  }
  bool operator==(const OpenEnum& o) const {
    return as_str() == o.as_str() && is_unknown() == o.is_unknown();
  }

 private:
  Known known_;
  std::optional<UnknownVariantValue> unknown_;
};

struct IdeCategoryTag {
  enum Known { Cli, Eclipse, JetBrains, JupyterMd, JupyterSm, VisualStudio, VsCode };
  static constexpr std::string_view NAMES[] = {"Cli",       "Eclipse",      "JetBrains", "JupyterMd",
                                               "JupyterSm", "VisualStudio", "VsCode"};
  static constexpr std::string_view WIRE[] = {"CLI",        "ECLIPSE",       "JETBRAINS", "JUPYTER_MD",
                                              "JUPYTER_SM", "VISUAL_STUDIO", "VSCODE"};
};
using IdeCategory = OpenEnum<IdeCategoryTag>;

struct OperatingSystemTag {
  enum Known { Linux, Mac, Windows };
  static constexpr std::string_view NAMES[] = {"Linux", "Mac", "Windows"};
  static constexpr std::string_view WIRE[] = {"LINUX", "MAC", "WINDOWS"};
};
using OperatingSystem = OpenEnum<OperatingSystemTag>;

struct OptOutPreferenceTag {
  enum Known { OptIn, OptOut };
  static constexpr std::string_view NAMES[] = {"OptIn", "OptOut"};
  static constexpr std::string_view WIRE[] = {"OPTIN", "OPTOUT"};
};
using OptOutPreference = OpenEnum<OptOutPreferenceTag>;

struct CompletionTypeTag {
  enum Known { Block, Line };
  static constexpr std::string_view NAMES[] = {"Block", "Line"};
  static constexpr std::string_view WIRE[] = {"BLOCK", "LINE"};
};
using CompletionType = OpenEnum<CompletionTypeTag>;

struct SuggestionStateTag {
  enum Known { Accept, Discard, Empty, Merge, Reject };
  static constexpr std::string_view NAMES[] = {"Accept", "Discard", "Empty", "Merge", "Reject"};
  static constexpr std::string_view WIRE[] = {"ACCEPT", "DISCARD", "EMPTY", "MERGE", "REJECT"};
};
using SuggestionState = OpenEnum<SuggestionStateTag>;

struct TerminalUserInteractionEventTypeTag {
  enum Known { DriftquillTerminalCompletionInserted, DriftquillTerminalTranslationAction };
  static constexpr std::string_view NAMES[] = {"DriftquillTerminalCompletionInserted",
                                               "DriftquillTerminalTranslationAction"};
  static constexpr std::string_view WIRE[] = {"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED",
                                              "DRIFTQUILL_TERMINAL_TRANSLATION_ACTION"};
};
using TerminalUserInteractionEventType = OpenEnum<TerminalUserInteractionEventTypeTag>;

struct InlineChatUserDecisionTag {
  enum Known { Accept, Dismiss, Reject };
  static constexpr std::string_view NAMES[] = {"Accept", "Dismiss", "Reject"};
  static constexpr std::string_view WIRE[] = {"ACCEPT", "DISMISS", "REJECT"};
};
using InlineChatUserDecision = OpenEnum<InlineChatUserDecisionTag>;

struct ProgrammingLanguage {
  std::string language_name;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ProgrammingLanguage").field("language_name", language_name).finish();
  }
};

// An integer member written only when it is not 0.
struct ZeroDefault {
  const int32_t& v;
};

// Members of a shape are visited as f(field_name, wire_key, value); `value` is one of: text,
// optional text, int32 (always written), ZeroDefault, optional int32, double, optional double,
// DateTime, optional bool, an OpenEnum (or optional), ProgrammingLanguage (or optional), a list.

struct Dimension {
  std::optional<std::string> name;
  std::optional<std::string> value;
  static constexpr std::string_view NAME = "Dimension";
  template <class F>
  void visit(F&& f) const {
    f("name", "name", name);
    f("value", "value", value);
  }
  void debug_fmt(base::Formatter& f) const;
};

struct UserTriggerDecisionEvent {
  static constexpr std::string_view NAME = "UserTriggerDecisionEvent";
  std::string session_id;
  std::string request_id;
  std::optional<std::string> customization_brn;
  ProgrammingLanguage programming_language;
  CompletionType completion_type = CompletionTypeTag::Block;
  SuggestionState suggestion_state = SuggestionStateTag::Accept;
  double recommendation_latency_milliseconds = 0;
  DateTime timestamp;
  std::optional<double> trigger_to_response_latency_milliseconds;
  int32_t suggestion_reference_count = 0;
  int32_t generated_line = 0;
  int32_t number_of_recommendations = 0;
  std::optional<double> perceived_latency_milliseconds;
  int32_t accepted_character_count = 0;
  int32_t added_character_count = 0;
  int32_t deleted_character_count = 0;
  int32_t streak_length = 0;
  template <class F>
  void visit(F&& f) const {
    f("session_id", "sessionId", session_id);
    f("request_id", "requestId", request_id);
    f("customization_brn", "customizationBrn", customization_brn);
    f("programming_language", "programmingLanguage", programming_language);
    f("completion_type", "completionType", completion_type);
    f("suggestion_state", "suggestionState", suggestion_state);
    f("recommendation_latency_milliseconds", "recommendationLatencyMilliseconds",
      recommendation_latency_milliseconds);
    f("timestamp", "timestamp", timestamp);
    f("trigger_to_response_latency_milliseconds", "triggerToResponseLatencyMilliseconds",
      trigger_to_response_latency_milliseconds);
    f("suggestion_reference_count", "suggestionReferenceCount", ZeroDefault{suggestion_reference_count});
    f("generated_line", "generatedLine", ZeroDefault{generated_line});
    f("number_of_recommendations", "numberOfRecommendations", ZeroDefault{number_of_recommendations});
    f("perceived_latency_milliseconds", "perceivedLatencyMilliseconds", perceived_latency_milliseconds);
    f("accepted_character_count", "acceptedCharacterCount", ZeroDefault{accepted_character_count});
    f("added_character_count", "addedCharacterCount", ZeroDefault{added_character_count});
    f("deleted_character_count", "deletedCharacterCount", ZeroDefault{deleted_character_count});
    f("streak_length", "streakLength", ZeroDefault{streak_length});
  }
  void debug_fmt(base::Formatter& f) const;
};

class UserTriggerDecisionEventBuilder {
 public:
  std::optional<std::string> session_id, request_id, customization_brn;
  std::optional<ProgrammingLanguage> programming_language;
  std::optional<CompletionType> completion_type;
  std::optional<SuggestionState> suggestion_state;
  std::optional<double> recommendation_latency_milliseconds;
  std::optional<DateTime> timestamp;
  std::optional<double> trigger_to_response_latency_milliseconds;
  std::optional<int32_t> suggestion_reference_count, generated_line, number_of_recommendations;
  std::optional<double> perceived_latency_milliseconds;
  std::optional<int32_t> accepted_character_count, added_character_count, deleted_character_count,
      streak_length;
  // The first required member never set, in member order, is the error.
  [[nodiscard]] base::Result<UserTriggerDecisionEvent, BuildError> build() &&;
};

struct UserModificationEvent {
  static constexpr std::string_view NAME = "UserModificationEvent";
  std::string session_id;
  std::string request_id;
  ProgrammingLanguage programming_language;
  double modification_percentage = 0;
  std::optional<std::string> customization_brn;
  DateTime timestamp;
  int32_t accepted_character_count = 0;
  int32_t unmodified_accepted_character_count = 0;
  int32_t added_character_count = 0;
  int32_t unmodified_added_character_count = 0;
  template <class F>
  void visit(F&& f) const {
    f("session_id", "sessionId", session_id);
    f("request_id", "requestId", request_id);
    f("programming_language", "programmingLanguage", programming_language);
    f("modification_percentage", "modificationPercentage", modification_percentage);
    f("customization_brn", "customizationBrn", customization_brn);
    f("timestamp", "timestamp", timestamp);
    f("accepted_character_count", "acceptedCharacterCount", accepted_character_count);
    f("unmodified_accepted_character_count", "unmodifiedAcceptedCharacterCount",
      unmodified_accepted_character_count);
    f("added_character_count", "addedCharacterCount", ZeroDefault{added_character_count});
    f("unmodified_added_character_count", "unmodifiedAddedCharacterCount",
      ZeroDefault{unmodified_added_character_count});
  }
  void debug_fmt(base::Formatter& f) const;
};

struct TerminalUserInteractionEvent {
  static constexpr std::string_view NAME = "TerminalUserInteractionEvent";
  std::optional<TerminalUserInteractionEventType> terminal_user_interaction_event_type;
  std::optional<std::string> terminal;
  std::optional<std::string> terminal_version;
  std::optional<std::string> shell;
  std::optional<std::string> shell_version;
  std::optional<int32_t> duration;
  std::optional<int32_t> time_to_suggestion;
  std::optional<bool> is_completion_accepted;
  std::optional<std::string> cli_tool_command;
  template <class F>
  void visit(F&& f) const {
    f("terminal_user_interaction_event_type", "terminalUserInteractionEventType",
      terminal_user_interaction_event_type);
    f("terminal", "terminal", terminal);
    f("terminal_version", "terminalVersion", terminal_version);
    f("shell", "shell", shell);
    f("shell_version", "shellVersion", shell_version);
    f("duration", "duration", duration);
    f("time_to_suggestion", "timeToSuggestion", time_to_suggestion);
    f("is_completion_accepted", "isCompletionAccepted", is_completion_accepted);
    f("cli_tool_command", "cliToolCommand", cli_tool_command);
  }
  void debug_fmt(base::Formatter& f) const;
};

struct InlineChatEvent {
  static constexpr std::string_view NAME = "InlineChatEvent";
  std::string request_id;
  DateTime timestamp;
  int32_t input_length = 0;
  int32_t num_selected_lines = 0;
  int32_t num_suggestion_add_chars = 0;
  int32_t num_suggestion_add_lines = 0;
  int32_t num_suggestion_del_chars = 0;
  int32_t num_suggestion_del_lines = 0;
  std::optional<bool> code_intent;
  std::optional<InlineChatUserDecision> user_decision;
  std::optional<double> response_start_latency;
  std::optional<double> response_end_latency;
  std::optional<ProgrammingLanguage> programming_language;
  template <class F>
  void visit(F&& f) const {
    f("request_id", "requestId", request_id);
    f("timestamp", "timestamp", timestamp);
    f("input_length", "inputLength", ZeroDefault{input_length});
    f("num_selected_lines", "numSelectedLines", ZeroDefault{num_selected_lines});
    f("num_suggestion_add_chars", "numSuggestionAddChars", ZeroDefault{num_suggestion_add_chars});
    f("num_suggestion_add_lines", "numSuggestionAddLines", ZeroDefault{num_suggestion_add_lines});
    f("num_suggestion_del_chars", "numSuggestionDelChars", ZeroDefault{num_suggestion_del_chars});
    f("num_suggestion_del_lines", "numSuggestionDelLines", ZeroDefault{num_suggestion_del_lines});
    f("code_intent", "codeIntent", code_intent);
    f("user_decision", "userDecision", user_decision);
    f("response_start_latency", "responseStartLatency", response_start_latency);
    f("response_end_latency", "responseEndLatency", response_end_latency);
    f("programming_language", "programmingLanguage", programming_language);
  }
  void debug_fmt(base::Formatter& f) const;
};

struct MetricData {
  static constexpr std::string_view NAME = "MetricData";
  std::string metric_name;
  double metric_value = 0;
  DateTime timestamp;
  std::string product;
  std::optional<std::vector<Dimension>> dimensions;
  template <class F>
  void visit(F&& f) const {
    f("metric_name", "metricName", metric_name);
    f("metric_value", "metricValue", metric_value);
    f("timestamp", "timestamp", timestamp);
    f("product", "product", product);
    f("dimensions", "dimensions", dimensions);
  }
  void debug_fmt(base::Formatter& f) const;
};

struct FeatureDevEvent {
  static constexpr std::string_view NAME = "FeatureDevEvent";
  std::string conversation_id;
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
  }
  void debug_fmt(base::Formatter& f) const;
};

struct ChatAddMessageEvent {
  static constexpr std::string_view NAME = "ChatAddMessageEvent";
  std::string conversation_id;
  std::string message_id;
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("message_id", "messageId", message_id);
  }
  void debug_fmt(base::Formatter& f) const;
};

// The one event a telemetry request carries. Unknown cannot be written.
struct UnknownEvent {
  void debug_fmt(base::Formatter& f) const { f.write("Unknown"); }
};
class TelemetryEvent {
 public:
  using Value = std::variant<ChatAddMessageEvent, FeatureDevEvent, InlineChatEvent, MetricData,
                             TerminalUserInteractionEvent, UserModificationEvent, UserTriggerDecisionEvent,
                             UnknownEvent>;
  template <class E>
  TelemetryEvent(E e) : v_(std::move(e)) {}  // NOLINT: every event converts
  const Value& value() const { return v_; }
  // The union's one JSON key for this member; empty for Unknown.
  std::string_view wire_key() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  Value v_;
};

struct UserContext {
  IdeCategory ide_category;
  OperatingSystem operating_system;
  std::string product;
  std::optional<std::string> client_id;
  std::optional<std::string> ide_version;
  void debug_fmt(base::Formatter& f) const;
};
class UserContextBuilder {
 public:
  std::optional<IdeCategory> ide_category;
  std::optional<OperatingSystem> operating_system;
  std::optional<std::string> product, client_id, ide_version;
  [[nodiscard]] base::Result<UserContext, BuildError> build() &&;
};

// The service's profile record; members this client does not use are skipped when read.
struct Profile {
  std::string brn;
  std::string profile_name;
  std::optional<std::string> description;
  void debug_fmt(base::Formatter& f) const;
};

struct Customization {
  std::string brn;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> model_id;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace blvn_driftquill_client::types
