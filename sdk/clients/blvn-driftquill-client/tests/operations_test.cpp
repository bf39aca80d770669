#include <gtest/gtest.h>

#include "blvn_driftquill_client_testing/support.h"

namespace {

using namespace blvn_driftquill_client;
using driftquill_test::drain;
using driftquill_test::run;
using recording::Reply;
using recording::Script;

class Driftquill : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  // The client's own retries.
  Client make() {
    return make(klt_client_frame::client::Builder()
                    .region("us-east-1")
                    .endpoint_url("https://driftquill.test")
                    .retry_config(klt_tamber_types::retry::RetryConfig::standard().with_max_attempts(3))
                    .bearer_token_resolver(driftquill_test::token()),
                false);
  }
};

TEST_F(Driftquill, FirstListingRequestIsAnEmptyObjectWithTheProtocolHeadersAndBearerOnly) {
  auto c = make();
  reply(200, "");
  auto pages = drain(*rt_, c.list_available_profiles());
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_TRUE(pages[0].has_value()) << base::debug(pages[0].error());
  EXPECT_TRUE(pages[0]->profiles.empty());
  auto s = script_->requests().at(0);
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.uri, "https://driftquill.test/");
  EXPECT_EQ(s.body, "{}");
  EXPECT_EQ(s.header("content-type"), "application/x-blv-json-1.0");
  EXPECT_EQ(s.header("x-blv-target"), "BelvaneDriftquillService.ListAvailableProfiles");
  EXPECT_EQ(s.header("content-length"), "2");
  // The bearer token is the only authorization the service ever sees.
  EXPECT_EQ(s.header("authorization"), "Bearer tok-123");
  for (const auto& [n, v] : s.headers) {
    EXPECT_EQ(v.find("KLT4-HMAC"), std::string::npos) << n;
    EXPECT_NE(n, "x-blv-date");
    if (n != "authorization") {
      EXPECT_EQ(v.find("tok-123"), std::string::npos) << n;
    }
  }
}

TEST_F(Driftquill, ListingStopsOnAbsentEmptyOrRepeatedToken) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    size_t requests;
  };
  const Case cases[] = {
      {"two pages then none",
       {R"({"profiles":[{"brn":"a","profileName":"A"}],"nextToken":"t1"})",
        R"({"profiles":[{"brn":"b","profileName":"B"}],"nextToken":"t2"})", R"({"profiles":[]})"},
       3},
      {"empty token", {R"({"nextToken":""})"}, 1},
      {"repeated token", {R"({"nextToken":"t1"})", R"({"nextToken":"t1"})"}, 2},
  };
  for (const auto& tc : cases) {
    script_ = std::make_shared<Script>();
    auto c = make();
    for (const auto& b : tc.bodies) reply(200, b);
    reply(200, R"({"nextToken":"never"})");
    auto pages = drain(*rt_, c.list_available_profiles());
    EXPECT_EQ(pages.size(), tc.requests) << tc.name;
    auto seen = script_->requests();
    ASSERT_EQ(seen.size(), tc.requests) << tc.name;
    if (tc.requests > 1) {
      EXPECT_EQ(seen[1].body, R"({"nextToken":"t1"})") << tc.name;
    }
  }
}

TEST_F(Driftquill, ConsumerThatStopsAfterOnePageSendsNoSecondRequest) {
  auto c = make();
  reply(200, R"({"nextToken":"t1"})");
  reply(200, R"({})");
  driftquill_test::run(*rt_, [](PageStream<operation::ListAvailableProfiles> s) -> base::Task<void> {
    auto first = co_await s.next();
    EXPECT_TRUE(first.has_value());
  }(c.list_available_profiles()));
  EXPECT_EQ(script_->requests().size(), 1u);
}

