#include "yeb_api_client/telemetry_event.h"

#include <gtest/gtest.h>

#include "../../../sdk/blvn-driftquill-client/tests/event_body.h"
#include "blvn_driftquill_client/serde.h"

namespace {

namespace ev = yeb_telemetry_core::events;
using yeb_telemetry_core::SuggestionState;

using driftquill_test::body_of;

TEST(TelemetryEventMapping, FourPipelineKindsBecomeServiceEvents) {
  const auto now = *base::SystemTime::from_unix(1700000000, 0);
  const auto latency = base::Duration::new_(1, 500'000'000);

  ev::InlineShellCompletionActioned accepted;
  accepted.session_id = "s";
  accepted.request_id = "r";
  accepted.suggestion_state = SuggestionState::Accept;
  accepted.suggested_chars_len = 12;
  accepted.number_of_recommendations = 2;
  accepted.latency = latency;
  accepted.edit_buffer_len = 99;
  auto discarded = accepted;
  discarded.suggestion_state = SuggestionState::Discard;

  ev::TranslationActioned translated;
  translated.latency = latency;
  translated.suggestion_state = SuggestionState::Empty;
  translated.terminal = "kitty";
  translated.shell_version = "5.9";

  struct Case {
    yeb_telemetry_core::EventType event;
    std::string body;
  };
  const Case cases[] = {
      {ev::CompletionInserted{"git", std::nullopt, std::nullopt},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED",)"
       R"("cliToolCommand":"git"}})"},
      {ev::CompletionInserted{"ls", "kitty", "zsh"},
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED",)"
       R"("terminal":"kitty","shell":"zsh","cliToolCommand":"ls"}})"},
      {translated,
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"DRIFTQUILL_TERMINAL_TRANSLATION_ACTION",)"
       R"("terminal":"kitty","shellVersion":"5.9","timeToSuggestion":1500,"isCompletionAccepted":false}})"},
      {accepted,
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"ACCEPT","recommendationLatencyMilliseconds":1500.0,)"
       R"("timestamp":1700000000,"generatedLine":1,"numberOfRecommendations":2,"acceptedCharacterCount":12}})"},
      {discarded,
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"REJECT","recommendationLatencyMilliseconds":1500.0,)"
       R"("timestamp":1700000000,"generatedLine":1,"numberOfRecommendations":2}})"},
      {ev::ChatAddedMessage{"c", "m", 40},
       R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m"}})"},
  };
  for (const auto& tc : cases) {
    auto e = yeb_api_client::telemetry_event_for(tc.event, now);
    ASSERT_TRUE(e.has_value()) << tc.body;
    EXPECT_EQ(body_of(*e), tc.body);
  }

  EXPECT_FALSE(yeb_api_client::telemetry_event_for(ev::UserLoggedIn{}, now));
  EXPECT_FALSE(yeb_api_client::telemetry_event_for(ev::ChatStart{}, now));
}

TEST(TelemetryEventMapping, TranslationLatencyBeyondTheIntegerRangeIsHeld) {
  ev::TranslationActioned t;
  t.latency = base::Duration::new_(uint64_t{10'000'000}, 0);
  auto e = yeb_api_client::telemetry_event_for(t, base::SystemTime::now());
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(body_of(*e).find(R"("timeToSuggestion":2147483647)"), std::string::npos) << body_of(*e);
}

}  // namespace
