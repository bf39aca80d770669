/*
 * Plays one transmission around the connection poisoning interceptor. The hook before transmission
 * places a capture slot in the request, the test fills that slot as an HTTP client would, and the
 * hook after deserialization decides from the retry classifiers and the reconnect mode whether to
 * poison the connection. The outcome is read from a shared flag and from the log lines. The order
 * matters, because the later hook works with the slot that the earlier one placed.
 */
#include "klt_tamber_runtime/client/http/connection_poisoning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "body_reading.h"
#include "harness.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_types/retry_config.h"

namespace {

using klt_tamber_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor;
using klt_tamber_runtime::client::http::connection_poisoning::TARGET;
using klt_tamber_runtime_api::client::connection::CaptureTamberConnection;
using klt_tamber_runtime_api::client::connection::ConnectionMetadata;
using klt_tamber_types::retry::ReconnectMode;
using klt_tamber_types::retry::RetryConfig;
namespace classifiers = klt_tamber_runtime::client::retries::classifiers;
namespace ctxns = harness::ctxns;

// Gives one fixed verdict.
struct FixedVerdict final : classifiers::ClassifyRetry {
  classifiers::RetryAction action;
  explicit FixedVerdict(classifiers::RetryAction a) : action(a) {}
  void debug_fmt(base::Formatter& f) const override { f.write("FixedVerdict"); }
  classifiers::RetryAction classify_retry(const classifiers::InterceptorContext&) const override {
    // The context is ignored, so a case can pair status 503 with a verdict the status classifier
    // would not give.
    return action;
  }
  std::string_view name() const override { return "fixed"; }
};

struct Case {
  std::string name;
  uint16_t status = 503;
  // Without a value no RetryConfig is put into the bag at all, which is a different case from
  // storing a particular mode.
  std::optional<ReconnectMode> mode = ReconnectMode::ReconnectOnTransientError;
  std::optional<classifiers::RetryAction> verdict;  // instead of the status classifier
  bool loader = true;                               // the HTTP client fills the slot
  bool poisoned;
  std::vector<std::string> log;
};

// Logged before the connection is looked up, so it also appears when the slot turns out to be
// empty.
constexpr auto MARKING = "received a transient error, marking the connection for closure...";

TEST(ConnectionPoisoningInterceptor, PoisonsOnlyAfterAPlainTransientError) {
  // The same error kind as a plain 503, but with an explicit delay of one second; that delay alone
  // must keep the connection open.
  const auto transient_after = classifiers::RetryAction::retry_indicated(
      classifiers::RetryReason{classifiers::ErrorKind::TransientError, base::Duration::from_secs(1)});
  const std::vector<std::string> marked = {MARKING, "the connection was marked for closure"};
  const auto on = std::optional<ReconnectMode>(ReconnectMode::ReconnectOnTransientError);
  const auto none = std::optional<classifiers::RetryAction>();
  // clang-format off
  const std::vector<Case> cases = {
      {"success",                     200, on,           none,                                          true,  false, {}},
      {"503",                         503, on,           none,                                          true,  true,  marked},
      {"503 without retry config",    503, std::nullopt, none,                                          true,  true,  marked},
      {"503 reusing all connections", 503, ReconnectMode::ReuseAllConnections, none,                    true,  false, {}},
      {"transient with a retry-after", 503, on,          transient_after,                               true,  false, {}},
      {"throttling",                  503, on,           classifiers::RetryAction::throttling_error(),  true,  false, {}},
      {"server error",                503, on,           classifiers::RetryAction::server_error(),      true,  false, {}},
      {"forbidden",                   503, on,           classifiers::RetryAction::retry_forbidden(),   true,  false, {}},
      {"no connection set",           503, on,           none,                                          false, false,
       {MARKING, "unable to mark the connection for closure because no connection was found! The underlying "
                 "HTTP connector never set a connection."}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A new capture for each case keeps the messages of earlier rows out of the comparison.
    base::log::ScopedCapture capture(base::log::Level::Debug);
    auto builder = fakes::complete_builder("test");
    // Exactly one classifier is added here. Adding the status classifier next to a fixed verdict
    // would bring in its own transient verdict for the 503.
    if (c.verdict) {
      builder.push_retry_classifier(FixedVerdict(*c.verdict));
    } else {
      builder.push_retry_classifier(classifiers::HttpStatusCodeClassifier());
    }
    auto components = *std::move(builder).build();
    harness::ConfigBag bag;
    // When this layer is skipped the 503 row still expects poisoning, so a missing config has to
    // behave like reconnecting on transient errors.
    if (c.mode) {
      harness::Layer layer("retry");
      layer.store_put(RetryConfig::standard().with_reconnect_mode(*c.mode));
      bag.push_layer(std::move(layer));
    }
    ConnectionPoisoningInterceptor interceptor;
    auto ctx = body_reading::context_with(harness::Request("GET", "https://example.com/"));
    ctxns::RequestViewMut before(ctx);
    ASSERT_TRUE(interceptor.modify_before_transmit(before, components, bag).has_value());

    // What the HTTP client does with the slot it finds in the request.
    auto poisoned = std::make_shared<std::atomic<bool>>(false);
    // The slot is found through the request's extensions, the route by which it reaches the code
    // that sends the request.
    const auto* slot = ctx.request()->extensions().get<CaptureTamberConnection>();
    ASSERT_NE(slot, nullptr);
    if (c.loader) {
      // Both lambdas hold the shared pointer by value, so the flag stays alive for as long as
      // either of them is kept. Retrieving the metadata does not set the flag; only calling the
      // poison function does.
      slot->set_connection_retriever([poisoned] {
        return std::optional<ConnectionMetadata>(
            ConnectionMetadata::Builder().proxied(false).poison_fn([poisoned] { *poisoned = true; }).build());
      });
    }
    ctx.store_response(harness::Response(c.status));
    // The same error is stored in each row, including the one with status 200, so the rows differ
    // by status, verdict, mode and slot and not by outcome.
    ctx.store_output_or_error(base::err(ctxns::OrchestratorError::other("it failed")));
    ctxns::OutcomeView after(ctx);
    ASSERT_TRUE(interceptor.read_after_deserialization(after, components, bag).has_value());

    EXPECT_EQ(poisoned->load(), c.poisoned) << c.name;
    std::vector<std::string> log;
    for (const auto& e : capture.sink().events()) {
      // Other components may log during the hooks, so only lines with the interceptor's own target
      // are compared.
      if (e.target == TARGET) log.push_back(e.message);
    }
    EXPECT_EQ(log, c.log) << c.name;
  }
}

TEST(ConnectionPoisoningInterceptor, EachTransmissionGetsAFreshSlot) {
  ConnectionPoisoningInterceptor interceptor;
  EXPECT_EQ(interceptor.name(), "ConnectionPoisoningInterceptor");
  EXPECT_EQ(base::debug(interceptor), "ConnectionPoisoningInterceptor");
  auto components = *fakes::complete_builder("test").build();
  // One bag serves both attempts, so the second slot has to take the place of the first when it is
  // loaded.
  harness::ConfigBag bag;
  std::vector<CaptureTamberConnection> stored;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ctx = body_reading::context_with(harness::Request("GET", "https://example.com/"));
    ctxns::RequestViewMut view(ctx);
    ASSERT_TRUE(interceptor.modify_before_transmit(view, components, bag).has_value());
    const auto* in_bag = bag.load<CaptureTamberConnection>();
    ASSERT_NE(in_bag, nullptr);
    // The bag and the request must share one slot; otherwise a connection recorded through the
    // request would not be visible through the bag.
    EXPECT_TRUE(in_bag->same_slot(*ctx.request()->extensions().get<CaptureTamberConnection>()));
    // Stores a copy and not the pointer, because the next attempt changes what the bag holds.
    stored.push_back(*in_bag);
  }
  // With a reused slot, the second attempt could end up poisoning the connection of the first.
  EXPECT_FALSE(stored[0].same_slot(stored[1]));
}

}  // namespace
