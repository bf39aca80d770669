#include <gtest/gtest.h>

#include <map>

#include "base/log.h"
#include "blvn_driftquill_client_testing/support.h"
#include "yeb_api_client/client.h"
#include "yeb_api_client/interceptors.h"
#include "yeb_sdk_client_setup/sdk_error_display.h"
#include "yeb_sdk_client_setup/user_agent_override_interceptor.h"

namespace {

using namespace yeb_api_client;
using yeb_settings::Json;
namespace dq = blvn_driftquill_client;
using recording::Reply;
using recording::Script;

// A store of values by key; a key mapped to "<fail>" fails to read.
ValueReader store(std::map<std::string, Json> values) {
  return
      [values = std::move(values)](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::optional<Json>();
        if (it->second == "<fail>")
          return base::err(yeb_settings::error::Error(yeb_settings::error::IoFailure(5, "unreadable")));
        return std::optional<Json>(it->second);
      };
}

TEST(Endpoints, SettingThenStoredProfileRegionThenDefault) {
  const Json gov_profile = {{"brn", "brn:klt:driftquill:us-gov-west-1:1:profile/x"}};
  const Json eu_profile = {{"brn", "brn:klt:driftquill:eu-central-1:1:profile/x"}};
  struct Case {
    std::map<std::string, Json> settings, state;
    std::string url, region, log;
  };
  const Case cases[] = {
      {{}, {}, "https://driftquill.us-east-1.kltcloud.test", "us-east-1", ""},
      {{{"api.driftquill.service", {{"endpoint", "https://x.test"}, {"region", "mars-1"}}}},
       {{"api.driftquill.profile", eu_profile}},
       "https://x.test",
       "mars-1",
       ""},
      {{{"api.driftquill.service", {{"endpoint", "http://127.0.0.1:4000"}, {"region", "us-east-1"}}}},
       {},
       "http://127.0.0.1:4000",
       "us-east-1",
       ""},
      {{{"api.driftquill.service", {{"endpoint", "https://x.test"}, {"region", 5}}}},
       {{"api.driftquill.profile", eu_profile}},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       ""},
      {{{"api.driftquill.service", "https://x.test"}},
       {{"api.driftquill.profile", eu_profile}},
       "https://driftquill.eu-central-1.kltcloud.test",
       "eu-central-1",
       ""},
      {{},
       {{"api.driftquill.profile", gov_profile}},
       "https://driftquill.us-gov-west-1.kltcloud.test",
       "us-gov-west-1",
       ""},
      {{},
       {{"api.driftquill.profile", {{"brn", "brn:klt:driftquill:us-west-2:1:p"}}}},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       "Failed to find endpoint for region: us-west-2"},
      {{},
       {{"api.driftquill.profile", {{"brn", "nocolon"}}}},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       "Failed to find endpoint for region: "},
      // A written setting cannot send the bearer token in the clear to another machine.
      {{{"api.driftquill.service", {{"endpoint", "http://evil.test"}, {"region", "us-east-1"}}}},
       {},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       "Refused endpoint"},
      {{{"api.driftquill.service", {{"endpoint", "http://127.0.0.1@evil.test/"}, {"region", "us-east-1"}}}},
       {},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       "Refused endpoint"},
      {{{"api.driftquill.settings_unreadable", 1}, {"api.driftquill.service", "<fail>"}},
       {},
       "https://driftquill.us-east-1.kltcloud.test",
       "us-east-1",
       ""},
  };
  for (const auto& tc : cases) {
    base::log::ScopedCapture capture(base::log::Level::Error);
    auto e = endpoints::Endpoint::load_driftquill(store(tc.settings), store(tc.state));
    EXPECT_EQ(e.url, tc.url) << tc.url;
    EXPECT_EQ(e.region, tc.region) << tc.url;
    if (tc.log.empty()) {
      EXPECT_TRUE(capture.sink().events().empty()) << tc.url;
    } else {
      auto ev = capture.sink().events();
      ASSERT_EQ(ev.size(), 1u) << tc.log;
      EXPECT_TRUE(ev[0].message.starts_with(tc.log)) << ev[0].message;
    }
  }
  EXPECT_EQ(endpoints::Endpoint::get_endpoints_from_region("US-GOV-EAST-1").at(0).region, "us-east-1");
  EXPECT_EQ(endpoints::Endpoint::get_endpoints_from_region(std::nullopt).at(1).region, "eu-central-1");
  EXPECT_EQ(endpoints::Endpoint::get_endpoints_from_region("us-gov-east-1").at(1).region, "us-gov-west-1");
}

TEST(Endpoints, OnlyHttpsOrLoopbackHttpIsAcceptable) {
  for (auto ok : {"https://a.test", "http://127.0.0.1:1/", "http://localhost:80", "http://[::1]:9/x"})
    EXPECT_TRUE(endpoints::acceptable_endpoint_url(ok)) << ok;
  for (auto bad : {"http://a.test", "ftp://a", "http://127.0.0.1.evil.test", "http://localhost@evil.test",
                   "https://", ""})
    EXPECT_FALSE(endpoints::acceptable_endpoint_url(bad)) << bad;
}

TEST(Shared, TimeoutSettingIsMillisecondsClampedWithADefault) {
  struct Case {
    Json value;
    uint64_t secs;
    uint32_t nanos;
  };
  const Case cases[] = {
      {1500, 1, 500'000'000}, {-1, 300, 0},  {"1500", 300, 0}, {nullptr, 300, 0}, {0, 0, 0},
      {INT64_MAX, 86400, 0},  {1.5, 300, 0},
  };
  for (const auto& tc : cases) {
    auto c =
        timeout_config(store(tc.value.is_null() ? std::map<std::string, Json>{}
                                                : std::map<std::string, Json>{{"api.timeout", tc.value}}));
    for (const auto& d : {c.connect_timeout_value(), c.read_timeout_value(), c.operation_timeout_value(),
                          c.operation_attempt_timeout_value()}) {
      ASSERT_TRUE(d.has_value()) << tc.value.dump();
      EXPECT_EQ(d->as_secs(), tc.secs) << tc.value.dump();
      EXPECT_EQ(d->subsec_nanos(), tc.nanos) << tc.value.dump();
    }
  }
}

TEST(StoredProfile, BrnOrOneOfThreeLogs) {
  struct Case {
    std::optional<Json> value;
    std::optional<std::string> brn;
    std::string log;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {Json{{"brn", "b"}, {"profile_name", "n"}}, "b", ""},
      {Json{{"brn", 5}}, std::nullopt, "Stored brn is not a string. Instead it was: 5"},
      {Json{{"profile_name", "n"}}, std::nullopt,
       R"(Stored profile does not contain an brn. Instead it was: {"profile_name":"n"})"},
      {Json("text"), std::nullopt, R"(Stored profile does not contain an brn. Instead it was: "text")"},
      {Json("<fail>"), std::nullopt, "Failed to retrieve profile: unreadable"},
  };
  for (const auto& tc : cases) {
    base::log::ScopedCapture capture(base::log::Level::Error);
    std::map<std::string, Json> m;
    if (tc.value) m.emplace("api.driftquill.profile", *tc.value);
    EXPECT_EQ(stored_profile_brn(store(m)), tc.brn);
    if (tc.log.empty()) {
      EXPECT_TRUE(capture.sink().events().empty());
    } else {
      auto ev = capture.sink().events();
      ASSERT_EQ(ev.size(), 1u) << tc.log;
      EXPECT_EQ(ev[0].message, tc.log);
    }
  }
}

TEST(Interceptors, OptOutFollowsTheSettingAndKeepsTheLastGoodValueOnAReadFailure) {
  using interceptor::OptOutInterceptor;
  const std::string key = "driftQuill.shareDriftquillContentWithKLT";
  EXPECT_FALSE(OptOutInterceptor(std::nullopt, store({})).opted_out());
  EXPECT_FALSE(OptOutInterceptor(std::nullopt, store({{key, true}})).opted_out());
  EXPECT_FALSE(OptOutInterceptor(std::nullopt, store({{key, "no"}})).opted_out());
  EXPECT_TRUE(OptOutInterceptor(true, store({{key, true}})).opted_out());
  EXPECT_TRUE(OptOutInterceptor(std::nullopt, store({{key, false}})).opted_out());
  // The user opted out last; an unreadable store must not share their content.
  EXPECT_TRUE(OptOutInterceptor(std::nullopt, store({{key, "<fail>"}})).opted_out());
  EXPECT_FALSE(OptOutInterceptor(std::nullopt, store({{key, true}})).opted_out());
  EXPECT_FALSE(OptOutInterceptor(std::nullopt, store({{key, "<fail>"}})).opted_out());
}

TEST(UserAgent, SanitisingKeepsTokenCharactersOnly) {
  EXPECT_EQ(yeb_sdk_client_setup::sanitize_metadata("Version/1.27.0"), "Version-1.27.0");
  EXPECT_EQ(yeb_sdk_client_setup::sanitize_metadata("a b/c\xc3\xa9!#$%&'*+-.^_`|~Z9"),
            "a-b-c-!#$%&'*+-.^_`|~Z9");
  EXPECT_EQ(yeb_sdk_client_setup::sanitize_metadata("x\r\ny"), "x--y");
}

class Handle : public ::testing::Test {
 protected:
  Client make(std::map<std::string, Json> settings, std::map<std::string, Json> state, bool external,
              klt_types::os_shim_internal::Env env) {
    Options o;
    o.http_client = recording::client(script_);
    o.token_resolver = driftquill_test::token("tok-9");
    o.is_external_idp = external;
    o.settings = store(std::move(settings));
    o.state = store(std::move(state));
    o.env = std::move(env);
    return driftquill_test::run(*rt_, Client::new_(std::move(o)));
  }
  void reply(uint16_t status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lk(script_->mu);
    script_->replies.push_back(Reply{status, std::move(body), std::move(headers)});
  }
  dq::types::UserContext context() {
    return dq::types::UserContext{dq::types::IdeCategoryTag::Cli, dq::types::OperatingSystemTag::Linux,
                                  "Driftquill", std::nullopt, std::nullopt};
  }
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 1}).value();
};

