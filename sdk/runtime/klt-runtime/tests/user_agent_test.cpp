/*
 * Checks the user agent text, the short ids of business metrics and the interceptor that writes
 * both user agent headers. The helper ua builds an agent from a map in place of the process
 * environment, so variables set on the machine do not matter. The interceptor works in two steps
 * that share the config bag: read_after_serialization needs ApiMetadata there and stores a
 * KltUserAgent, then modify_before_signing renders that value for each attempt. A bag that already
 * holds a KltUserAgent can skip the first step.
 */
#include "klt_runtime/user_agent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "klt_runtime/user_agent/interceptor.h"
#include "klt_runtime/user_agent/metrics.h"
#include "klt_runtime_testing/support.h"

namespace {

using namespace runtime_test;
using namespace klt_runtime::user_agent;
using metrics::BusinessMetric;
using Env = klt_types::os_shim_internal::Env;

// The start shared by the agents built here. The OS family is asked for at run time so that the
// test holds on each platform, and the text stops before the language version.
const std::string COMMON = std::string("klt-sdk-cpp/1.3.9 ua/2.1 api/svc/0.1 os/") +
                           std::string(os_family_text(build_os_family())) + " lang/cpp/";

KltUserAgent ua(std::map<std::string, std::string, std::less<>> env = {}) {
  return KltUserAgent::new_from_environment(Env::from_map(std::move(env)), ApiMetadata{"svc", "0.1"});
}

// The picks sit where the id alphabet changes range: Z is followed by a, and z by 0.
TEST(Metrics, Ids) {
  EXPECT_EQ(metrics::id_of(BusinessMetric::ResourceModel), "A");
  EXPECT_EQ(metrics::id_of(BusinessMetric::FlexibleChecksumsReqWhenSupported), "Z");
  EXPECT_EQ(metrics::id_of(BusinessMetric::FlexibleChecksumsReqWhenRequired), "a");
  EXPECT_EQ(metrics::id_of(BusinessMetric::CredentialsHttp), "z");
  EXPECT_EQ(metrics::id_of(BusinessMetric::CredentialsVrenn), "0");
  EXPECT_EQ(metrics::id_of(BusinessMetric::BearerServiceEnvVars), "3");
  EXPECT_EQ(metrics::id_of(BusinessMetric::RetryModeStandard), "E");
  EXPECT_EQ(metrics::id_of(BusinessMetric::CredentialsProfile), "n");

  // The 129 calls give entries 0 to 128. The 64 one-character ids end at 63 with "-";
  // two-character ids start at 64 with AA, and after 64 of those the first letter moves on, so 127
  // is A- and 128 is BA.
  metrics::Base64Iterator it;
  std::vector<std::string> out;
  for (int i = 0; i < 129; ++i) out.push_back(it.next());
  EXPECT_EQ(out[63], "-");
  EXPECT_EQ(out[64], "AA");
  EXPECT_EQ(out[65], "AB");
  EXPECT_EQ(out[127], "A-");
  EXPECT_EQ(out[128], "BA");
}

// The byte counts in the comments leave out the "m/" prefix, which is the 2 added in the size
// checks. 512 ids need 511 commas, hence 1023.
TEST(Metrics, RenderingAndCap) {
  metrics::BusinessMetrics m;
  EXPECT_EQ(m.to_string(), "m/");
  m.push(BusinessMetric::RetryModeStandard);
  m.push(BusinessMetric::CredentialsProfile);
  EXPECT_EQ(m.to_string(), "m/E,n");

  // 512 one-letter ids give 1023 bytes; one two-letter id more passes the cap.
  auto many = [](size_t n) {
    metrics::BusinessMetrics b;
    // The same metric is pushed again and again, and each push counts: repeats are not merged.
    for (size_t i = 0; i < n; ++i) b.push(BusinessMetric::ResourceModel);
    return b;
  };
  EXPECT_EQ(many(512).to_string().size(), 2 + 1023u);
  metrics::BusinessMetrics exact = many(511);  // 1021 bytes
  exact.push(BusinessMetric::Waiter);          // ",B" makes 1023
  std::string s = exact.to_string();
  EXPECT_EQ(s.size(), 2 + 1023u);
  metrics::BusinessMetrics over = many(513);  // 1025 bytes: the last id goes
  // Cutting removes a whole id together with its comma, so 513 ids render exactly like 512.
  EXPECT_EQ(over.to_string(), many(512).to_string());
}

// Features are grouped by their type, and inside a group the one appended last comes first:
// Paginator was stored after RetryModeStandard, yet C stands before E.
TEST(Metrics, CollectedByKindNewestFirst) {
  using klt_credential_types::credential_feature::KltCredentialFeature;
  using klt_tamber_runtime::client::sdk_feature::TamberSdkFeature;
  ConfigBag bag;
  klt_tamber_types::config_bag::Layer creds("creds");
  creds.store_append(KltCredentialFeature::CredentialsEnvVars);
  creds.store_append(KltCredentialFeature::ResolvedAccountId);
  // The credential features sit in a shared layer and the others in the interceptor state, so the
  // collection has to look through the whole bag.
  bag.push_shared_layer(std::move(creds).freeze());
  bag.interceptor_state().store_append(TamberSdkFeature::RetryModeStandard);
  bag.interceptor_state().store_append(TamberSdkFeature::Paginator);
  bag.interceptor_state().store_append(metrics::KltSdkFeature::SsoLoginDevice);
  metrics::BusinessMetrics m;
  metrics::collect_metrics(m, bag);
  // Paginator C, RetryModeStandard E, SsoLoginDevice 1, ResolvedAccountId T, CredentialsEnvVars g.
  EXPECT_EQ(m.to_string(), "m/C,E,1,T,g");
}

// Checks the start, the end and the short form of the header, then the optional parts at its tail.
TEST(UserAgent, HeaderShapes) {
  EXPECT_EQ(ua().klt_ua_header().rfind(COMMON, 0), 0u);
  EXPECT_EQ(ua().klt_ua_header().back() != ' ', true);
  // The short form drops the ua/ and api/ parts. The 18 characters kept are "klt-sdk-cpp/1.3.9 "
  // with its space, so a version of another length needs another number here.
  EXPECT_EQ(ua().ua_header(), ua().klt_ua_header().substr(0, 18) + "os/" +
                                  std::string(os_family_text(build_os_family())) +
                                  ua().klt_ua_header().substr(ua().klt_ua_header().find(" lang/")));
  struct Row {
    std::map<std::string, std::string, std::less<>> env;
    bool app;
    bool metric;
    const char* tail;
  };
  // A variable that is set but empty still adds " exec-env/", and spaces in its value are kept.
  // When both are present, metrics come before the app name.
  const Row rows[] = {
      {{{"KLT_EXECUTION_ENV", "runner-7"}}, false, false, " exec-env/runner-7"},
      {{{"KLT_EXECUTION_ENV", ""}}, false, false, " exec-env/"},
      {{{"KLT_EXECUTION_ENV", "with space "}}, false, false, " exec-env/with space "},
      {{}, true, false, " app/my-app"},
      {{}, false, true, " m/E"},
      {{}, true, true, " m/E app/my-app"},
  };
  for (const Row& row : rows) {
    KltUserAgent u = ua(row.env);
    if (row.app) u.set_app_name(klt_types::app_name::AppName("my-app"));
    if (row.metric) u.add_business_metric(BusinessMetric::RetryModeStandard);
    std::string h = u.klt_ua_header();
    std::string tail(row.tail);
    // Guards the subtraction below, which would wrap around for a header shorter than the tail.
    ASSERT_GE(h.size(), tail.size());
    EXPECT_EQ(h.substr(h.size() - tail.size()), tail) << h;
  }
}

// The empty string is valid. Space, slash and comma are refused, as are bytes outside ASCII, here
// the two bytes of one UTF-8 letter.
TEST(UserAgent, ValidateMetadata) {
  for (const char* ok : {"a.b-c_d~e", "x#z", "", "!#$%&'*+-.^_`|~09AZaz"})
    EXPECT_TRUE(validate_metadata(ok)) << ok;
  for (const char* bad : {"a b", "a/b", "a,b", "\xC3\xA9"}) EXPECT_FALSE(validate_metadata(bad)) << bad;
  // Pins the length of the message without repeating its text.
  EXPECT_EQ(InvalidMetadataValue().display().size(), 170u);
}

// Runs the hooks in their real order, first without ApiMetadata to get the error, then with it.
TEST(UserAgentInterceptor, AddsBothHeadersPerAttempt) {
  interceptor::UserAgentInterceptor i;
  ConfigBag bag;
  auto rc = components(at(0), api::connector_metadata::ConnectorMetadata{"n", std::string("1.x")});
  auto ctx = context();
  cx::RequestView rv(ctx);
  auto missing = i.read_after_serialization(rv, rc, bag);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().display(),
      "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. "
      "Please file an issue.");

