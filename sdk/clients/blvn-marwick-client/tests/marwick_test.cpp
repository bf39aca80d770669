#include <gtest/gtest.h>

#include "blvn_marwick_client/client.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_client_frame_testing/static_keys.h"

namespace {

using namespace blvn_marwick_client;
namespace api = klt_tamber_runtime_api::client;
using Page = PageResult<operation::ListCustomizations>;
using Stream = PageStream<operation::ListCustomizations>;

class Marwick : public recording::ClientTest<Client> {
 protected:
  using ClientTest::make;
  // The client's own retries.
  Client make() {
    return make(klt_client_frame::client::Builder()
                    .region("eu-central-1")
                    .endpoint_url("https://marwick.test")
                    .credentials_provider(recording::static_keys("AKIDSIGNED", "secret")),
                false);
  }
  std::vector<Page> pages(const Client& c) {
    return base::block_on(*rt_, [](Stream s) -> base::Task<std::vector<Page>> {
      std::vector<Page> out;
      while (auto p = co_await s.next()) out.push_back(std::move(*p));
      co_return out;
    }(c.list_customizations()));
  }
};

TEST_F(Marwick, ListingIsSignedAndReadsSummariesWithTheirCorrections) {
  auto c = make();
  reply(200, R"({"customizations":[null,{}],"nextToken":"t"})");
  reply(204, "");
  auto got = pages(c);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].has_value()) << base::debug(got[0].error());
  ASSERT_EQ(got[0]->customizations.size(), 1u);
  const auto& empty = got[0]->customizations[0];
  EXPECT_EQ(empty.brn, "");
  EXPECT_EQ(empty.customization_name, "");
  EXPECT_EQ(base::debug(empty.status), R"(Unknown(UnknownVariantValue("no value was set")))");
  EXPECT_EQ(empty.updated_at.secs(), 0);
  ASSERT_TRUE(got[1].has_value());
  EXPECT_TRUE(got[1]->customizations.empty());
  auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[1].body, R"({"nextToken":"t"})");
  EXPECT_EQ(seen[0].header("x-blv-target"), "KLTDriftquillService.ListCustomizations");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-blv-json-1.0");
  EXPECT_TRUE(seen[0].header("authorization").starts_with("KLT4-HMAC-SHA256 Credential=AKIDSIGNED/"))
      << seen[0].header("authorization");
  EXPECT_NE(seen[0].header("authorization").find("/eu-central-1/driftquill/"), std::string::npos);
}

TEST_F(Marwick, SummaryMembersReadByTheirRules) {
  struct Case {
    std::string summary;
    std::string expect;  // debug form of the summary, or the start of the error
  };
  const Case cases[] = {
      {R"({"brn":"b","version":3.0,"customizationName":"n","status":"ACTIVATED","updatedAt":1.5})",
       R"(CustomizationSummary { brn: "b", version: Some(3), customization_name: "n", description: None, status: Activated, updated_at: 1970-01-01T00:00:01.5Z })"},
      {R"({"status":"active","updatedAt":-0.5})",
       R"(status: Unknown(UnknownVariantValue("active")), updated_at: 1969-12-31T23:59:59.5Z })"},
      {R"({"version":3.5})", "error"},
      {R"({"updatedAt":"2020-01-01"})", "error"},
  };
  auto c = make();
  for (const auto& tc : cases) {
    reply(200, R"({"customizations":[)" + tc.summary + "]}");
    auto got = pages(c);
    ASSERT_EQ(got.size(), 1u);
    if (tc.expect == "error") {
      EXPECT_FALSE(got[0].has_value()) << tc.summary;
      continue;
    }
    ASSERT_TRUE(got[0].has_value()) << tc.summary << base::debug(got[0].error());
    const auto text = base::debug(got[0]->customizations.at(0));
    EXPECT_NE(text.find(tc.expect), std::string::npos) << text;
  }
  reply(400, R"({"message":"slow"})", {{"x-blvn-errortype", "ValidationException"}});
  auto failed = pages(c);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_FALSE(failed[0].has_value());
  const auto* e =
      klt_client_frame::operation::service_error<operation::ListCustomizations>(failed[0].error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->display(), "ValidationError [ValidationException]: slow");
}

}  // namespace