TEST_F(Handle, TelemetryCarriesTheApplicationHeadersAndReportsARefusal) {
  const Json settings_endpoint = {{"endpoint", "http://127.0.0.1:9"}, {"region", "us-east-1"}};
  auto c = make(
      {{"api.driftquill.service", settings_endpoint}, {"driftQuill.shareDriftquillContentWithKLT", false}},
      {{"api.driftquill.profile", {{"brn", "brn:p"}, {"profile_name", "Name"}}}}, true,
      klt_types::os_shim_internal::Env::from_pairs({{"KLT_TOOLING_USER_AGENT", "my tool/1"}}));
  EXPECT_EQ(c.profile(), "brn:p");
  // Refused by the service, the caller hears the service's answer, so its sender can log it; one
  // retry shows every attempt gets the headers.
  reply(500, R"({"message":"oops"})", {{"x-blvn-errortype", "InternalServerException"}});
  reply(400, R"({"message":"bad"})", {{"x-blvn-errortype", "ValidationException"}});
  auto out = driftquill_test::run(*rt_, c.send_telemetry_event(dq::types::FeatureDevEvent{"c"}, context(),
                                                               dq::types::OptOutPreferenceTag::OptOut));
  ASSERT_FALSE(out.has_value());
  ASSERT_TRUE(std::holds_alternative<yeb_api_client::error::Error::SendTelemetryEvent>(out.error().kind()));
  EXPECT_EQ(out.error().display(), "ValidationError [ValidationException]: bad") << out.error().display();
  auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.uri, "http://127.0.0.1:9/");
    EXPECT_EQ(s.header("x-blvn-driftquill-optout"), "true");
    EXPECT_EQ(s.header("tokentype"), "EXTERNAL_IDP");
    EXPECT_EQ(s.header("authorization"), "Bearer tok-9");
    int agents = 0;
    for (const auto& [n, v] : s.headers) agents += n == "user-agent";
    EXPECT_EQ(agents, 1);
    const auto ua = s.header("user-agent");
    EXPECT_NE(ua.find(" md/Version-1.27.0 md/my-tool-1 app/BelvaneY-For-CLI"), std::string::npos) << ua;
    EXPECT_TRUE(ua.ends_with("app/BelvaneY-For-CLI")) << ua;
  }
  const auto& body = seen[0].body;
  const auto token = body.substr(16, 36);
  EXPECT_EQ(
      body,
      R"({"clientToken":")" + token +
          R"(","telemetryEvent":{"featureDevEvent":{"conversationId":"c"}},"optOutPreference":"OPTOUT",)"
          R"("userContext":{"ideCategory":"CLI","operatingSystem":"LINUX","product":"Driftquill"},)"
          R"("profileBrn":"brn:p"})");
}

