#include "blvn_driftquill_client/types.h"

namespace blvn_driftquill_client::types {

namespace {

template <class T>
base::Result<T, BuildError> required(std::optional<T>& v, std::string_view field, std::string_view details) {
  if (!v) return base::err(BuildError::missing_field(field, details));
  return std::move(*v);
}

constexpr std::string_view WIRE_KEYS[] = {"chatAddMessageEvent",
                                          "chatInteractWithMessageEvent",
                                          "chatUserModificationEvent",
                                          "codeCoverageEvent",
                                          "codeFixAcceptanceEvent",
                                          "codeFixGenerationEvent",
                                          "codeScanEvent",
                                          "codeScanFailedEvent",
                                          "codeScanRemediationsEvent",
                                          "codeScanSucceededEvent",
                                          "docGenerationEvent",
                                          "docV2AcceptanceEvent",
                                          "docV2GenerationEvent",
                                          "featureDevCodeAcceptanceEvent",
                                          "featureDevCodeGenerationEvent",
                                          "featureDevEvent",
                                          "inlineChatEvent",
                                          "metricData",
                                          "terminalUserInteractionEvent",
                                          "testGenerationEvent",
                                          "transformEvent",
                                          "userModificationEvent",
                                          "userTriggerDecisionEvent",
                                          ""};
constexpr std::string_view VARIANTS[] = {"ChatAddMessageEvent",
                                         "ChatInteractWithMessageEvent",
                                         "ChatUserModificationEvent",
                                         "CodeCoverageEvent",
                                         "CodeFixAcceptanceEvent",
                                         "CodeFixGenerationEvent",
                                         "CodeScanEvent",
                                         "CodeScanFailedEvent",
                                         "CodeScanRemediationsEvent",
                                         "CodeScanSucceededEvent",
                                         "DocGenerationEvent",
                                         "DocV2AcceptanceEvent",
                                         "DocV2GenerationEvent",
                                         "FeatureDevCodeAcceptanceEvent",
                                         "FeatureDevCodeGenerationEvent",
                                         "FeatureDevEvent",
                                         "InlineChatEvent",
                                         "MetricData",
                                         "TerminalUserInteractionEvent",
                                         "TestGenerationEvent",
                                         "TransformEvent",
                                         "UserModificationEvent",
                                         "UserTriggerDecisionEvent",
                                         "Unknown"};
static_assert(std::size(WIRE_KEYS) == std::variant_size_v<TelemetryEvent::Value>);
static_assert(std::size(VARIANTS) == std::variant_size_v<TelemetryEvent::Value>);

}  // namespace

std::string_view TelemetryEvent::wire_key() const { return WIRE_KEYS[v_.index()]; }
std::string_view TelemetryEvent::variant_name() const { return VARIANTS[v_.index()]; }

void TelemetryEvent::debug_fmt(base::Formatter& f) const {
  if (std::holds_alternative<UnknownEvent>(v_)) {
    f.write("Unknown");
    return;
  }
  std::visit([&](const auto& e) { f.debug_tuple(VARIANTS[v_.index()]).field(e).finish(); }, v_);
}

void IdentityDetails::debug_fmt(base::Formatter& f) const {
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, UnknownIdentityDetails>) {
          f.write("Unknown");
        } else {
          f.debug_tuple(D::NAME).field(d).finish();
        }
      },
      v_);
}

base::Result<ChatAddMessageEvent, BuildError> ChatAddMessageEventBuilder::build() && {
  ChatAddMessageEvent e;
  e.conversation_id = BASE_TRY(
      required(conversation_id, "conversation_id",
               "conversation_id was not specified but it is required when building ChatAddMessageEvent"));
  e.message_id =
      BASE_TRY(required(message_id, "message_id",
                        "message_id was not specified but it is required when building ChatAddMessageEvent"));
  e.customization_brn = std::move(customization_brn);
  e.user_intent = std::move(user_intent);
  e.has_code_snippet = has_code_snippet;
  e.programming_language = std::move(programming_language);
  e.active_editor_total_characters = active_editor_total_characters;
  e.time_to_first_chunk_milliseconds = time_to_first_chunk_milliseconds;
  e.time_between_chunks = std::move(time_between_chunks);
  e.full_responselatency = full_responselatency;
  e.request_length = request_length;
  e.response_length = response_length;
  e.number_of_code_blocks = number_of_code_blocks;
  e.has_project_level_context = has_project_level_context;
  e.result = std::move(result);
  return e;
}

base::Result<UserTriggerDecisionEvent, BuildError> UserTriggerDecisionEventBuilder::build() && {
  UserTriggerDecisionEvent e;
  e.session_id = BASE_TRY(
      required(session_id, "session_id",
               "session_id was not specified but it is required when building UserTriggerDecisionEvent"));
  e.request_id = BASE_TRY(
      required(request_id, "request_id",
               "request_id was not specified but it is required when building UserTriggerDecisionEvent"));
  e.customization_brn = std::move(customization_brn);
  e.programming_language = BASE_TRY(required(
      programming_language, "programming_language",
      "programming_language was not specified but it is required when building UserTriggerDecisionEvent"));
  e.completion_type = BASE_TRY(required(
      completion_type, "completion_type",
      "completion_type was not specified but it is required when building UserTriggerDecisionEvent"));
  e.suggestion_state = BASE_TRY(required(
      suggestion_state, "suggestion_state",
      "suggestion_state was not specified but it is required when building UserTriggerDecisionEvent"));
  e.recommendation_latency_milliseconds = BASE_TRY(
      required(recommendation_latency_milliseconds, "recommendation_latency_milliseconds",
               "recommendation_latency_milliseconds was not specified but it is required when building "
               "UserTriggerDecisionEvent"));
  e.timestamp = BASE_TRY(
      required(timestamp, "timestamp",
               "timestamp was not specified but it is required when building UserTriggerDecisionEvent"));
  e.trigger_to_response_latency_milliseconds = trigger_to_response_latency_milliseconds;
  e.suggestion_reference_count = suggestion_reference_count.value_or(0);
  e.generated_line = generated_line.value_or(0);
  e.number_of_recommendations = number_of_recommendations.value_or(0);
  e.perceived_latency_milliseconds = perceived_latency_milliseconds;
  e.accepted_character_count = accepted_character_count.value_or(0);
  e.added_character_count = added_character_count.value_or(0);
  e.deleted_character_count = deleted_character_count.value_or(0);
  e.streak_length = streak_length.value_or(0);
  return e;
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

base::Result<UserContext, BuildError> UserContextBuilder::build() && {
  auto ide =
      BASE_TRY(required(ide_category, "ide_category",
                        "ide_category was not specified but it is required when building UserContext"));
  auto os =
      BASE_TRY(required(operating_system, "operating_system",
                        "operating_system was not specified but it is required when building UserContext"));
  auto p = BASE_TRY(
      required(product, "product", "product was not specified but it is required when building UserContext"));
  return UserContext{std::move(ide), std::move(os), std::move(p), std::move(client_id),
                     std::move(ide_version)};
}

void Customization::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Customization")
      .field("brn", brn)
      .field("name", name)
      .field("description", description)
      .field("model_id", model_id)
      .finish();
}

}  // namespace blvn_driftquill_client::types
