/*
 * Checks which durations the client metrics plugin records for a call and its attempts, and what
 * the plugin's builder sets up. A scripted clock supplies the time readings and two recording
 * histograms replace the no-op ones, so a whole orchestrated call with one retry comes down to two
 * lists of strings. The cases depend on the order in which the plugin reads the clock: once at the
 * start of the call, twice for each attempt and once at the end.
 */
#include "klt_tamber_runtime/client/metrics.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace metrics = klt_tamber_runtime::client::metrics;
using harness::Call;
using harness::Decision;
using harness::Reply;
using klt_tamber_observability::Attributes;
using klt_tamber_types::config_bag::Layer;

// Keeps what it is given, as "value attempt=N service/method".
struct RecordingHistogram : klt_tamber_observability::Histogram {
  // Shared by copies: run() hands a copy of the histogram to the telemetry and reads the results
  // from its own object afterwards. The pointers also let the const record() append.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  void debug_fmt(base::Formatter& f) const override { f.write("RecordingHistogram"); }
  void record(double value, const Attributes* a, const klt_tamber_observability::Context*) const override {
    // An absent attribute becomes "-", which is how a record for the whole call differs from one
    // for an attempt. A value that is not a string must be an int64_t, since std::get throws on
    // anything else.
    auto text = [&](std::string_view k) {
      const auto* v = a->get(k);
      if (v == nullptr) return std::string("-");
      if (const auto* s = std::get_if<std::string>(v)) return *s;
      return std::to_string(std::get<int64_t>(*v));
    };
    std::lock_guard lk(*mu);
    seen->push_back(base::display(value) + " attempt=" + text("attempt") + " " + text("rpc.service") + "/" +
                    text("rpc.method"));
  }
};