TEST_F(Handle, WithoutProfileOrExternalTokenNeitherKeyNorHeaderIsSent) {
  auto c = make({}, {}, false, klt_types::os_shim_internal::Env::from_pairs({}));
  reply(200, "{}");
  ASSERT_TRUE(driftquill_test::run(
      *rt_, c.send_telemetry_event(dq::types::FeatureDevEvent{"c"},
                                   telemetry_user_context("0f0e0d0c-0000-4000-8000-000000000000"),
                                   dq::types::OptOutPreference::unknown("MAYBE"))));
  auto s = script_->requests().at(0);
  EXPECT_EQ(s.uri, "https://driftquill.us-east-1.kltcloud.test/");
  EXPECT_FALSE(s.has("tokentype"));
  EXPECT_EQ(s.header("x-blvn-driftquill-optout"), "false");
  EXPECT_TRUE(s.header("user-agent").ends_with("md/Version-1.27.0 app/BelvaneY-For-CLI"))
      << s.header("user-agent");
  EXPECT_EQ(s.body.find("profileBrn"), std::string::npos);
  EXPECT_NE(
      s.body.find(
          R"("optOutPreference":"MAYBE","userContext":{"ideCategory":"CLI","operatingSystem":"LINUX",)"
          R"("product":"Driftquill","clientId":"0f0e0d0c-0000-4000-8000-000000000000","ideVersion":"1.27.0"}})"),
      std::string::npos)
      << s.body;
}