TEST_F(Driftquill, ProfileReaderRules) {
  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> profiles;  // brn, name
    std::string error;
  };
  const Case cases[] = {
      {R"({"profiles":null})", {}, ""},
      {R"({"other":{"a":[1,{"b":null}]},"profiles":[null,{"brn":"x","profileName":"X","status":"ACTIVE"}]})",
       {{"x", "X"}},
       ""},
      {R"({"profiles":[{}]})", {{"", ""}}, ""},
      {R"({"profiles":[{"brn":"a"}]} x)", {}, "found more JSON tokens after completing parsing"},
      {R"({"profiles":5})", {}, "expected start array or null"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    reply(200, tc.body);
    auto pages = drain(*rt_, c.list_available_profiles());
    ASSERT_EQ(pages.size(), 1u) << tc.body;
    if (!tc.error.empty()) {
      ASSERT_FALSE(pages[0].has_value()) << tc.body;
      EXPECT_NE(base::debug(pages[0].error()).find(tc.error), std::string::npos)
          << base::debug(pages[0].error());
      continue;
    }
    ASSERT_TRUE(pages[0].has_value()) << tc.body << base::debug(pages[0].error());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : pages[0]->profiles) got.emplace_back(p.brn, p.profile_name);
    EXPECT_EQ(got, tc.profiles) << tc.body;
  }
}

TEST_F(Driftquill, StatusAndErrorCodesChooseTheModelledError) {
  struct Case {
    uint16_t status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string display;  // "" for success
  };
  const Case cases[] = {
      {299, "{}", {}, ""},
      {400,
       R"({"__type":"ns#ValidationException","message":"bad"})",
       {},
       "ValidationError [ValidationException]: bad"},
      {403,
       R"({"message":"no"})",
       {{"x-blvn-errortype", "AccessDeniedException:extra"}},
       "AccessDeniedError [AccessDeniedException]: no"},
      {400, R"({"code":"Weird"})", {}, "unhandled error (Weird)"},
      {300, "{}", {}, "unhandled error"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    reply(tc.status, tc.body, tc.headers);
    auto pages = drain(*rt_, c.list_available_profiles());
    ASSERT_EQ(pages.size(), 1u);
    if (tc.display.empty()) {
      EXPECT_TRUE(pages[0].has_value()) << tc.status;
      continue;
    }
    ASSERT_FALSE(pages[0].has_value());
    const auto* e =
        klt_client_frame::operation::service_error<operation::ListAvailableProfiles>(pages[0].error());
    ASSERT_NE(e, nullptr) << base::debug(pages[0].error());
    EXPECT_EQ(e->display(), tc.display);
  }
}

TEST_F(Driftquill, ThrottlingIsRetriedWithTheSameClientToken) {
  auto c = make();
  reply(400, R"({"message":"slow"})", {{"x-blvn-errortype", "ThrottlingException"}});
  reply(200, "{}");
  types::SendTelemetryEventInput in;
  in.telemetry_event = types::FeatureDevEvent{"conv-1"};
  auto out = driftquill_test::run(*rt_, c.send_telemetry_event(std::move(in)));
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, seen[1].body);
  const std::string token = seen[0].body.substr(16, 36);
  EXPECT_EQ(seen[0].body, R"({"clientToken":")" + token +
                              R"(","telemetryEvent":{"featureDevEvent":{"conversationId":"conv-1"}}})");
  EXPECT_EQ(seen[0].header("x-blv-target"), "BelvaneDriftquillService.SendTelemetryEvent");
}

TEST_F(Driftquill, CustomizationsCarryTheProfileBrn) {
  auto c = make();
  reply(200, R"({"customizations":[{"brn":"c1","name":"N","modelId":"m"},null],"nextToken":"n"})");
  reply(200, R"({"customizations":[{"description":"d"}]})");
  auto pages = drain(*rt_, c.list_available_customizations({.profile_brn = "brn:p"}));
  ASSERT_EQ(pages.size(), 2u);
  ASSERT_TRUE(pages[0].has_value());
  ASSERT_EQ(pages[0]->customizations.size(), 1u);
  EXPECT_EQ(pages[0]->customizations[0].model_id, "m");
  ASSERT_TRUE(pages[1].has_value());
  EXPECT_EQ(pages[1]->customizations.at(0).brn, "");
  auto seen = script_->requests();
  EXPECT_EQ(seen[0].body, R"({"profileBrn":"brn:p"})");
  EXPECT_EQ(seen[1].body, R"({"nextToken":"n","profileBrn":"brn:p"})");
  EXPECT_EQ(seen[0].header("x-blv-target"), "BelvaneDriftquillService.ListAvailableCustomizations");
}

}  // namespace
