#include "klt_types/sdk_config.h"

#include <gtest/gtest.h>

#include "base/fatal.h"

namespace {

using klt_types::origin::Origin;
using klt_types::origin::OriginKind;
using klt_types::sdk_config::SdkConfig;

class FixedLookup final : public klt_types::service_config::LoadServiceConfig {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("FixedLookup"); }
  std::optional<std::string> load_config(
      const klt_types::service_config::ServiceConfigKey& key) const override {
    return std::string(key.service_id) + "/" + std::string(key.profile) + "/" + std::string(key.env);
  }
};

class NoSleep final : public klt_tamber_async::rt::sleep::AsyncSleep {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("NoSleep"); }
  klt_tamber_async::rt::sleep::Sleep sleep(base::Duration) const override {
    base::fatal("not in these tests");
  }
};

TEST(SdkConfig, AnEmptyBuilderBuildsAnEmptyRecord) {
  const SdkConfig c = SdkConfig::builder().build();
  EXPECT_EQ(
      base::debug(c),
      "SdkConfig { app_name: None, auth_scheme_preference: None, identity_cache: None, credentials_provider: "
      "None, token_provider: None, region: None, account_id_endpoint_mode: None, endpoint_url: None, "
      "retry_config: None, sleep_impl: None, time_source: None, timeout_config: None, "
      "stalled_stream_protection_config: None, http_client: None, use_fips: None, use_dual_stack: None, "
      "behavior_version: None, service_config: None, config_origins: {}, disable_request_compression: None, "
      "request_min_compression_size_bytes: None, request_checksum_calculation: None, "
      "response_checksum_validation: None }");
  for (const char* name : {"endpoint_url", "token_provider", "region", ""}) {
    EXPECT_EQ(c.origin_of(name), Origin::unknown()) << name;
  }
}

TEST(SdkConfig, CopiesAndBuildersShareComponentsAndCopyValues) {
  const auto sleep = klt_tamber_async::rt::sleep::SharedAsyncSleep::new_(NoSleep());
  auto builder = SdkConfig::builder()
                     .region(klt_types::region::Region("r1"))
                     .endpoint_url("https://e.test")
                     .sleep_impl(sleep)
                     .time_source(klt_tamber_async::time::SystemTimeSource())
                     .service_config(FixedLookup())
                     .use_fips(true)
                     .record_origin("endpoint_url", Origin::environment_variable(OriginKind::Shared))
                     .record_origin("endpoint_url", Origin::programmatic(OriginKind::Service));
  const SdkConfig a = std::move(builder).build();
  EXPECT_EQ(a.origin_of("endpoint_url"), Origin::programmatic(OriginKind::Service))
      << "the second entry wins";
  EXPECT_EQ((*a.service_config())->load_config({"svc", "key", "ENV"}), "svc/key/ENV");
  const std::string shown = base::debug(a);
  for (const char* part : {"region: Some(Region(\"r1\"))", "service_config: Some(FixedLookup)",
                           "sleep_impl: Some(SharedAsyncSleep(NoSleep))",
                           "config_origins: {\"endpoint_url\": Origin { inner: Programmatic(Service) }}"}) {
    EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
  }

  const SdkConfig copy = a;
  const SdkConfig rebuilt = a.to_builder().build();
  for (const SdkConfig* c : {&copy, &rebuilt}) {
    EXPECT_EQ(base::debug(*c), base::debug(a));
    EXPECT_TRUE(c->sleep_impl()->same_object(sleep));
    EXPECT_TRUE(c->time_source()->same_object(*a.time_source()));
    EXPECT_EQ(c->service_config()->get(), a.service_config()->get());
  }

  auto changed = a.to_builder().region(klt_types::region::Region("r2"));
  changed.set_service_config(std::nullopt).set_endpoint_url(std::nullopt);
  const SdkConfig other = std::move(changed).build();
  EXPECT_EQ(other.region()->as_ref(), "r2");
  EXPECT_FALSE(other.service_config()) << "set_service_config with nothing clears it";
  EXPECT_FALSE(other.endpoint_url());
  EXPECT_EQ(a.region()->as_ref(), "r1") << "the source record is untouched";
  EXPECT_EQ(a.endpoint_url(), "https://e.test");
}

}  // namespace
