/*
 * Checks stalled stream protection from its config up to a whole call. The validator gets
 * hand-made builders and bags. The interceptor's two hooks run through `run_hooks`, which returns
 * the context and bag they changed, so that a test can look at the wrapped bodies and at the
 * upload log left in the bag's interceptor state. Time comes from a manual clock: the hook tests
 * move it themselves or leave it still, while the last test lets `stall_rig::Clock::run_until`
 * step it as the call runs on another thread. That order matters there, since the call must
 * already be running for its checks to ask for sleeps.
 */
#include "klt_tamber_runtime/client/stalled_stream_protection.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "body_reading.h"
#include "harness.h"
#include "klt_tamber_runtime/client/http/body/minimum_throughput.h"
#include "stall_rig.h"

namespace {

using namespace klt_tamber_runtime::client::stalled_stream_protection;
using harness::ConfigBag;
using harness::Layer;
using harness::RuntimeComponentsBuilder;
using harness::SdkBody;
using klt_tamber_runtime::client::http::body::minimum_throughput::ThroughputReport;
using klt_tamber_runtime::client::http::body::minimum_throughput::UploadThroughput;
using torvo_test_harness::ManualClock;
namespace ctxns = harness::ctxns;

// These are the texts of the interceptor's hooks; the validator words the same two complaints
// differently, so its test keeps its own strings.
constexpr auto NO_SLEEP =
    "An async sleep implementation is required when stalled stream protection is enabled";
constexpr auto NO_TIME = "A time source is required when stalled stream protection is enabled";

struct Deps {
  bool sleep;
  bool time;
};

// Sets just the components asked for. A false flag doesn't clear anything: it leaves the builder
// as it came in, so a test for a missing component needs a builder that doesn't already have it.
RuntimeComponentsBuilder with_deps(RuntimeComponentsBuilder b, Deps d, const ManualClock& clock) {
  if (d.sleep) b.set_sleep_impl(clock.async_sleep());
  if (d.time) b.set_time_source(clock.time_source());
  return b;
}

// With no config the bag still gets its "defaults" layer, only without the entry. `unset_on_top`
// matters when a config is given: it makes a bag where the config is stored but hidden.
ConfigBag bag_with(std::optional<StalledStreamProtectionConfig> config, bool unset_on_top = false) {
  ConfigBag bag;
  Layer layer("defaults");
  if (config) layer.store_put(*config);
  bag.push_layer(std::move(layer));
  // The unset mark has to go in a layer pushed after the one with the config, as it hides what
  // lies below it.
  if (unset_on_top) {
    Layer removed("removed");
    removed.mark_unset<StalledStreamProtectionConfig>();
    bag.push_layer(std::move(removed));
  }
  return bag;
}

TEST(StalledStreamProtectionConfig, HasItsDefaultsAndDebugForm) {
  // The arguments are upload first, then download, as the debug text below confirms. One direction
  // being on is enough for `is_enabled`.
  const auto c = StalledStreamProtectionConfig(false, true);
  EXPECT_EQ(c.grace_period(), base::Duration::from_secs(5));
  EXPECT_TRUE(c.is_enabled());
  EXPECT_FALSE(StalledStreamProtectionConfig::disabled().is_enabled());
  EXPECT_EQ(
      base::debug(c),
      "StalledStreamProtectionConfig { upload_enabled: false, download_enabled: true, grace_period: 5s }");
}

TEST(ValidateStalledStreamProtectionConfig, NeedsAConfigAndWhatAnEnabledOneUses) {
  const std::string removed =
      "The default stalled stream protection config was removed, and no other config was put in its place.";
  const std::string sleep =
      "An async sleep implementation is required for stalled stream protection to work. Please provide a "
      "`sleep_impl` on the config, or disable stalled stream protection.";
  const std::string time =
      "A time source is required for stalled stream protection to work.Please provide a `time_source` on the "
      "config, or disable stalled stream protection.";
  struct Case {
    std::optional<StalledStreamProtectionConfig> config;
    bool unset;
    Deps deps;
    std::optional<std::string> error;
  };
  const auto on = StalledStreamProtectionConfig::enabled();
  // A config that was never stored and one that was unset give the same error. A disabled config
  // needs no components, but either direction alone makes them required: upload only without a
  // sleep fails, and so does download only without a time source. With both components missing,
  // the sleep is the one reported.
  const std::vector<Case> cases = {
      {std::nullopt, false, {true, true}, removed},
      {on, true, {true, true}, removed},
      {StalledStreamProtectionConfig::disabled(), false, {false, false}, std::nullopt},
      {on, false, {false, false}, sleep},
      {StalledStreamProtectionConfig(true, false), false, {false, true}, sleep},
      {StalledStreamProtectionConfig(false, true), false, {true, false}, time},
      {on, false, {true, true}, std::nullopt},
  };
  ManualClock clock;
  for (const auto& c : cases) {
    const auto bag = bag_with(c.config, c.unset);
    const auto builder = with_deps(RuntimeComponentsBuilder("client"), c.deps, clock);
    auto r = validate_stalled_stream_protection_config(builder, bag);
    if (c.error) {
      // Leaves the whole test on failure, so the lines below never ask a successful result for its
      // error; the cases after it are then not run.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error()->display(), *c.error);
      EXPECT_EQ(r.error()->source(), nullptr);
    } else {
      // The streamed part is evaluated only when the expectation fails, which is the one time `r`
      // has an error to show.
      EXPECT_TRUE(r.has_value()) << r.error()->display();
    }
  }
}

// Runs the interceptor's two hooks over one exchange; gives the errors of the hooks.
struct Exchange {
  std::optional<StalledStreamProtectionConfig> config;
  Deps deps;
  SdkBody request_body;
};
// The context and bag are handed back along with the errors because the hooks leave their results
// in them: wrapped bodies in the first, the upload log in the second.
struct Hooks {
  std::optional<std::string> transmit_error;
  std::optional<std::string> deserialization_error;
  ctxns::InterceptorContext ctx;
  ConfigBag bag;
};

// Takes the exchange by value since the request body is moved into the context. The hooks run in
// the order of a real exchange, transmit before deserialization, over the same context and bag. A
// failed first hook doesn't stop the second, which is how a case can expect an error from both.
Hooks run_hooks(Exchange x, const ManualClock& clock,
                SdkBody response_body = SdkBody::from(std::string("ok"))) {
  StalledStreamProtectionInterceptor interceptor;
  auto components = *with_deps(fakes::complete_builder("test"), x.deps, clock).build();
  Hooks out{
      std::nullopt, std::nullopt,
      body_reading::context_with(harness::Request("PUT", "https://example.com/", std::move(x.request_body)),
                                 harness::Response(200, std::move(response_body))),
      bag_with(x.config)};
  // The view works on `out.ctx` itself, so a body the hook replaces is still there when `out` is
  // returned.
  ctxns::RequestViewMut request(out.ctx);
  if (auto r = interceptor.modify_before_transmit(request, components, out.bag); !r) {
    out.transmit_error = r.error()->display();
  }
  ctxns::ResponseViewMut response(out.ctx);
  if (auto r = interceptor.modify_before_deserialization(response, components, out.bag); !r) {
    out.deserialization_error = r.error()->display();
  }
  return out;
}

TEST(StalledStreamProtectionInterceptor, WrapsWhatItProtectsAndNeedsItsComponentsForIt) {
  struct Case {
    std::string name;
    std::optional<StalledStreamProtectionConfig> config;
    Deps deps;
    bool empty_request;
    std::optional<std::string> transmit_error;
    std::optional<std::string> deserialization_error;
    // True when the transmit hook is expected to leave an `UploadThroughput` in the interceptor
    // state.
    bool upload_log;
    bool response_wrapped;
  };
  // Unlike the validator, the hooks take a missing config as nothing to do and give no error.
  // Components are asked for only where there is something to protect: an empty request body
  // passes with neither of them, while a streaming one without a sleep fails and leaves no log. In
  // the one-direction cases only that direction's hook complains.
  const auto on = StalledStreamProtectionConfig::enabled();
  // clang-format off
  const std::vector<Case> cases = {
      {"no config",                   std::nullopt, {false, false}, false, std::nullopt, std::nullopt, false, false},
      {"both off",                    StalledStreamProtectionConfig::disabled(), {false, false}, false,
                                      std::nullopt, std::nullopt, false, false},
      {"empty request body",          StalledStreamProtectionConfig(true, false), {false, false}, true,
                                      std::nullopt, std::nullopt, false, false},
      {"streaming body, no sleep",    StalledStreamProtectionConfig(true, false), {false, true}, false,
                                      NO_SLEEP, std::nullopt, false, false},
      {"download, no time source",    StalledStreamProtectionConfig(false, true), {true, false}, false,
                                      std::nullopt, NO_TIME, false, false},
      {"neither, sleep named first",  on, {false, false}, false, NO_SLEEP, NO_SLEEP, false, false},
      {"both on",                     on, {true, true}, false, std::nullopt, std::nullopt, true, true},
  };
  // clang-format on
  ManualClock clock;
  for (const auto& c : cases) {
    // Built anew for each case, since the body is moved into the exchange and can't be used twice.
    SdkBody request_body = c.empty_request ? SdkBody::empty() : body_reading::chunks({"abc"});
    auto h = run_hooks({c.config, c.deps, std::move(request_body)}, clock);
    EXPECT_EQ(h.transmit_error, c.transmit_error) << c.name;
    EXPECT_EQ(h.deserialization_error, c.deserialization_error) << c.name;
    EXPECT_EQ(h.bag.interceptor_state().load<UploadThroughput>() != nullptr, c.upload_log) << c.name;
    // A wrapped in-memory body is a stream; an unwrapped one still holds its bytes in place.
    EXPECT_EQ(base::debug(h.ctx.response()->body()).find("BoxBody") != std::string::npos, c.response_wrapped)
        << c.name;
  }
}

TEST(StalledStreamProtectionInterceptor, ARebuiltRequestBodyReportsIntoTheSameLog) {
  ManualClock clock;
  auto h =
      run_hooks({StalledStreamProtectionConfig::enabled(), {true, true}, SdkBody::from(std::string("hello"))},
                clock, SdkBody::from(std::string("world")));
  // Points into `h.bag`, so it is good only while `h` lives.
  const auto* log = h.bag.interceptor_state().load<UploadThroughput>();
  ASSERT_NE(log, nullptr);
  // Cloning stands for what a retry needs: a second body made from the first, which must still be
  // watched.
  auto copy = h.ctx.request()->body().try_clone();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(body_reading::read_all(*copy).bytes, "hello");
  // The copy reported into the shared log, which an in-memory body completes from the start.
  EXPECT_NE(base::debug(*log).find("TransferredBytes"), std::string::npos);
  // The log is reached through a pointer to const, so the report is taken on a copy. The clock has
  // not moved, so this verdict comes from the completion mark and not from a filled window.
  EXPECT_EQ(UploadThroughput(*log).report(clock.now()).kind, ThroughputReport::Kind::StreamComplete);
  // The response body reads through its wrapper unchanged, and a rebuilt one does too.
  auto response_copy = h.ctx.response()->body().try_clone();
  // The copy was made before the original is read, so both reads below must give the full "world".
  ASSERT_TRUE(response_copy.has_value());
  EXPECT_EQ(body_reading::read_all(h.ctx.response_mut()->body()).bytes, "world");
  EXPECT_EQ(body_reading::read_all(*response_copy).bytes, "world");
}

TEST(StalledStreamProtectionInterceptor, NamesItself) {
  StalledStreamProtectionInterceptor interceptor;
  EXPECT_EQ(interceptor.name(), "StalledStreamProtectionInterceptor");
  EXPECT_EQ(base::debug(interceptor), "StalledStreamProtectionInterceptor");
}

TEST(StalledStreamProtectionInterceptor, NeverJudgesTheUploadOfAnInMemoryBody) {
  // An engine takes such a body's bytes without pulling it, however long the answer then takes.
  ManualClock clock;
  // The two exchanges differ only in the kind of body. The streamed one is the control: it shows
  // that the same silence does count when the body has to be pulled.
  auto in_memory = run_hooks(
      {StalledStreamProtectionConfig::enabled(), {true, true}, SdkBody::from(std::string("hello"))}, clock);
  auto streamed = run_hooks(
      {StalledStreamProtectionConfig::enabled(), {true, true}, body_reading::chunks({"hi"})}, clock);
  // Moved only after both hooks have run, so both logs began at the same time and have seen 60 s
  // without a poll.
  clock.advance(base::Duration::from_secs(60));
  using Kind = ThroughputReport::Kind;
  EXPECT_EQ(
      UploadThroughput(*in_memory.bag.interceptor_state().load<UploadThroughput>()).report(clock.now()).kind,
      Kind::StreamComplete);
  EXPECT_EQ(
      UploadThroughput(*streamed.bag.interceptor_state().load<UploadThroughput>()).report(clock.now()).kind,
      Kind::NoPolling);
}

// A whole call with protection on, through the orchestrator: a streamed request body the connection
// never pulls, and an answer that never comes. The upload check ends the send.
TEST(StalledStreamProtection, EndsACallWhoseUploadStalls) {
  stall_rig::Clock clock;
  harness::Call s;
  // Copies of the manual clock share one time, so the call, the counting sleep and the driver all
  // see each step.
  s.clock = clock.clock;
  s.sleep = clock.sleep;
  harness::Reply hang;
  hang.hang = true;
  s.replies = {hang};
  Layer layer("protection");
  // Uses the default grace period of 5 s, on which the time bounds at the end rest.
  layer.store_put(StalledStreamProtectionConfig::enabled());
  auto plugins = s.plugins().with_operation_plugin(
      harness::StaticRuntimePlugin()
          .with_config(std::move(layer).freeze())
          .with_runtime_components(RuntimeComponentsBuilder("protection")
                                       .with_interceptor(StalledStreamProtectionInterceptor{})
                                       .with_time_source(clock.time_source)));
  // The call needs a thread of its own because this one is busy moving the clock; run in place, it
  // would wait for time that nobody advances.
  auto call = std::async(std::launch::async, [&] {
    // The lambda captures nothing and takes its arguments by value: a coroutine keeps its
    // parameters in its frame, but not the captures of the lambda it came from.
    return harness::run([](harness::RuntimePlugins p,
                           ctxns::Input i) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
      co_return co_await harness::orch::invoke("TestService", "TestOp", std::move(i), p);
    }(plugins, harness::input("streamed", true)));
  });
  const auto ended =
      clock.run_until([&] { return stall_rig::is_ready(call); }, base::Duration::from_secs(30));
  auto out = call.get();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "dispatch failure");
  // Gives null if the source is of another type, which the next assertion catches before the
  // pointer is used.
  const auto* connector =
      dynamic_cast<const klt_tamber_runtime_api::client::result::ConnectorError*>(out.error().source());
  ASSERT_NE(connector, nullptr);
  EXPECT_TRUE(connector->is_timeout_kind());
  EXPECT_EQ(connector->source()->display(),
            "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed");
  // Nothing was ever sent: the window fills at 0.9 s, then the 5 s grace period.
  EXPECT_GE(ended, base::Duration::from_millis(5900));
  // The clock moves in steps of 100 ms, so the call should end about 0.9 s + 5 s = 5.9 s in; this
  // bound leaves two more steps for the check to notice.
  EXPECT_LE(ended, base::Duration::from_millis(6100));
}

}  // namespace
