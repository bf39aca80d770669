// The code-assistant clients over HTTPS against their fake, which checks each request's wire form
// (target, content type, bearer token and no signature, key order, the telemetry union, the
// application's headers) and answers from its script.

#include <gtest/gtest.h>

#include "blvn_driftquill_client_testing/support.h"
#include "blvn_marwick_client/client.h"
#include "fixture.h"
#include "klt_client_frame_testing/static_keys.h"
#include "klt_config/client_seed.h"
#include "yeb_api_client/client.h"
#include "yeb_api_client/interceptors.h"
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"

namespace {

using namespace fake_services_test;
using yeb_settings::Json;
namespace dq = blvn_driftquill_client;

// One value for both ends of the check: options(true) hands it out as the stored profile, and the
// customizations test expects it back from the client and in the telemetry body.
constexpr std::string_view PROFILE_BRN = "brn:klt:driftquill:us-east-1:000000000000:profile/FAKE";

// Points the application's client at the fake with settings, state and environment held in memory,
// and reads back what the fake recorded for one operation.
class CodeAssistant : public FakeServices {
 protected:
  // Every lookup is answered by a closure. A key other than the ones named here gives a successful
  // result holding no value, which means "not set" and not a failed read.
  yeb_api_client::Options options(bool with_profile) {
    yeb_api_client::Options o;
    o.http_client = https();
    o.token_resolver = driftquill_test::token("fake-bearer-token");
    // Copied into the settings closure, which outlives this method inside the returned options; a
    // reference to this local would dangle.
    const Json endpoint = {{"endpoint", url()}, {"region", "us-east-1"}};
    o.settings = [endpoint](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
      if (key == "api.driftquill.service") return std::optional<Json>(endpoint);
      return std::optional<Json>();
    };
    // The profile is present only on request, so options(false) gives a client with no stored
    // profile.
    o.state = [with_profile](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
      if (with_profile && key == "api.driftquill.profile")
        return std::optional<Json>(Json{{"brn", PROFILE_BRN}, {"profile_name", "Fake"}});
      return std::optional<Json>();
    };
    // An empty map stands in for the process environment, so variables set on the machine that
    // runs the tests do not enter through this option.
    o.env = klt_types::os_shim_internal::Env::from_pairs({});
    return o;
  }
  // Selects by the target header, whole value, and keeps the order of the record, so index 0 is
  // the first matching request. It returns everything recorded so far; a test that wants only its
  // own requests takes the count beforehand and subtracts.
  std::vector<nlohmann::json> recorded_for(std::string_view target) {
    std::vector<nlohmann::json> out;
    for (auto& r : recorded()) {
      for (const auto& h : r["headers"]) {
        if (h[0] == "x-blv-target" && h[1] == target) out.push_back(r);
      }
    }
    return out;
  }
};

// Two profiles come from three requests: the client follows the tokens and joins the pages into
// one list, and the last page adds nothing to it.
TEST_F(CodeAssistant, ProfilesComeInTwoPagesThenAnEmptyOne) {
  auto c = run(yeb_api_client::Client::new_(options(false)));
  auto profiles = run(c.list_available_profiles());
  ASSERT_TRUE(profiles) << base::debug(profiles.error());
  ASSERT_EQ(profiles->size(), 2u);
  EXPECT_EQ((*profiles)[0].profile_name, "First");
  EXPECT_EQ((*profiles)[1].brn, "brn:klt:driftquill:us-east-1:000000000000:profile/Second");
  auto seen = recorded_for("BelvaneDriftquillService.ListAvailableProfiles");
  ASSERT_EQ(seen.size(), 3u);
  // Null means the fake's wire check passed; otherwise the field holds the complaint, which is why
  // it is also the failure message.
  for (const auto& r : seen) EXPECT_EQ(r["check_failed"], nullptr) << r["check_failed"];
  // Bodies are compared as text, so the first request must leave the token out altogether, and the
  // third must carry the token that the second page returned.
  EXPECT_EQ(seen[0]["body"], "{}");
  EXPECT_EQ(seen[2]["body"], R"({"nextToken":"p3"})");
}

TEST_F(CodeAssistant, RepeatedTokenStopsTheListing) {
  auto c = run(yeb_api_client::Client::new_(options(false)));
  const auto before = recorded_for("BelvaneDriftquillService.ListAvailableProfiles").size();
  // Uses the inner client to see single pages, which the joined list of the application's client
  // would hide.
  auto pages = driftquill_test::drain(*rt_, c.driftquill().list_available_profiles({.max_results = 7}));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[1].has_value());
  // Both pages arrive without an error and no third request goes out: a token seen before ends the
  // listing quietly where following it could loop for ever.
  EXPECT_EQ(recorded_for("BelvaneDriftquillService.ListAvailableProfiles").size() - before, 2u);
}