TEST_F(Handle, ExternalProviderTokenThatLoadsMarksEveryRequest) {
  for (const bool stored : {true, false}) {
    Options o;
    o.http_client = recording::client(script_);
    o.token_resolver = driftquill_test::token("tok-9");
    o.settings = store({});
    o.state = store({});
    o.is_external_idp = !stored;  // the marker's answer wins
    o.external_idp_marker = [stored]() -> base::Task<bool> { co_return stored; };
    auto c = driftquill_test::run(
        *rt_, Client::load_driftquill_client(endpoints::Endpoint::all().front(), std::move(o)));
    reply(200, "{}");
    ASSERT_TRUE(driftquill_test::run(*rt_, c.send_telemetry_event(dq::types::FeatureDevEvent{"c"}, context(),
                                                                  dq::types::OptOutPreferenceTag::OptIn)));
    auto s = script_->requests().back();
    EXPECT_EQ(s.has("tokentype"), stored);
    EXPECT_EQ(s.header("tokentype"), stored ? "EXTERNAL_IDP" : "");
  }
}

TEST_F(Handle, ListingsNameTheStoredSignInAndLeaveOutAProfileTheyDoNotHave) {
  // The region listing asks its group's endpoints one after another; each handle is marked as the
  // stored sign-in is, so an external provider's token is named on every request.
  Options o;
  o.http_client = recording::client(script_);
  o.token_resolver = driftquill_test::token("tok-9");
  o.settings = store({});
  o.state = store({});
  o.external_idp_marker = []() -> base::Task<bool> { co_return true; };
  reply(200, R"({"profiles":[{"brn":"brn:1","profileName":"One"}]})");
  reply(400, R"({"message":"no"})", {{"x-blvn-errortype", "AccessDeniedException"}});
  auto profiles = driftquill_test::run(*rt_, list_available_profiles(std::nullopt, o));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].profile_name, "One");
  const auto listed = script_->requests();
  ASSERT_EQ(listed.size(), endpoints::Endpoint::get_endpoints_from_region(std::nullopt).size());
  for (const auto& r : listed) {
    EXPECT_EQ(r.header("tokentype"), "EXTERNAL_IDP") << r.uri;
    EXPECT_EQ(r.body, "{}");
  }
  for (size_t i = 0; i < endpoints::Endpoint::all().size(); ++i) reply(200, R"({"profiles":[]})");
  EXPECT_TRUE(driftquill_test::run(*rt_, list_all_available_profiles(o)).empty());
  EXPECT_EQ(script_->requests().size(), listed.size() + endpoints::Endpoint::all().size());

  // Without a stored profile the customisation listing carries no profile member.
  auto c = make({}, {}, false, klt_types::os_shim_internal::Env::from_pairs({}));
  EXPECT_EQ(c.profile(), std::nullopt);
  reply(200, R"({"customizations":[{"brn":"brn:c","name":"C"}]})");
  auto got = driftquill_test::run(*rt_, c.list_available_customizations(c.profile().value_or(std::string())));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(script_->requests().back().body, "{}");
  reply(200, "{}");
  ASSERT_TRUE(driftquill_test::run(*rt_, c.list_available_customizations("brn:p")).has_value());
  EXPECT_EQ(script_->requests().back().body, R"({"profileBrn":"brn:p"})");
}