  bag.interceptor_state().store_put(ApiMetadata{"svc", "0.1"});
  ASSERT_TRUE(i.read_after_serialization(rv, rc, bag));
  // Each attempt gets a new request but the same bag, as a retry would.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto actx = context();
    cx::RequestViewMut view(actx);
    ASSERT_TRUE(i.modify_before_signing(view, rc, bag));
    const auto& h = actx.request()->headers();
    ASSERT_EQ(h.get_all("user-agent").size(), 1u);
    ASSERT_EQ(h.get_all("x-blv-user-agent").size(), 1u);
    std::string klt(*h.get("x-blv-user-agent"));
    // The suffix " md/http#n-1.x" is 14 characters long and is made from the connector's name and
    // version.
    EXPECT_EQ(klt.substr(klt.size() - 14), " md/http#n-1.x") << klt;
  }
  // The stored value is left alone by each attempt's additions.
  EXPECT_EQ(bag.load<KltUserAgent>()->klt_ua_header().find("md/"), std::string::npos);
}

// Covers two failures at different stages: a connector name that fails validation, and a finished
// text that cannot be a header value.
TEST(UserAgentInterceptor, BadConnectorNameAndControlBytes) {
  interceptor::UserAgentInterceptor i;
  ConfigBag bag;
  bag.interceptor_state().store_put(ua());
  // The space in "a b" is not allowed in metadata, and the error must arrive with its own type,
  // not wrapped in another.
  auto bad_name = components(at(0), api::connector_metadata::ConnectorMetadata{"a b", std::nullopt});
  auto ctx = context();
  cx::RequestViewMut view(ctx);
  auto r = i.modify_before_signing(view, bad_name, bag);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<InvalidMetadataValue>());

  // Replaces the stored agent. The newline from the environment is accepted when the agent is
  // built and is refused only when the header is made.
  bag.interceptor_state().store_put(ua({{"KLT_EXECUTION_ENV", "a\nb"}}));
  auto r2 = i.modify_before_signing(view, components(at(0)), bag);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().display(),
            "KltUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.");
  EXPECT_FALSE(ctx.request()->headers().contains("user-agent"));
}

// The bag has no ApiMetadata, yet the hook succeeds: an agent already stored is used as it is, so
// one set by the caller survives with its app name.
TEST(UserAgentInterceptor, KeepsAStoredValue) {
  interceptor::UserAgentInterceptor i;
  ConfigBag bag;
  KltUserAgent mine = ua();
  mine.set_app_name(klt_types::app_name::AppName("kept"));
  bag.interceptor_state().store_put(mine);
  auto ctx = context();
  cx::RequestView rv(ctx);
  ASSERT_TRUE(i.read_after_serialization(rv, components(), bag));
  EXPECT_NE(bag.load<KltUserAgent>()->klt_ua_header().find("app/kept"), std::string::npos);
}

}  // namespace
