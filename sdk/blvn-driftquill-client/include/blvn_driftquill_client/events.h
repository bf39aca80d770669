#pragma once
// The telemetry events of the service model and their union. Each shape lists its members once,
// in `visit`, as f(field_name, wire_key, value); that one list drives the JSON writer and the
// Debug form, so the key order on the wire and in logs cannot drift apart. A value is a member
// itself (required: always written), an optional (written when present), ZeroDefault (written
// when not 0) or Sensitive (written when present, never printed).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "blvn_driftquill_client/enums.h"
#include "klt_tamber_types/date_time.h"
#include "klt_tamber_types/error/operation.h"

namespace blvn_driftquill_client::types {

using klt_tamber_types::DateTime;
using klt_tamber_types::error::BuildError;

struct ProgrammingLanguage {
  std::string language_name{};
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("ProgrammingLanguage").field("language_name", language_name).finish();
  }
};

// An integer member written only when it is not 0.
struct ZeroDefault {
  const int32_t& v;
};
// A text member that no Debug form shows, present or not.
struct Sensitive {
  const std::optional<std::string>& v;
};

template <class S>
concept ModelShape = requires {
  S::NAME;
}
&&requires(const S& s) {
  s.visit([](std::string_view, std::string_view, const auto&) {});
};

// The standard structure dump of a shape, from its member list.
template <ModelShape S>
void debug_fmt(base::Formatter& f, const S& s) {
  auto d = f.debug_struct(S::NAME);
  s.visit([&](std::string_view name, std::string_view, const auto& v) {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, ZeroDefault>) {
      d.field(name, v.v);
    } else if constexpr (std::is_same_v<V, Sensitive>) {
      d.field(name, std::string_view("*** Sensitive Data Redacted ***"));
    } else {
      d.field(name, v);
    }
  });
  d.finish();
}

// A point in a file.
struct Position {
  static constexpr std::string_view NAME = "Position";
  int32_t line = 0;
  int32_t character = 0;
  template <class F>
  void visit(F&& f) const {
    f("line", "line", line);
    f("character", "character", character);
  }
};

// A span of a file.
struct Range {
  static constexpr std::string_view NAME = "Range";
  Position start{};
  Position end{};
  template <class F>
  void visit(F&& f) const {
    f("start", "start", start);
    f("end", "end", end);
  }
};

// One diagnostic of the editor; its source text is never printed.
struct IdeDiagnostic {
  static constexpr std::string_view NAME = "IdeDiagnostic";
  std::optional<Range> range{};
  std::optional<std::string> source{};
  std::optional<DiagnosticSeverity> severity{};
  IdeDiagnosticType ide_diagnostic_type = IdeDiagnosticTypeTag::Known{};
  template <class F>
  void visit(F&& f) const {
    f("range", "range", range);
    f("source", "source", Sensitive{source});
    f("severity", "severity", severity);
    f("ide_diagnostic_type", "ideDiagnosticType", ide_diagnostic_type);
  }
};

// One name and value pair of a metric.
struct Dimension {
  static constexpr std::string_view NAME = "Dimension";
  std::optional<std::string> name{};
  std::optional<std::string> value{};
  template <class F>
  void visit(F&& f) const {
    f("name", "name", name);
    f("value", "value", value);
  }
};