TEST_F(CodeAssistant, CustomizationsOfTheStoredProfileAndATelemetryEvent) {
  auto c = run(yeb_api_client::Client::new_(options(true)));
  // Must hold before the next line, which dereferences the optional profile.
  ASSERT_EQ(c.profile(), std::string(PROFILE_BRN));
  auto custom = run(c.list_available_customizations(*c.profile()));
  ASSERT_TRUE(custom) << base::debug(custom.error());
  ASSERT_EQ(custom->size(), 1u);
  EXPECT_EQ((*custom)[0].name, "One");

  dq::types::TerminalUserInteractionEvent e;
  e.terminal_user_interaction_event_type =
      dq::types::TerminalUserInteractionEventTypeTag::DriftquillTerminalCompletionInserted;
  e.cli_tool_command = "git";
  dq::types::UserContext ctx{dq::types::IdeCategoryTag::Cli, dq::types::OperatingSystemTag::Linux,
                             "Driftquill", "0f0e0d0c-0000-4000-8000-000000000000", "1.27.0"};
  // No profile is passed in this call, yet the body checked below has one: the client adds the
  // stored profile itself.
  ASSERT_TRUE(run(c.send_telemetry_event(e, ctx, dq::types::OptOutPreferenceTag::OptIn)));
  auto sent = recorded_for("BelvaneDriftquillService.SendTelemetryEvent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["status"], 200) << sent[0]["check_failed"];
  // The fake records the body as a string inside its own JSON, so it needs a second parse before
  // its members can be read.
  auto body = nlohmann::json::parse(sent[0]["body"].get<std::string>());
  EXPECT_EQ(body["profileBrn"], PROFILE_BRN);
  EXPECT_EQ(body["telemetryEvent"]["terminalUserInteractionEvent"]["cliToolCommand"], "git");
}

// The bearer client made from the shared configuration alone takes the configuration's token
// provider as its bearer resolver: with the application's headers and no resolver of its own, the
// fake sees that provider's token on every page.
TEST_F(CodeAssistant, AClientFromTheSharedConfigurationSendsItsTokenProvidersToken) {
  // Environment and file system are empty and credentials are switched off, so region, HTTP client
  // and token come from this chain alone.
  auto loading = klt_config::loader::ConfigLoader()
                     .env(klt_types::os_shim_internal::Env::from_map({}))
                     .fs(klt_types::os_shim_internal::Fs::from_map({}))
                     .region(klt_types::region::Region("us-east-1"))
                     .http_client(https())
                     .behavior_version(api::behavior_version::BehaviorVersion::latest())
                     .no_credentials()
                     .token_provider(driftquill_test::token("fake-bearer-token"))
                     .load();
  auto shared = run(std::move(loading));
  ASSERT_TRUE(shared) << base::debug(shared.error());
  // This client is not made by yeb_api_client::Client, so the interceptors and the application
  // name that shape its headers are added by hand.
  auto c = dq::Client::from_conf(klt_config::client_seed::builder_from<dq::Traits>(*shared)
                                     .interceptor(yeb_api_client::interceptor::OptOutInterceptor(false))
                                     .interceptor(yeb_sdk_client_setup::UserAgentOverrideInterceptor(
                                         klt_types::os_shim_internal::Env::from_map({})))
                                     .app_name(std::string(yeb_sdk_client_setup::APP_NAME))
                                     .endpoint_url(url())
                                     .build());
  ASSERT_TRUE(c) << c.error().display();
  const auto before = recorded_for("BelvaneDriftquillService.ListAvailableProfiles").size();
  auto pages = driftquill_test::drain(*rt_, c->list_available_profiles());
  // Three here, where the joined list had two profiles: drain keeps the empty last page as a page
  // of its own.
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) ASSERT_TRUE(p.has_value()) << base::display_chain(p.error());
  auto seen = recorded_for("BelvaneDriftquillService.ListAvailableProfiles");
  ASSERT_EQ(seen.size() - before, 3u);
  // Starts at the earlier count, so only the requests of this listing are examined.
  for (size_t i = before; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["status"], 200) << seen[i]["check_failed"];
    EXPECT_EQ(seen[i]["check_failed"], nullptr) << seen[i]["check_failed"];
  }
}

// The counterpart of the bearer tests: this client gets a key pair and no token, and both of its
// page requests have to pass.
TEST_F(CodeAssistant, SignedListingIsAcceptedByTheFakesSignatureCheck) {
  auto c = blvn_marwick_client::Client::from_conf(
      klt_client_frame::client::Builder()
          .region("us-east-1")
          .endpoint_url(url())
          .http_client(https())
          .credentials_provider(recording::static_keys("AKIDFAKE", std::string(fake_services_test::SECRET)))
          .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
          .build());
  ASSERT_TRUE(c) << c.error().display();
  auto pages = driftquill_test::drain(*rt_, c->list_customizations());
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_TRUE(pages[0].has_value()) << base::display_chain(pages[0].error());
  ASSERT_EQ(pages[0]->customizations.size(), 1u);
  EXPECT_EQ(pages[0]->customizations[0].customization_name, "Signed");
  // 500000000 nanoseconds is half a second, so the fraction of the service's timestamp must
  // survive parsing.
  EXPECT_EQ(pages[0]->customizations[0].updated_at.subsec_nanos(), 500000000u);
  ASSERT_TRUE(pages[1].has_value());
  EXPECT_EQ(recorded_for("KLTDriftquillService.ListCustomizations").size(), 2u);
}

}  // namespace
