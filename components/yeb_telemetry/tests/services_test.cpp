// How the telemetry client's requests become the service clients' requests, and where the metrics
// go when the environment names another endpoint.

#include "yeb_telemetry/services.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/log.h"
#include "blvn_driftquill_client_testing/event_body.h"
#include "yeb_telemetry/endpoint.h"

namespace {

using namespace yeb_telemetry;
namespace bt = blvn_bramble_telemetry_client;
namespace dq = blvn_driftquill_client;
namespace ev = yeb_telemetry_core::events;
using driftquill_test::body_of;
using yeb_telemetry_core::SuggestionState;

TEST(Services, PostMetricsCarriesEveryMemberAndTheDatumOnce) {
  yeb_telemetry_core::MetricDatum datum;
  datum.metric_name = "driftquillterminal_userLoggedIn";
  datum.epoch_timestamp = 1700000000123;
  datum.value = 1.0;
  datum.metadata = {{"credentialStartUrl", ""}, {"a", "b"}};
  const auto out = post_metrics_input("0f0e0d0c-0000-4000-8000-000000000000", {datum});
  EXPECT_EQ(out.klt_product->known(), bt::types::KltProductTag::DriftquillForTerminal);
  EXPECT_EQ(out.klt_product->as_str(), "Driftquill for Terminal");
  EXPECT_EQ(out.klt_product_version, "1.27.0");
  EXPECT_EQ(out.client_id, "0f0e0d0c-0000-4000-8000-000000000000");
  EXPECT_EQ(out.os, os_text());
  EXPECT_EQ(out.os_architecture, arch_text());
  // Sent even when empty.
  EXPECT_TRUE(out.os_version);
  EXPECT_FALSE(out.parent_product);
  ASSERT_EQ(out.metric_data->size(), 1u);
  const auto& d = out.metric_data->front();
  EXPECT_EQ(d.metric_name, "driftquillterminal_userLoggedIn");
  EXPECT_EQ(d.epoch_timestamp, 1700000000123);
  EXPECT_EQ(d.unit.as_str(), "None");
  EXPECT_EQ(d.value, 1.0);
  ASSERT_EQ(d.metadata->size(), 2u);
  EXPECT_EQ((*d.metadata)[0].key, "credentialStartUrl");
  EXPECT_EQ((*d.metadata)[0].value, "");
  EXPECT_EQ((*d.metadata)[1].value, "b");
}

TEST(Services, InteractionEventsBecomeTheServicesUnionMembers) {
  namespace ev = yeb_telemetry_core::events;
  ev::TranslationActioned tr;
  tr.shell = "zsh";
  tr.latency = base::Duration::from_millis(40);
  tr.suggestion_state = yeb_telemetry_core::SuggestionState::Accept;
  auto terminal = *code_assistant::event_for(tr, base::SystemTime::now());
  EXPECT_EQ(terminal.wire_key(), "terminalUserInteractionEvent");
  const auto& te = std::get<dq::types::TerminalUserInteractionEvent>(terminal.value());
  EXPECT_EQ(te.terminal_user_interaction_event_type->known(),
            dq::types::TerminalUserInteractionEventTypeTag::DriftquillTerminalTranslationAction);
  EXPECT_EQ(te.shell, "zsh");
  EXPECT_FALSE(te.terminal);
  EXPECT_EQ(te.time_to_suggestion, 40);
  EXPECT_EQ(te.is_completion_accepted, true);

  ev::InlineShellCompletionActioned inline_completion;
  inline_completion.session_id = "s";
  inline_completion.request_id = "r";
  inline_completion.suggestion_state = yeb_telemetry_core::SuggestionState::Reject;
  inline_completion.latency = base::Duration::from_millis(12);
  inline_completion.number_of_recommendations = 1;
  auto decision = *code_assistant::event_for(inline_completion, *base::SystemTime::from_unix(1700000000, 0));
  const auto& ue = std::get<dq::types::UserTriggerDecisionEvent>(decision.value());
  EXPECT_EQ(ue.programming_language.language_name, "shell");
  EXPECT_EQ(ue.completion_type.known(), dq::types::CompletionTypeTag::Line);
  EXPECT_EQ(ue.suggestion_state.known(), dq::types::SuggestionStateTag::Reject);
  EXPECT_EQ(ue.generated_line, 1);
  EXPECT_EQ(ue.recommendation_latency_milliseconds, 12.0);
  EXPECT_EQ(ue.timestamp.secs(), 1700000000);
  EXPECT_EQ(ue.accepted_character_count, 0);
}

TEST(Services, TheMetricsEndpointAnswersWithTheStageUrlAndSaysSo) {
  base::log::ScopedCapture capture(base::log::Level::Info);
  const endpoint::StaticEndpoint e("https://metrics.test");
  EXPECT_EQ(base::debug(e), R"(StaticEndpoint("https://metrics.test"))");
  auto got = e.resolve_endpoint(klt_tamber_runtime_api::client::endpoint::EndpointResolverParams::new_(
                                    blvn_bramble_telemetry_client::config::endpoint::Params{}))
                 .get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->url(), "https://metrics.test");
  bool logged = false;
  for (const auto& line : capture.sink().lines()) {
    logged = logged || (line.find("yeb_telemetry::endpoint") != std::string::npos &&
                        line.find("Resolving endpoint") != std::string::npos &&
                        line.find("https://metrics.test") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST(Services, TheMetricsEndpointOverrideMustKeepTheRequestsOnSafeGround) {
  const auto& stage = sagaro::prod_stage();
  struct Case {
    klt_types::os_shim_internal::VarMap vars;
    std::string expected;
  };
  const Case cases[] = {
      {{}, stage.endpoint},
      {{{"KLT_ENDPOINT_URL", "https://metrics.example"}}, "https://metrics.example"},
      {{{"KLT_ENDPOINT_URL", "http://127.0.0.1:8080"}}, "http://127.0.0.1:8080"},
      {{{"KLT_ENDPOINT_URL", "http://metrics.example"}}, stage.endpoint},
      {{{"KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY", "https://own.example"},
        {"KLT_ENDPOINT_URL", "https://x.example"}},
       "https://own.example"},
      {{{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"KLT_ENDPOINT_URL", "https://metrics.example"}},
       stage.endpoint},
  };
  auto rt = base::Runtime::build({.worker_threads = 1}).value();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    auto vars = c.vars;
    vars.emplace("HOME", "/nonexistent-home");
    auto env = klt_types::os_shim_internal::Env::from_map(std::move(vars));
    std::optional<klt_tamber_runtime_api::client::http::SharedHttpClient> no_client;
    auto loading = services::shared_config(stage, std::move(env), std::move(no_client));
    const auto shared = base::block_on(*rt, std::move(loading));
    EXPECT_EQ(services::metrics_endpoint(stage, shared), c.expected);
  }
}

// The pipeline's events as the code-assistant service receives them, down to the request body.
TEST(CodeAssistantEvents, FourPipelineKindsBecomeServiceEvents) {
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
    auto e = code_assistant::event_for(tc.event, now);
    ASSERT_TRUE(e.has_value()) << tc.body;
    EXPECT_EQ(body_of(*e), tc.body);
  }

  EXPECT_FALSE(code_assistant::event_for(ev::UserLoggedIn{}, now));
  EXPECT_FALSE(code_assistant::event_for(ev::ChatStart{}, now));
}

TEST(CodeAssistantEvents, TranslationLatencyBeyondTheIntegerRangeIsHeld) {
  ev::TranslationActioned t;
  t.latency = base::Duration::new_(uint64_t{10'000'000}, 0);
  auto e = code_assistant::event_for(t, base::SystemTime::now());
  ASSERT_TRUE(e.has_value());
  const std::string body = body_of(*e);
  EXPECT_NE(body.find(R"("timeToSuggestion":2147483647)"), std::string::npos) << body;
}

}  // namespace
