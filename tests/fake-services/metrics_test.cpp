// The metrics client over HTTPS, signed with anonymous credentials that the identity-pool fake
// hands out: fetched once, kept in the secret store, reused until they expire, then fetched again.

#include <gtest/gtest.h>

#include "blvn_bramble_telemetry_client/client.h"
#include "fixture.h"
#include "yeb_telemetry/sagaro.h"

namespace {

using namespace fake_services_test;
namespace bt = blvn_bramble_telemetry_client;
namespace sagaro = yeb_telemetry::sagaro;

// Ignores the key and holds a single value, which is enough for the one set of credentials these
// tests store. Tests read and overwrite the value directly to see or fake what was saved.
class MemoryStore final : public sagaro::CredentialStore {
 public:
  // Mutable because the store interface declares set() const.
  mutable std::optional<std::string> value;
  base::Task<base::Result<std::optional<std::string>, base::BoxError>> get(std::string) const override {
    co_return value;
  }
  base::Task<base::Result<void, base::BoxError>> set(std::string, std::string v) const override {
    value = std::move(v);
    co_return base::Result<void, base::BoxError>();
  }
};

class AnonymousMetrics : public FakeServices {
 protected:
  // A fresh client each time, as a new process would build it: only the store carries over.
  base::Result<bt::types::PostMetricsOutput, bt::SdkError<bt::operation::PostMetrics>> post() {
    sagaro::IdentityPoolAccess access{url(), https(), std::nullopt};
    // A new provider per call has no credentials in memory, so reuse between two posts can only
    // come through store_.
    auto provider = sagaro::SagaroProvider(sagaro::prod_stage(), store_, access);
    auto c = bt::Client::from_conf(
        klt_client_frame::client::Builder()
            .region("us-east-1")
            .endpoint_url(url())
            .http_client(https())
            .credentials_provider(api::identity::SharedIdentityResolver::new_(provider))
            .behavior_version(klt_tamber_runtime_api::client::behavior_version::BehaviorVersion::latest())
            .build());
    // Catches a configuration error here, before the request is made.
    EXPECT_TRUE(c) << c.error().display();
    bt::types::PostMetricsInput in;
    in.klt_product = bt::types::KltProductTag::DriftquillForTerminal;
    in.metric_data =
        std::vector<bt::types::MetricDatum>{{"belvaney_test", 1700000000000, bt::types::UnitTag::None, 1.0,
                                             std::vector<bt::types::MetadataEntry>{}, false}};
    return run(c->post_metrics(std::move(in)));
  }
  // Counts logged requests to one service. An empty target matches any request of that service;
  // otherwise some header must be x-blv-target with exactly that value. A request adds at most
  // one, however many headers match, because match is a bool.
  size_t count(std::string_view service, std::string_view target = "") {
    size_t n = 0;
    for (const auto& r : recorded()) {
      if (r["service"] != service) continue;
      bool match = target.empty();
      for (const auto& h : r["headers"]) match = match || (h[0] == "x-blv-target" && h[1] == target);
      n += match;
    }
    return n;
  }
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

// Follows the number of GetId calls through three posts: one after the first, still one after the
// second, two after the third. GetId stands for a fetch from the identity pool, so an unchanged
// count means the stored credentials were used.
TEST_F(AnonymousMetrics, CredentialsAreFetchedStoredReusedAndRefetchedAfterExpiry) {
  // The log covers the whole suite, so the assertions compare differences from this starting
  // count.
  const auto ids_before = count("sagaroidentity", "KLTSagaroIdentityService.GetId");
  auto first = post();
  ASSERT_TRUE(first) << base::display_chain(first.error());
  EXPECT_EQ(first->request_id, "metrics-request");
  EXPECT_EQ(count("sagaroidentity", "KLTSagaroIdentityService.GetId") - ids_before, 1u);
  ASSERT_TRUE(store_->value.has_value());
  // The saved text must hold the pool's secret, since the next client has nothing but the store to
  // work from.
  EXPECT_NE(store_->value->find(R"("secret_key":"pool-secret")"), std::string::npos);

  ASSERT_TRUE(post());
  EXPECT_EQ(count("sagaroidentity", "KLTSagaroIdentityService.GetId") - ids_before, 1u);

  // Plants credentials that expired in 2001. The next post has to notice the date, fetch again and
  // overwrite them, which the ASIAPOOL check below confirms.
  store_->value =
      R"({"access_key_id":"ASIAOLD","secret_key":"old","session_token":"s","expiration":"2001-01-01T00:00:00Z"})";
  auto third = post();
  ASSERT_TRUE(third) << base::display_chain(third.error());
  EXPECT_EQ(count("sagaroidentity", "KLTSagaroIdentityService.GetId") - ids_before, 2u);
  EXPECT_NE(store_->value->find("ASIAPOOL"), std::string::npos);
  // A post could return while the fake had logged a different status for some attempt, so the log
  // is checked too, with the request body shown on failure.
  for (const auto& r : recorded()) {
    if (r["service"] == "metrics") {
      EXPECT_EQ(r["status"], 200) << r["body"];
    }
  }
}

}  // namespace
