#include "blvn_driftquill_client/types.h"

namespace blvn_driftquill_client::types {

namespace {

// The Debug form of a shape from its member list.
template <class Shape>
void debug_shape(base::Formatter& f, const Shape& s) {
  auto d = f.debug_struct(Shape::NAME);
  s.visit([&](std::string_view name, std::string_view, const auto& v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, ZeroDefault>) {
      d.field(name, v.v);
    } else {
      d.field(name, v);
    }
  });
  d.finish();
}

template <class T>
base::Result<T, BuildError> required(std::optional<T>& v, std::string_view field, std::string_view details) {
  if (!v) return base::err(BuildError::missing_field(field, details));
  return std::move(*v);
}

constexpr std::string_view WIRE_KEYS[] = {
    "chatAddMessageEvent",          "featureDevEvent",       "inlineChatEvent",          "metricData",
    "terminalUserInteractionEvent", "userModificationEvent", "userTriggerDecisionEvent", ""};
constexpr std::string_view VARIANTS[] = {
    "ChatAddMessageEvent",          "FeatureDevEvent",       "InlineChatEvent",          "MetricData",
    "TerminalUserInteractionEvent", "UserModificationEvent", "UserTriggerDecisionEvent", "Unknown"};
static_assert(std::size(WIRE_KEYS) == std::variant_size_v<TelemetryEvent::Value>);

}  // namespace

void Dimension::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void UserTriggerDecisionEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void UserModificationEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void TerminalUserInteractionEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void InlineChatEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void MetricData::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void FeatureDevEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }
void ChatAddMessageEvent::debug_fmt(base::Formatter& f) const { debug_shape(f, *this); }

std::string_view TelemetryEvent::wire_key() const { return WIRE_KEYS[v_.index()]; }

void TelemetryEvent::debug_fmt(base::Formatter& f) const {
  if (std::holds_alternative<UnknownEvent>(v_)) {
    f.write("Unknown");
    return;
  }
  std::visit([&](const auto& e) { f.debug_tuple(VARIANTS[v_.index()]).field(e).finish(); }, v_);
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

void Profile::debug_fmt(base::Formatter& f) const {
  f.debug_struct("Profile")
      .field("brn", brn)
      .field("profile_name", profile_name)
      .field("description", description)
      .finish();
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
