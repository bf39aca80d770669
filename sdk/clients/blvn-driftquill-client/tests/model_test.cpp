#include <gtest/gtest.h>

#include "blvn_driftquill_client/client.h"
#include "blvn_driftquill_client_testing/event_body.h"
#include "klt_client_frame/features.h"

namespace {

using namespace blvn_driftquill_client;
using namespace blvn_driftquill_client::types;
using klt_tamber_types::DateTime;

using driftquill_test::body_of;

UserTriggerDecisionEvent required_only() {
  UserTriggerDecisionEvent e;
  e.session_id = "s";
  e.request_id = "r";
  e.programming_language = {"shell"};
  e.completion_type = CompletionTypeTag::Line;
  e.suggestion_state = SuggestionStateTag::Reject;
  e.recommendation_latency_milliseconds = 0;
  e.timestamp = DateTime::from_secs(1700000000);
  return e;
}

TEST(TelemetryModel, EventsWriteTheirKeysInOrderWithPresenceRules) {
  auto utd = required_only();
  auto utd_full = required_only();
  utd_full.customization_brn = "c";
  utd_full.accepted_character_count = 12;
  utd_full.generated_line = -1;
  utd_full.recommendation_latency_milliseconds = 1500.5;
  utd_full.timestamp = DateTime::from_parts(1700000000, 500000000);

  UserModificationEvent um;
  um.session_id = "s";
  um.request_id = "r";
  um.programming_language = {"py"};
  um.modification_percentage = 0.25;
  um.customization_brn = "c";
  um.timestamp = DateTime::from_parts(5, 1);

  TerminalUserInteractionEvent inserted;
  inserted.terminal_user_interaction_event_type =
      TerminalUserInteractionEventTypeTag::DriftquillTerminalCompletionInserted;
  inserted.cli_tool_command = "git";
  TerminalUserInteractionEvent translated;
  translated.terminal_user_interaction_event_type =
      TerminalUserInteractionEventTypeTag::DriftquillTerminalTranslationAction;
  translated.shell = "zsh";
  translated.time_to_suggestion = 1500;
  translated.is_completion_accepted = false;

  InlineChatEvent chat;
  chat.request_id = "q";
  chat.timestamp = DateTime::from_secs(0);
  chat.user_decision = InlineChatUserDecision::unknown("odd\"value");

  MetricData metric{"m", 2.5, DateTime::from_secs(1), "p", std::vector<Dimension>{{}, {"n", "v"}}};
  MetricData metric_empty{"m", 1, DateTime::from_secs(1), "p", std::vector<Dimension>{}};

  struct Case {
    TelemetryEvent event;
    std::string body;
  };
  const Case cases[] = {
      {utd,
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"REJECT","recommendationLatencyMilliseconds":0.0,"timestamp":1700000000}})"},
      {utd_full,
       R"({"userTriggerDecisionEvent":{"sessionId":"s","requestId":"r","customizationBrn":"c","programmingLanguage":{"languageName":"shell"},)"
       R"("completionType":"LINE","suggestionState":"REJECT","recommendationLatencyMilliseconds":1500.5,"timestamp":1700000000.5,)"
       R"("generatedLine":-1,"acceptedCharacterCount":12}})"},
      {um,
       R"({"userModificationEvent":{"sessionId":"s","requestId":"r","programmingLanguage":{"languageName":"py"},)"
       R"("modificationPercentage":0.25,"customizationBrn":"c","timestamp":5.000000001,"acceptedCharacterCount":0,)"
       R"("unmodifiedAcceptedCharacterCount":0}})"},
      {inserted,
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"DRIFTQUILL_TERMINAL_COMPLETION_INSERTED","cliToolCommand":"git"}})"},
      {translated,
       R"({"terminalUserInteractionEvent":{"terminalUserInteractionEventType":"DRIFTQUILL_TERMINAL_TRANSLATION_ACTION","shell":"zsh",)"
       R"("timeToSuggestion":1500,"isCompletionAccepted":false}})"},
      {chat, R"({"inlineChatEvent":{"requestId":"q","timestamp":0,"userDecision":"odd\"value"}})"},
      {metric,
       R"({"metricData":{"metricName":"m","metricValue":2.5,"timestamp":1,"product":"p","dimensions":[{},{"name":"n","value":"v"}]}})"},
      {metric_empty,
       R"({"metricData":{"metricName":"m","metricValue":1.0,"timestamp":1,"product":"p","dimensions":[]}})"},
      {FeatureDevEvent{"c1"}, R"({"featureDevEvent":{"conversationId":"c1"}})"},
      {ChatAddMessageEvent{"c", "m"}, R"({"chatAddMessageEvent":{"conversationId":"c","messageId":"m"}})"},
  };
  for (const auto& tc : cases) EXPECT_EQ(body_of(tc.event), tc.body);
}