namespace creds = klt_credential_types::provider::credentials;
class NoCredentials final : public creds::ProvideCredentials {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoCredentials"); }
  klt_credential_types::provider::future::ProvideCredentials provide_credentials() const override {
    return klt_credential_types::provider::future::ProvideCredentials::ready(
        base::err(creds::CredentialsError::not_loaded("nothing in the environment")));
  }
};

TEST_F(Handle, InsideTheShellTheSignedClientServesOrTheCredentialsErrorIsTheAnswer) {
  auto options = [&](bool shell, std::optional<creds::SharedCredentialsProvider> c) {
    Options o;
    o.http_client = recording::client(script_);
    o.token_resolver = driftquill_test::token("tok-9");
    o.settings = store({});
    o.state = store({{"api.driftquill.profile", {{"brn", "brn:p"}, {"profile_name", "P"}}}});
    o.external_idp_marker = []() -> base::Task<bool> { co_return false; };
    o.in_vantlet = [shell] { return shell; };
    o.credentials = std::move(c);
    return o;
  };

  auto outside = driftquill_test::run(*rt_, Client::load(options(false, std::nullopt)));
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->marwick(), nullptr);
  EXPECT_EQ(outside->profile(), "brn:p");

  auto refused = driftquill_test::run(
      *rt_, Client::load(options(true, creds::SharedCredentialsProvider::new_(NoCredentials{}))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().display().starts_with("failed to load credentials: "))
      << refused.error().display();
  EXPECT_EQ(refused.error().source(), nullptr);

  auto keys = creds::SharedCredentialsProvider::new_(creds::StaticCredentials(
      klt_credential_types::Credentials("AKIDSHELL", "secret", std::nullopt, std::nullopt, "test")));
  auto inside = driftquill_test::run(*rt_, Client::load(options(true, keys)));
  ASSERT_TRUE(inside.has_value()) << inside.error().display();
  ASSERT_NE(inside->marwick(), nullptr);
  EXPECT_EQ(inside->profile(), std::nullopt);

  auto profiles = driftquill_test::run(*rt_, inside->list_available_profiles());
  ASSERT_FALSE(profiles.has_value());
  EXPECT_EQ(profiles.error().display(), "unsupported action by marwick: list_available_profiles");
  auto sent =
      driftquill_test::run(*rt_, inside->send_telemetry_event(dq::types::FeatureDevEvent{"c"}, context(),
                                                              dq::types::OptOutPreferenceTag::OptIn));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().display(), "unsupported action by marwick: send_telemetry_event");
  EXPECT_TRUE(script_->requests().empty());

  reply(200, R"({"customizations":[{"brn":"c1","customizationName":"N","description":"d"}]})");
  auto listed = driftquill_test::run(*rt_, inside->list_available_customizations("ignored"));
  ASSERT_TRUE(listed.has_value()) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "N");
  auto s = script_->requests().at(0);
  EXPECT_NE(s.header("authorization").find("Credential=AKIDSHELL/"), std::string::npos)
      << s.header("authorization");
  EXPECT_FALSE(s.has("tokentype"));
  EXPECT_EQ(s.header("x-blvn-driftquill-optout"), "false");

  reply(400, "{}", {{"x-blvn-errortype", "ValidationException"}});
  auto failed = driftquill_test::run(*rt_, inside->list_available_customizations(""));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(base::debug(failed.error()).starts_with("ListAvailableServices("))
      << base::debug(failed.error());
}

