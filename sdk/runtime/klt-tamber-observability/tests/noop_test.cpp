#include "klt_tamber_observability/noop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "klt_tamber_observability/global.h"

namespace {

using namespace klt_tamber_observability;

TEST(Observability, TheGlobalProviderIsOneNoopProvider) {
  auto a = get_telemetry_provider();
  auto b = get_telemetry_provider();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_EQ(base::debug(**a), "TelemetryProvider { meter_provider: NoopMeterProvider }");

  auto meter = (*a)->meter_provider().get_meter("scope", nullptr);
  EXPECT_EQ(base::debug(*meter), "NoopMeter");
  auto histogram = meter->create_histogram({"tamber.client.call.duration", std::nullopt, "s"});
  EXPECT_EQ(base::debug(*histogram), "NoopHistogram");
  Attributes attrs;
  attrs.set("attempt", int64_t{1});
  attrs.set("attempt", int64_t{2});
  EXPECT_EQ(attrs.size(), 1u);
  EXPECT_EQ(std::get<int64_t>(*attrs.get("attempt")), 2);
  for (double v : {std::numeric_limits<double>::quiet_NaN(), -1.0, 0.5})
    histogram->record(v, &attrs, nullptr);

  EXPECT_EQ(base::debug(*meter->create_gauge({"g", std::nullopt, std::nullopt})),
            "NoopAsyncMeasurement(f64)");
  EXPECT_EQ(base::debug(*meter->create_async_up_down_counter({"c", std::nullopt, std::nullopt})),
            "NoopAsyncMeasurement(i64)");
  EXPECT_EQ(base::debug(*meter->create_monotonic_counter({"m", std::nullopt, std::nullopt})),
            "NoopMonotonicCounter");
  EXPECT_EQ(base::debug(*meter->create_up_down_counter({"u", std::nullopt, std::nullopt})),
            "NoopUpDownCounter");
}

TEST(Observability, GlobalProviderErrorText) {
  ObservabilityError e(GlobalTelemetryProviderError{"Failed to get global TelemetryProvider"});
  EXPECT_EQ(e.display(), "GlobalTelemetryProviderError: Failed to get global TelemetryProvider");
  EXPECT_EQ(base::debug(e.kind()),
            "GlobalTelemetryProviderError { reason: \"Failed to get global TelemetryProvider\" }");
}

}  // namespace