TEST(TelemetryModel, UnknownEventCannotBeWritten) {
  std::string out;
  auto r = klt_client_frame::json_codec::write_value(klt_tamber_json::serialize::JsonValueWriter(out),
                                                     TelemetryEvent(UnknownEvent{}));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("TelemetryEvent"), std::string::npos);
}

TEST(TelemetryModel, BuildersReportTheFirstMissingRequiredMember) {
  UserTriggerDecisionEventBuilder b;
  auto e = std::move(b).build();
  ASSERT_FALSE(e.has_value());
  EXPECT_NE(base::debug(e.error()).find(
                "session_id was not specified but it is required when building UserTriggerDecisionEvent"),
            std::string::npos);
  UserTriggerDecisionEventBuilder b2;
  b2.session_id = "s";
  b2.request_id = "r";
  b2.programming_language = ProgrammingLanguage{"x"};
  b2.completion_type = CompletionType(CompletionTypeTag::Line);
  b2.suggestion_state = SuggestionState(SuggestionStateTag::Accept);
  b2.recommendation_latency_milliseconds = 1;
  auto e2 = std::move(b2).build();
  ASSERT_FALSE(e2.has_value());
  EXPECT_NE(base::debug(e2.error()).find("timestamp was not specified"), std::string::npos);

  struct Case {
    UserContextBuilder b;
    std::string missing;
  };
  UserContextBuilder only_ide;
  only_ide.ide_category = IdeCategory(IdeCategoryTag::Cli);
  const Case cases[] = {{UserContextBuilder{}, "ide_category"}, {only_ide, "operating_system"}};
  for (auto tc : cases) {
    auto c = std::move(tc.b).build();
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(base::debug(c.error()).find(tc.missing +
                                          " was not specified but it is required when building UserContext"),
              std::string::npos);
  }
}

TEST(TelemetryModel, EnumerationsWriteTheirWireStringsAndPrintUnknownAsTuples) {
  EXPECT_EQ(IdeCategory(IdeCategoryTag::VsCode).as_str(), "VSCODE");
  EXPECT_EQ(IdeCategory(IdeCategoryTag::VisualStudio).as_str(), "VISUAL_STUDIO");
  EXPECT_EQ(IdeCategory(IdeCategoryTag::JetBrains).as_str(), "JETBRAINS");
  EXPECT_EQ(OperatingSystem(OperatingSystemTag::Mac).as_str(), "MAC");
  EXPECT_EQ(base::debug(IdeCategory(IdeCategoryTag::VsCode)), "VsCode");
  EXPECT_EQ(base::debug(OptOutPreference::unknown("x\"y")), R"(Unknown(UnknownVariantValue("x\"y")))");
  EXPECT_EQ(OptOutPreference::unknown("OPTIN").as_str(), "OPTIN");
  EXPECT_EQ(base::debug(TelemetryEvent(FeatureDevEvent{"c"})),
            R"(FeatureDevEvent(FeatureDevEvent { conversation_id: "c" }))");
  EXPECT_EQ(base::debug(TelemetryEvent(UnknownEvent{})), "Unknown");
}

TEST(TelemetryModel, IdempotencyTokenHasTheVersionFourLayout) {
  // Groups come from the least significant end; position 19 has its high bit forced on.
  EXPECT_EQ(klt_client_frame::features::idempotency_token_from(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(klt_client_frame::features::idempotency_token_from(0xFEDCBA9876543210ULL, 0x0123456789ABCDEFULL),
            "fedcba98-7654-4321-8012-3456789abcde");
  const auto a = klt_client_frame::features::make_idempotency_token();
  const auto b = klt_client_frame::features::make_idempotency_token();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string_view("89abcdef").find(a[19]), std::string_view::npos);
}

}  // namespace