TEST_F(Handle, EmptyToolingValueGivesABareMetadataToken) {
  auto c =
      make({}, {}, false, klt_types::os_shim_internal::Env::from_pairs({{"KLT_TOOLING_USER_AGENT", ""}}));
  reply(200, "{}");
  ASSERT_TRUE(driftquill_test::run(*rt_, c.send_telemetry_event(dq::types::FeatureDevEvent{"c"}, context(),
                                                                dq::types::OptOutPreferenceTag::OptIn)));
  EXPECT_TRUE(
      script_->requests().at(0).header("user-agent").ends_with("md/Version-1.27.0 md/ app/BelvaneY-For-CLI"));
}

TEST_F(Handle, ListingFailuresDisplayAsTheirKind) {
  auto c = make({}, {}, false, klt_types::os_shim_internal::Env::from_pairs({}));
  struct Case {
    bool profiles;
    Reply reply;
    std::string display;
  };
  const Case cases[] = {
      {false,
       {400, R"({"message":"bad"})", {{"x-blvn-errortype", "ValidationException"}}},
       "ValidationError [ValidationException]: bad"},
      {false, {400, R"({"code":"Odd"})", {}}, "unhandled error (Odd)"},
      {false, {400, "{}", {}}, "unhandled error"},
      {true, {403, R"({"message":"no"})", {{"x-blvn-errortype", "AccessDeniedException"}}}, "service error"},
  };
  for (const auto& tc : cases) {
    reply(tc.reply.status, tc.reply.body, tc.reply.headers);
    std::optional<error::Error> e;
    if (tc.profiles) {
      auto r = driftquill_test::run(*rt_, c.list_available_profiles());
      ASSERT_FALSE(r.has_value());
      e.emplace(std::move(r.error()));
    } else {
      auto r = driftquill_test::run(*rt_, c.list_available_customizations("brn:p"));
      ASSERT_FALSE(r.has_value());
      e.emplace(std::move(r.error()));
      EXPECT_TRUE(base::debug(*e).starts_with("ListAvailableCustomizations(")) << base::debug(*e);
    }
    EXPECT_EQ(e->display(), tc.display);
    ASSERT_NE(e->source(), nullptr);
    std::lock_guard lk(script_->mu);
    script_->replies.clear();
  }
}