// Gives the scripted readings in turn, then the last one again.
struct ScriptedClock : klt_tamber_async::time::TimeSource {
  // The list must not be empty: now() takes size() - 1 as its last index.
  explicit ScriptedClock(std::vector<int64_t> s)
      : secs(std::make_shared<std::vector<int64_t>>(std::move(s))) {}
  std::shared_ptr<std::vector<int64_t>> secs;
  // Also shared, so copies of the clock continue one sequence instead of each starting again from
  // the first reading.
  std::shared_ptr<size_t> next = std::make_shared<size_t>(0);
  void debug_fmt(base::Formatter& f) const override { f.write("ScriptedClock"); }
  base::SystemTime now() const override {
    // Past the end the index stays on the last reading, so extra reads of the clock see no time
    // pass.
    const size_t i = std::min(*next, secs->size() - 1);
    ++*next;
    return *base::SystemTime::from_unix(1'000 + (*secs)[i], 0);
  }
};

struct Recorded {
  std::vector<std::string> calls;
  std::vector<std::string> attempts;
};

// A call that fails once and succeeds on its second attempt, measured with `readings`.
Recorded run(std::vector<int64_t> readings, bool with_metadata) {
  RecordingHistogram calls;
  RecordingHistogram attempts;
  // The call below is invoked as TestService/TestOp, yet the records say Things/GetThing: the
  // attributes come from the plugin's metadata and not from the invocation.
  auto builder = metrics::MetricsRuntimePluginBuilder()
                     .with_scope("test-scope")
                     .with_time_source(ScriptedClock(std::move(readings)));
  if (with_metadata)
    builder = std::move(builder).with_metadata(api::orchestrator::Metadata("GetThing", "Things"));
  auto plugin = std::move(builder).build();
  // The function returns a value, so GoogleTest's ASSERT macros, which return void, cannot be used
  // here.
  if (!plugin) base::fatal("scope given");
  // The no-op provider's histograms keep nothing, so the test's own replace them in a later layer.
  Layer recording("recording");
  // This layer must come from a plugin added after the metrics plugin. In the other order the
  // no-op histograms would take precedence and both lists would stay empty.
  recording.store_put(metrics::OperationTelemetry{
      .operation_duration = std::make_shared<RecordingHistogram>(calls),
      .attempt_duration = std::make_shared<RecordingHistogram>(attempts),
  });
  Call s;
  s.replies = {Reply::with_status(500), Reply{}};
  s.retries = {Decision{api::retries::AttemptDecision::proceed()}};
  auto plugins = s.plugins();
  plugins = std::move(plugins)
                .with_client_plugin(std::move(*plugin))
                .with_client_plugin(
                    api::runtime_plugin::StaticRuntimePlugin().with_config(std::move(recording).freeze()));
  // The plugins are passed as a parameter rather than captured, so they live in the coroutine's
  // own frame.
  auto out = harness::run([](api::runtime_plugin::RuntimePlugins p)
                              -> base::Task<base::Result<harness::ctxns::Output, harness::ctxns::SdkError>> {
    auto in = harness::input();
    co_return co_await harness::orch::invoke("TestService", "TestOp", std::move(in), p);
  }(std::move(plugins)));
  // Also required in the cases where the clock runs backwards: a duration that cannot be measured
  // must not fail the call.
  EXPECT_TRUE(out.has_value());
  return {*calls.seen, *attempts.seen};
}

TEST(ClientMetrics, RecordsEachAttemptAndTheWholeCall) {
  struct Case {
    std::string name;
    std::vector<int64_t> readings;  // call start, attempt 1 start and end, attempt 2 start and end, call end
    bool metadata;
    Recorded want;
  };
  // In the first case the call takes 10 - 0 = 10 and the attempts 3 - 1 = 2 and 8 - 7 = 1; the
  // back-off from 3 to 7 counts only towards the call. In the second, attempt 2 runs from 7 to 5
  // and is dropped, while the call still gets its 10. In the third the call runs from 5 to 4 and
  // is dropped, but both attempts are kept.
  const Case cases[] = {
      {"two attempts with a back-off between",
       {0, 1, 3, 7, 8, 10},
       true,
       {{"10 attempt=- Things/GetThing"}, {"2 attempt=1 Things/GetThing", "1 attempt=2 Things/GetThing"}}},
      {"the clock steps back during the second attempt",
       {0, 1, 3, 7, 5, 10},
       true,
       {{"10 attempt=- Things/GetThing"}, {"2 attempt=1 Things/GetThing"}}},
      {"the clock ends before the call began",
       {5, 6, 7, 8, 9, 4},
       true,
       {{}, {"1 attempt=1 Things/GetThing", "1 attempt=2 Things/GetThing"}}},
      {"no metadata, nothing recorded", {0, 1, 3, 7, 8, 10}, false, {{}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.readings, c.metadata);
    EXPECT_EQ(got.calls, c.want.calls);
    EXPECT_EQ(got.attempts, c.want.attempts);
  }
}

TEST(ClientMetrics, TheBuilderNeedsAScopeAndTheNoopProviderKeepsNothing) {
  auto missing = metrics::MetricsRuntimePluginBuilder().build();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Scope is required for MetricsRuntimePlugin.");

  auto plugin = metrics::MetricsRuntimePluginBuilder().with_scope("s").build();
  ASSERT_TRUE(plugin.has_value());
  // Pins the defaults as well: without further settings the plugin uses the system clock and has
  // no metadata.
  EXPECT_EQ(base::debug(*plugin),
            "MetricsRuntimePlugin { scope: \"s\", time_source: SharedTimeSource(SystemTimeSource), metadata: "
            "None }");
  EXPECT_EQ(plugin->order(), api::runtime_plugin::PluginOrder::Overrides);
  auto layer = plugin->config();
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->name(), "Metrics");
  EXPECT_EQ(base::debug(*layer->load<metrics::OperationTelemetry>()),
            "OperationTelemetry { operation_duration: NoopHistogram, attempt_duration: NoopHistogram }");
  auto cow = plugin->runtime_components(api::runtime_components::empty_runtime_components_builder());
  EXPECT_EQ(cow.get().builder_name(), "Metrics");
  // An ASSERT, because the next line indexes the list.
  ASSERT_EQ(cow.get().interceptors().size(), 1u);
  EXPECT_EQ(cow.get().interceptors()[0].value.name(), "MetricsInterceptor");

  // With the real (no-op) instruments every hook runs and the call succeeds.
  Call s;
  // The plugin is moved away here, so its own checks have to come first.
  auto plugins = std::move(s.plugins()).with_client_plugin(*std::move(plugin));
  auto out = harness::run([](api::runtime_plugin::RuntimePlugins p)
                              -> base::Task<base::Result<harness::ctxns::Output, harness::ctxns::SdkError>> {
    auto in = harness::input();
    co_return co_await harness::orch::invoke("TestService", "TestOp", std::move(in), p);
  }(std::move(plugins)));
  EXPECT_TRUE(out.has_value());
}

}  // namespace