// A message added to a chat conversation.
struct ChatAddMessageEvent {
  static constexpr std::string_view NAME = "ChatAddMessageEvent";
  std::string conversation_id{};
  std::string message_id{};
  std::optional<std::string> customization_brn{};
  std::optional<UserIntent> user_intent{};
  std::optional<bool> has_code_snippet{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> active_editor_total_characters{};
  std::optional<double> time_to_first_chunk_milliseconds{};
  std::optional<std::vector<double>> time_between_chunks{};
  std::optional<double> full_responselatency{};
  std::optional<int32_t> request_length{};
  std::optional<int32_t> response_length{};
  std::optional<int32_t> number_of_code_blocks{};
  std::optional<bool> has_project_level_context{};
  std::optional<ChatMessageResult> result{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("message_id", "messageId", message_id);
    f("customization_brn", "customizationBrn", customization_brn);
    f("user_intent", "userIntent", user_intent);
    f("has_code_snippet", "hasCodeSnippet", has_code_snippet);
    f("programming_language", "programmingLanguage", programming_language);
    f("active_editor_total_characters", "activeEditorTotalCharacters", active_editor_total_characters);
    f("time_to_first_chunk_milliseconds", "timeToFirstChunkMilliseconds", time_to_first_chunk_milliseconds);
    f("time_between_chunks", "timeBetweenChunks", time_between_chunks);
    f("full_responselatency", "fullResponselatency", full_responselatency);
    f("request_length", "requestLength", request_length);
    f("response_length", "responseLength", response_length);
    f("number_of_code_blocks", "numberOfCodeBlocks", number_of_code_blocks);
    f("has_project_level_context", "hasProjectLevelContext", has_project_level_context);
    f("result", "result", result);
  }
};

// The user acting on a message of the assistant.
struct ChatInteractWithMessageEvent {
  static constexpr std::string_view NAME = "ChatInteractWithMessageEvent";
  std::string conversation_id{};
  std::string message_id{};
  std::optional<std::string> customization_brn{};
  std::optional<ChatMessageInteractionType> interaction_type{};
  std::optional<std::string> interaction_target{};
  std::optional<int32_t> accepted_character_count{};
  std::optional<int32_t> accepted_line_count{};
  std::optional<bool> accepted_snippet_has_reference{};
  std::optional<bool> has_project_level_context{};
  std::optional<UserIntent> user_intent{};
  std::optional<std::vector<IdeDiagnostic>> added_ide_diagnostics{};
  std::optional<std::vector<IdeDiagnostic>> removed_ide_diagnostics{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("message_id", "messageId", message_id);
    f("customization_brn", "customizationBrn", customization_brn);
    f("interaction_type", "interactionType", interaction_type);
    f("interaction_target", "interactionTarget", interaction_target);
    f("accepted_character_count", "acceptedCharacterCount", accepted_character_count);
    f("accepted_line_count", "acceptedLineCount", accepted_line_count);
    f("accepted_snippet_has_reference", "acceptedSnippetHasReference", accepted_snippet_has_reference);
    f("has_project_level_context", "hasProjectLevelContext", has_project_level_context);
    f("user_intent", "userIntent", user_intent);
    f("added_ide_diagnostics", "addedIdeDiagnostics", added_ide_diagnostics);
    f("removed_ide_diagnostics", "removedIdeDiagnostics", removed_ide_diagnostics);
  }
};

// How much of code taken from a message the user changed.
struct ChatUserModificationEvent {
  static constexpr std::string_view NAME = "ChatUserModificationEvent";
  std::string conversation_id{};
  std::optional<std::string> customization_brn{};
  std::string message_id{};
  std::optional<ProgrammingLanguage> programming_language{};
  double modification_percentage = 0;
  std::optional<bool> has_project_level_context{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("customization_brn", "customizationBrn", customization_brn);
    f("message_id", "messageId", message_id);
    f("programming_language", "programmingLanguage", programming_language);
    f("modification_percentage", "modificationPercentage", modification_percentage);
    f("has_project_level_context", "hasProjectLevelContext", has_project_level_context);
  }
};

// How much of the code written came from the assistant.
struct CodeCoverageEvent {
  static constexpr std::string_view NAME = "CodeCoverageEvent";
  std::optional<std::string> customization_brn{};
  ProgrammingLanguage programming_language{};
  int32_t accepted_character_count = 0;
  int32_t total_character_count = 0;
  DateTime timestamp{};
  int32_t unmodified_accepted_character_count = 0;
  int32_t total_new_code_character_count = 0;
  int32_t total_new_code_line_count = 0;
  int32_t user_written_code_character_count = 0;
  int32_t user_written_code_line_count = 0;
  int32_t added_character_count = 0;
  template <class F>
  void visit(F&& f) const {
    f("customization_brn", "customizationBrn", customization_brn);
    f("programming_language", "programmingLanguage", programming_language);
    f("accepted_character_count", "acceptedCharacterCount", accepted_character_count);
    f("total_character_count", "totalCharacterCount", total_character_count);
    f("timestamp", "timestamp", timestamp);
    f("unmodified_accepted_character_count", "unmodifiedAcceptedCharacterCount",
      ZeroDefault{unmodified_accepted_character_count});
    f("total_new_code_character_count", "totalNewCodeCharacterCount",
      ZeroDefault{total_new_code_character_count});
    f("total_new_code_line_count", "totalNewCodeLineCount", ZeroDefault{total_new_code_line_count});
    f("user_written_code_character_count", "userWrittenCodeCharacterCount",
      ZeroDefault{user_written_code_character_count});
    f("user_written_code_line_count", "userWrittenCodeLineCount", ZeroDefault{user_written_code_line_count});
    f("added_character_count", "addedCharacterCount", ZeroDefault{added_character_count});
  }
};

// A generated code fix the user accepted.
struct CodeFixAcceptanceEvent {
  static constexpr std::string_view NAME = "CodeFixAcceptanceEvent";
  std::string job_id{};
  std::optional<std::string> rule_id{};
  std::optional<std::string> detector_id{};
  std::optional<std::string> finding_id{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> lines_of_code_accepted{};
  std::optional<int32_t> chars_of_code_accepted{};
  template <class F>
  void visit(F&& f) const {
    f("job_id", "jobId", job_id);
    f("rule_id", "ruleId", rule_id);
    f("detector_id", "detectorId", detector_id);
    f("finding_id", "findingId", finding_id);
    f("programming_language", "programmingLanguage", programming_language);
    f("lines_of_code_accepted", "linesOfCodeAccepted", lines_of_code_accepted);
    f("chars_of_code_accepted", "charsOfCodeAccepted", chars_of_code_accepted);
  }
};

// A code fix generated for a finding.
struct CodeFixGenerationEvent {
  static constexpr std::string_view NAME = "CodeFixGenerationEvent";
  std::string job_id{};
  std::optional<std::string> rule_id{};
  std::optional<std::string> detector_id{};
  std::optional<std::string> finding_id{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> lines_of_code_generated{};
  std::optional<int32_t> chars_of_code_generated{};
  template <class F>
  void visit(F&& f) const {
    f("job_id", "jobId", job_id);
    f("rule_id", "ruleId", rule_id);
    f("detector_id", "detectorId", detector_id);
    f("finding_id", "findingId", finding_id);
    f("programming_language", "programmingLanguage", programming_language);
    f("lines_of_code_generated", "linesOfCodeGenerated", lines_of_code_generated);
    f("chars_of_code_generated", "charsOfCodeGenerated", chars_of_code_generated);
  }
};

// A code scan started.
struct CodeScanEvent {
  static constexpr std::string_view NAME = "CodeScanEvent";
  ProgrammingLanguage programming_language{};
  std::string code_scan_job_id{};
  DateTime timestamp{};
  std::optional<CodeAnalysisScope> code_analysis_scope{};
  template <class F>
  void visit(F&& f) const {
    f("programming_language", "programmingLanguage", programming_language);
    f("code_scan_job_id", "codeScanJobId", code_scan_job_id);
    f("timestamp", "timestamp", timestamp);
    f("code_analysis_scope", "codeAnalysisScope", code_analysis_scope);
  }
};

// A code scan that failed.
struct CodeScanFailedEvent {
  static constexpr std::string_view NAME = "CodeScanFailedEvent";
  ProgrammingLanguage programming_language{};
  std::string code_scan_job_id{};
  DateTime timestamp{};
  std::optional<CodeAnalysisScope> code_analysis_scope{};
  template <class F>
  void visit(F&& f) const {
    f("programming_language", "programmingLanguage", programming_language);
    f("code_scan_job_id", "codeScanJobId", code_scan_job_id);
    f("timestamp", "timestamp", timestamp);
    f("code_analysis_scope", "codeAnalysisScope", code_analysis_scope);
  }
};

// The user acting on a finding of a scan.
struct CodeScanRemediationsEvent {
  static constexpr std::string_view NAME = "CodeScanRemediationsEvent";
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<CodeScanRemediationsEventType> code_scan_remediations_event_type{};
  std::optional<DateTime> timestamp{};
  std::optional<std::string> detector_id{};
  std::optional<std::string> finding_id{};
  std::optional<std::string> rule_id{};
  std::optional<std::string> component{};
  std::optional<std::string> reason{};
  std::optional<std::string> result{};
  std::optional<bool> includes_fix{};
  template <class F>
  void visit(F&& f) const {
    f("programming_language", "programmingLanguage", programming_language);
    f("code_scan_remediations_event_type", "CodeScanRemediationsEventType",
      code_scan_remediations_event_type);
    f("timestamp", "timestamp", timestamp);
    f("detector_id", "detectorId", detector_id);
    f("finding_id", "findingId", finding_id);
    f("rule_id", "ruleId", rule_id);
    f("component", "component", component);
    f("reason", "reason", reason);
    f("result", "result", result);
    f("includes_fix", "includesFix", includes_fix);
  }
};

// A code scan that finished.
struct CodeScanSucceededEvent {
  static constexpr std::string_view NAME = "CodeScanSucceededEvent";
  ProgrammingLanguage programming_language{};
  std::string code_scan_job_id{};
  DateTime timestamp{};
  int32_t number_of_findings = 0;
  std::optional<CodeAnalysisScope> code_analysis_scope{};
  template <class F>
  void visit(F&& f) const {
    f("programming_language", "programmingLanguage", programming_language);
    f("code_scan_job_id", "codeScanJobId", code_scan_job_id);
    f("timestamp", "timestamp", timestamp);
    f("number_of_findings", "numberOfFindings", number_of_findings);
    f("code_analysis_scope", "codeAnalysisScope", code_analysis_scope);
  }
};

// A documentation session (the older form).
struct DocGenerationEvent {
  static constexpr std::string_view NAME = "DocGenerationEvent";
  std::string conversation_id{};
  int32_t number_of_add_chars = 0;
  int32_t number_of_add_lines = 0;
  int32_t number_of_add_files = 0;
  std::optional<DocUserDecision> user_decision{};
  std::optional<DocInteractionType> interaction_type{};
  std::optional<std::string> user_identity{};
  int32_t number_of_navigation = 0;
  std::optional<DocFolderLevel> folder_level{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("number_of_add_chars", "numberOfAddChars", ZeroDefault{number_of_add_chars});
    f("number_of_add_lines", "numberOfAddLines", ZeroDefault{number_of_add_lines});
    f("number_of_add_files", "numberOfAddFiles", ZeroDefault{number_of_add_files});
    f("user_decision", "userDecision", user_decision);
    f("interaction_type", "interactionType", interaction_type);
    f("user_identity", "userIdentity", user_identity);
    f("number_of_navigation", "numberOfNavigation", ZeroDefault{number_of_navigation});
    f("folder_level", "folderLevel", folder_level);
  }
};

// Generated documentation the user decided on.
struct DocV2AcceptanceEvent {
  static constexpr std::string_view NAME = "DocV2AcceptanceEvent";
  std::string conversation_id{};
  int32_t number_of_added_chars = 0;
  int32_t number_of_added_lines = 0;
  int32_t number_of_added_files = 0;
  DocUserDecision user_decision = DocUserDecisionTag::Known{};
  DocInteractionType interaction_type = DocInteractionTypeTag::Known{};
  int32_t number_of_navigations = 0;
  DocFolderLevel folder_level = DocFolderLevelTag::Known{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("number_of_added_chars", "numberOfAddedChars", number_of_added_chars);
    f("number_of_added_lines", "numberOfAddedLines", number_of_added_lines);
    f("number_of_added_files", "numberOfAddedFiles", number_of_added_files);
    f("user_decision", "userDecision", user_decision);
    f("interaction_type", "interactionType", interaction_type);
    f("number_of_navigations", "numberOfNavigations", number_of_navigations);
    f("folder_level", "folderLevel", folder_level);
  }
};

// Documentation generated.
struct DocV2GenerationEvent {
  static constexpr std::string_view NAME = "DocV2GenerationEvent";
  std::string conversation_id{};
  int32_t number_of_generated_chars = 0;
  int32_t number_of_generated_lines = 0;
  int32_t number_of_generated_files = 0;
  std::optional<DocInteractionType> interaction_type{};
  int32_t number_of_navigations = 0;
  std::optional<DocFolderLevel> folder_level{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("number_of_generated_chars", "numberOfGeneratedChars", number_of_generated_chars);
    f("number_of_generated_lines", "numberOfGeneratedLines", number_of_generated_lines);
    f("number_of_generated_files", "numberOfGeneratedFiles", number_of_generated_files);
    f("interaction_type", "interactionType", interaction_type);
    f("number_of_navigations", "numberOfNavigations", ZeroDefault{number_of_navigations});
    f("folder_level", "folderLevel", folder_level);
  }
};

// Feature-development code the user accepted.
struct FeatureDevCodeAcceptanceEvent {
  static constexpr std::string_view NAME = "FeatureDevCodeAcceptanceEvent";
  std::string conversation_id{};
  int32_t lines_of_code_accepted = 0;
  int32_t characters_of_code_accepted = 0;
  std::optional<ProgrammingLanguage> programming_language{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("lines_of_code_accepted", "linesOfCodeAccepted", lines_of_code_accepted);
    f("characters_of_code_accepted", "charactersOfCodeAccepted", characters_of_code_accepted);
    f("programming_language", "programmingLanguage", programming_language);
  }
};

// Feature-development code generated.
struct FeatureDevCodeGenerationEvent {
  static constexpr std::string_view NAME = "FeatureDevCodeGenerationEvent";
  std::string conversation_id{};
  int32_t lines_of_code_generated = 0;
  int32_t characters_of_code_generated = 0;
  std::optional<ProgrammingLanguage> programming_language{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
    f("lines_of_code_generated", "linesOfCodeGenerated", lines_of_code_generated);
    f("characters_of_code_generated", "charactersOfCodeGenerated", characters_of_code_generated);
    f("programming_language", "programmingLanguage", programming_language);
  }
};

// A feature-development conversation.
struct FeatureDevEvent {
  static constexpr std::string_view NAME = "FeatureDevEvent";
  std::string conversation_id{};
  template <class F>
  void visit(F&& f) const {
    f("conversation_id", "conversationId", conversation_id);
  }
};

// One exchange of the editor's inline chat.
struct InlineChatEvent {
  static constexpr std::string_view NAME = "InlineChatEvent";
  std::string request_id{};
  DateTime timestamp{};
  int32_t input_length = 0;
  int32_t num_selected_lines = 0;
  int32_t num_suggestion_add_chars = 0;
  int32_t num_suggestion_add_lines = 0;
  int32_t num_suggestion_del_chars = 0;
  int32_t num_suggestion_del_lines = 0;
  std::optional<bool> code_intent{};
  std::optional<InlineChatUserDecision> user_decision{};
  std::optional<double> response_start_latency{};
  std::optional<double> response_end_latency{};
  std::optional<ProgrammingLanguage> programming_language{};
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
};

// One named metric value.
struct MetricData {
  static constexpr std::string_view NAME = "MetricData";
  std::string metric_name{};
  double metric_value = 0;
  DateTime timestamp{};
  std::string product{};
  std::optional<std::vector<Dimension>> dimensions{};
  template <class F>
  void visit(F&& f) const {
    f("metric_name", "metricName", metric_name);
    f("metric_value", "metricValue", metric_value);
    f("timestamp", "timestamp", timestamp);
    f("product", "product", product);
    f("dimensions", "dimensions", dimensions);
  }
};

// An interaction in the terminal; every member is optional.
struct TerminalUserInteractionEvent {
  static constexpr std::string_view NAME = "TerminalUserInteractionEvent";
  std::optional<TerminalUserInteractionEventType> terminal_user_interaction_event_type{};
  std::optional<std::string> terminal{};
  std::optional<std::string> terminal_version{};
  std::optional<std::string> shell{};
  std::optional<std::string> shell_version{};
  std::optional<int32_t> duration{};
  std::optional<int32_t> time_to_suggestion{};
  std::optional<bool> is_completion_accepted{};
  std::optional<std::string> cli_tool_command{};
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
};

// Unit tests generated.
struct TestGenerationEvent {
  static constexpr std::string_view NAME = "TestGenerationEvent";
  std::string job_id{};
  std::string group_name{};
  std::optional<DateTime> timestamp{};
  std::optional<IdeCategory> ide_category{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> number_of_unit_test_cases_generated{};
  std::optional<int32_t> number_of_unit_test_cases_accepted{};
  std::optional<int32_t> lines_of_code_generated{};
  std::optional<int32_t> lines_of_code_accepted{};
  std::optional<int32_t> chars_of_code_generated{};
  std::optional<int32_t> chars_of_code_accepted{};
  template <class F>
  void visit(F&& f) const {
    f("job_id", "jobId", job_id);
    f("group_name", "groupName", group_name);
    f("timestamp", "timestamp", timestamp);
    f("ide_category", "ideCategory", ide_category);
    f("programming_language", "programmingLanguage", programming_language);
    f("number_of_unit_test_cases_generated", "numberOfUnitTestCasesGenerated",
      number_of_unit_test_cases_generated);
    f("number_of_unit_test_cases_accepted", "numberOfUnitTestCasesAccepted",
      number_of_unit_test_cases_accepted);
    f("lines_of_code_generated", "linesOfCodeGenerated", lines_of_code_generated);
    f("lines_of_code_accepted", "linesOfCodeAccepted", lines_of_code_accepted);
    f("chars_of_code_generated", "charsOfCodeGenerated", chars_of_code_generated);
    f("chars_of_code_accepted", "charsOfCodeAccepted", chars_of_code_accepted);
  }
};

// A code transformation job.
struct TransformEvent {
  static constexpr std::string_view NAME = "TransformEvent";
  std::string job_id{};
  std::optional<DateTime> timestamp{};
  std::optional<IdeCategory> ide_category{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> lines_of_code_changed{};
  std::optional<int32_t> chars_of_code_changed{};
  std::optional<int32_t> lines_of_code_submitted{};
  template <class F>
  void visit(F&& f) const {
    f("job_id", "jobId", job_id);
    f("timestamp", "timestamp", timestamp);
    f("ide_category", "ideCategory", ide_category);
    f("programming_language", "programmingLanguage", programming_language);
    f("lines_of_code_changed", "linesOfCodeChanged", lines_of_code_changed);
    f("chars_of_code_changed", "charsOfCodeChanged", chars_of_code_changed);
    f("lines_of_code_submitted", "linesOfCodeSubmitted", lines_of_code_submitted);
  }
};

// How much of an accepted completion the user later changed.
struct UserModificationEvent {
  static constexpr std::string_view NAME = "UserModificationEvent";
  std::string session_id{};
  std::string request_id{};
  ProgrammingLanguage programming_language{};
  double modification_percentage = 0;
  std::optional<std::string> customization_brn{};
  DateTime timestamp{};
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
};

// The user's decision on an inline completion.
struct UserTriggerDecisionEvent {
  static constexpr std::string_view NAME = "UserTriggerDecisionEvent";
  std::string session_id{};
  std::string request_id{};
  std::optional<std::string> customization_brn{};
  ProgrammingLanguage programming_language{};
  CompletionType completion_type = CompletionTypeTag::Known{};
  SuggestionState suggestion_state = SuggestionStateTag::Known{};
  double recommendation_latency_milliseconds = 0;
  DateTime timestamp{};
  std::optional<double> trigger_to_response_latency_milliseconds{};
  int32_t suggestion_reference_count = 0;
  int32_t generated_line = 0;
  int32_t number_of_recommendations = 0;
  std::optional<double> perceived_latency_milliseconds{};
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
};
// Every member optional while building; `build` reports the first required member never set,
// in member order, and gives never-set zero-default members 0.
class UserTriggerDecisionEventBuilder {
 public:
  std::optional<std::string> session_id, request_id, customization_brn;
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<CompletionType> completion_type{};
  std::optional<SuggestionState> suggestion_state{};
  std::optional<double> recommendation_latency_milliseconds{};
  std::optional<DateTime> timestamp{};
  std::optional<double> trigger_to_response_latency_milliseconds{};
  std::optional<int32_t> suggestion_reference_count, generated_line, number_of_recommendations;
  std::optional<double> perceived_latency_milliseconds{};
  std::optional<int32_t> accepted_character_count, added_character_count, deleted_character_count,
      streak_length;
  [[nodiscard]] base::Result<UserTriggerDecisionEvent, BuildError> build() &&;
};

class ChatAddMessageEventBuilder {
 public:
  std::optional<std::string> conversation_id, message_id, customization_brn;
  std::optional<UserIntent> user_intent{};
  std::optional<bool> has_code_snippet{};
  std::optional<ProgrammingLanguage> programming_language{};
  std::optional<int32_t> active_editor_total_characters{};
  std::optional<double> time_to_first_chunk_milliseconds{};
  std::optional<std::vector<double>> time_between_chunks{};
  std::optional<double> full_responselatency{};
  std::optional<int32_t> request_length, response_length, number_of_code_blocks;
  std::optional<bool> has_project_level_context{};
  std::optional<ChatMessageResult> result{};
  [[nodiscard]] base::Result<ChatAddMessageEvent, BuildError> build() &&;
};

// A union member the model does not know; it cannot be written.
struct UnknownEvent {
  void debug_fmt(base::Formatter& f) const { f.write("Unknown"); }
};

// The one event a telemetry request carries.
class TelemetryEvent {
 public:
  using Value = std::variant<ChatAddMessageEvent, ChatInteractWithMessageEvent, ChatUserModificationEvent,
                             CodeCoverageEvent, CodeFixAcceptanceEvent, CodeFixGenerationEvent, CodeScanEvent,
                             CodeScanFailedEvent, CodeScanRemediationsEvent, CodeScanSucceededEvent,
                             DocGenerationEvent, DocV2AcceptanceEvent, DocV2GenerationEvent,
                             FeatureDevCodeAcceptanceEvent, FeatureDevCodeGenerationEvent, FeatureDevEvent,
                             InlineChatEvent, MetricData, TerminalUserInteractionEvent, TestGenerationEvent,
                             TransformEvent, UserModificationEvent, UserTriggerDecisionEvent, UnknownEvent>;
  template <class E>
  TelemetryEvent(E e) : v_(std::move(e)) {}  // NOLINT: every event converts
  const Value& value() const { return v_; }
  // The union's one JSON key for this member; empty for Unknown.
  std::string_view wire_key() const;
  // The member's name: "ChatAddMessageEvent", ..., "Unknown".
  std::string_view variant_name() const;
  void debug_fmt(base::Formatter& f) const;

 private:
  Value v_;
};

}  // namespace blvn_driftquill_client::types
