#include <gtest/gtest.h>

#include "blvn_bramble_telemetry_client/client.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_client_frame_testing/static_keys.h"

namespace {

using namespace blvn_bramble_telemetry_client;
using namespace blvn_bramble_telemetry_client::types;
namespace api = klt_tamber_runtime_api::client;

class Metrics : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  // The client's own retries.
  Client make() {
    return make(klt_client_frame::client::Builder()
                    .region("us-east-1")
                    .endpoint_url("https://telemetry.test")
                    .credentials_provider(recording::static_keys("ASIAPOOL", "pool-secret", "pool-session")),
                false);
  }
};

TEST_F(Metrics, BodiesWriteMembersInOrderOnlyWhenPresentAndAreSigned) {
  PostMetricsInput full;
  full.klt_product = KltProductTag::DriftquillForTerminal;
  full.klt_product_version = "1.27.0";
  full.client_id = "c";
  full.metric_data = std::vector<MetricDatum>{
      {"m", 1700000000123, UnitTag::Count, 1.0,
       std::vector<MetadataEntry>{{"k", "v"}, {"only", std::nullopt}}, true},
      {"n", -1, Unit::unknown("Furlongs"), 2.5, std::vector<MetadataEntry>{}, false},
  };
  full.os = "linux";
  full.os_architecture = "x86_64";
  PostMetricsInput empty_list;
  empty_list.metric_data = std::vector<MetricDatum>{};
  struct Case {
    PostMetricsInput in;
    std::string body;
  };
  const Case cases[] = {
      {{}, "{}"},
      {empty_list, R"({"MetricData":[]})"},
      {full,
       R"({"KLTProduct":"Driftquill for Terminal","KLTProductVersion":"1.27.0","ClientID":"c","MetricData":[)"
       R"({"MetricName":"m","EpochTimestamp":1700000000123,"Unit":"Count","Value":1.0,"Metadata":[{"Key":"k","Value":"v"},{"Key":"only"}],"Passive":true},)"
       R"({"MetricName":"n","EpochTimestamp":-1,"Unit":"Furlongs","Value":2.5,"Metadata":[]}],"OS":"linux","OSArchitecture":"x86_64"})"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    reply(204, "ignored", {{"x-blvn-requestid", "rid"}});
    auto out = base::block_on(*rt_, c.post_metrics(tc.in));
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    EXPECT_EQ(out->request_id, "rid");
    auto s = script_->requests().back();
    EXPECT_EQ(s.uri, "https://telemetry.test/metrics");
    EXPECT_EQ(s.body, tc.body);
    EXPECT_EQ(s.header("content-type"), "application/json");
    EXPECT_EQ(s.header("content-length"), std::to_string(tc.body.size()));
    EXPECT_TRUE(s.header("authorization").starts_with("KLT4-HMAC-SHA256 Credential=ASIAPOOL/"))
        << s.header("authorization");
    EXPECT_NE(s.header("authorization").find("/us-east-1/execute-api/"), std::string::npos);
    EXPECT_EQ(s.header("x-blv-security-token"), "pool-session");
  }
}

TEST_F(Metrics, ErrorsAreUnhandledWithTheCleanedCode) {
  struct Case {
    uint16_t status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string display;
  };
  const Case cases[] = {
      {400, R"({"__type":"ns#BadThing","message":"m"})", {}, "unhandled error (BadThing)"},
      {403, "{}", {{"x-blvn-errortype", "Denied:http://doc"}}, "unhandled error (Denied)"},
      {400, "", {}, "unhandled error"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    reply(tc.status, tc.body, tc.headers);
    auto out = base::block_on(*rt_, c.post_metrics({}));
    ASSERT_FALSE(out.has_value());
    const auto* e = klt_client_frame::operation::service_error<operation::PostMetrics>(out.error());
    ASSERT_NE(e, nullptr) << base::debug(out.error());
    EXPECT_EQ(e->display(), tc.display);
  }
}

TEST(MetricsModel, DatumBuilderNeedsNameThenUnit) {
  MetricDatumBuilder none;
  auto a = std::move(none).build();
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(base::debug(a.error()).find(
                "metric_name was not specified but it is required when building MetricDatum"),
            std::string::npos);
  MetricDatumBuilder named;
  named.metric_name = "m";
  auto b = std::move(named).build();
  ASSERT_FALSE(b.has_value());
  EXPECT_NE(base::debug(b.error()).find("unit was not specified"), std::string::npos);
  MetricDatumBuilder ok;
  ok.metric_name = "m";
  ok.unit = Unit(UnitTag::None);
  auto d = std::move(ok).build();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->value, 0.0);
  EXPECT_FALSE(d->passive);
}

}  // namespace