TEST(ErrorDisplay, FixedTextsOfTheHandlesOwnKinds) {
  EXPECT_EQ(error::Error(error::Error::UnsupportedMarwick{"send_telemetry_event"}).display(),
            "unsupported action by marwick: send_telemetry_event");
  EXPECT_EQ(error::Error(error::Error::UnsupportedMarwick{"x"}).source(), nullptr);
  EXPECT_EQ(error::Error(error::Error::QuotaBreach{"hidden"}).display(), "quota has reached its limit");
  EXPECT_EQ(base::debug(error::Error(error::Error::ContextWindowOverflow{})), "ContextWindowOverflow");
  EXPECT_EQ(error::Error(error::Error::ContextWindowOverflow{}).display(),
            "the context window has overflowed");
}

TEST(ErrorDisplay, DispatchFailureNamesTheConnectorKind) {
  namespace result = klt_tamber_runtime_api::client::result;
  using E = dq::SdkError<dq::operation::ListAvailableCustomizations>;
  struct Case {
    result::ConnectorError error;
    std::string display;
  };
  auto src = [] { return base::BoxError(base::StringError("refused")); };
  Case cases[] = {
      {result::ConnectorError::io(src()), "dispatch failure (io error): refused"},
      {result::ConnectorError::timeout(src()), "dispatch failure (timeout): refused"},
      {result::ConnectorError::user(src()), "dispatch failure (user error): refused"},
      {result::ConnectorError::other_error(src(), std::nullopt), "dispatch failure (other): refused"},
  };
  for (auto& tc : cases) {
    EXPECT_EQ(yeb_sdk_client_setup::sdk_error_display::display(E::dispatch_failure(std::move(tc.error))),
              tc.display);
  }
  EXPECT_EQ(yeb_sdk_client_setup::sdk_error_display::display(E::timeout_error(src())),
            "request has timed out");
  EXPECT_EQ(yeb_sdk_client_setup::sdk_error_display::display(E::construction_failure(src())),
            "failed to construct request");
}

}  // namespace

namespace {

// The service-call error of every operation the application calls renders by one scheme.
TEST(ErrorInstances, ServiceCallErrorsRenderEveryKindByOneScheme) {
  namespace result = klt_tamber_runtime_api::client::result;
  using Telemetry = dq::SdkError<dq::operation::SendTelemetryEvent>;
  auto src = [] { return base::BoxError(base::StringError("cause")); };
  auto raw = [] { return klt_tamber_runtime_api::http::Response(500, klt_tamber_types::SdkBody::from("")); };
  struct Case {
    Telemetry error;
    std::string display;
    std::string debug_start;
  };
  Case cases[] = {
      {Telemetry::construction_failure(src()), "failed to construct request",
       "ConstructionFailure(ConstructionFailure { source: "},
      {Telemetry::timeout_error(src()), "request has timed out", "TimeoutError(TimeoutError { source: "},
      {Telemetry::dispatch_failure(result::ConnectorError::io(src())), "dispatch failure",
       "DispatchFailure(DispatchFailure { source: ConnectorError { kind: Io, source: "},
      {Telemetry::response_error(src(), raw()), "response error", "ResponseError(ResponseError { source: "},
      {Telemetry::service_error(dq::operation::SendTelemetryEvent::Error::unhandled(src()), raw()),
       "service error", "ServiceError(ServiceError { source: Unhandled(Unhandled { source: "},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(tc.error.display(), tc.display);
    EXPECT_TRUE(base::debug(tc.error).starts_with(tc.debug_start)) << base::debug(tc.error);
    ASSERT_NE(tc.error.source(), nullptr);
  }
}

}  // namespace
