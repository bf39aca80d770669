#include "klt_tamber_runtime/client/orchestrator/operation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_types/retry_config.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace op = klt_tamber_runtime::client::orchestrator::operation;
using harness::Record;
using harness::Reply;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;
using klt_tamber_types::retry::RetryConfig;

struct Path {
  static constexpr std::string_view TYPE_PATH = "optest::Path";
  std::string path;
  void debug_fmt(base::Formatter& f) const { f.debug(path); }
};
struct Text {
  static constexpr std::string_view TYPE_PATH = "optest::Text";
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.debug(text); }
};
struct Failed final : base::Error {
  static constexpr std::string_view TYPE_PATH = "optest::Failed";
  uint16_t status;
  explicit Failed(uint16_t s) : status(s) {}
  std::string display() const override { return "failed with " + std::to_string(status); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("Failed").field("status", status).finish();
  }
  std::optional<api::retries::classifiers::ErrorKind> retryable_error_kind() const {
    if (status == 503) return api::retries::classifiers::ErrorKind::TransientError;
    return std::nullopt;
  }
};
using Op = op::Operation<Path, Text, Failed>;
using Builder = op::OperationBuilder<Path, Text, Failed>;
using OrchError = api::orchestrator::OrchestratorError<Failed>;

// The scripted connector and this error's classifier, as an instance-metadata client would add them.
api::runtime_plugin::StaticRuntimePlugin transport(std::shared_ptr<Record> record,
                                                   std::vector<Reply> replies) {
  api::runtime_components::RuntimeComponentsBuilder b("transport");
  b.set_http_client(harness::ScriptedClient(std::move(record), std::move(replies), std::nullopt))
      .push_retry_classifier(
          klt_tamber_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<Failed>{});
  return api::runtime_plugin::StaticRuntimePlugin().with_runtime_components(std::move(b));
}

Builder named(std::string service) {
  return Builder()
      .service_name(std::move(service))
      .operation_name("get")
      .endpoint_url("http://169.254.0.1:80")
      .no_auth()
      .serializer([](Path p) -> base::Result<Request, base::BoxError> {
        return Request("GET", p.path, SdkBody::from(""));
      });
}

using DeserializeFn = std::function<base::Result<Text, OrchError>(const Response&)>;
DeserializeFn by_status() {
  return [](const Response& r) -> base::Result<Text, OrchError> {
    if (r.status().is_success()) return Text{std::string(r.body().bytes().value_or(""))};
    return base::err(OrchError::operation(Failed(r.status().as_u16())));
  };
}

base::Result<Text, Op::SdkError> call(const Op& o, std::string path) {
  return harness::run(o.invoke(Path{std::move(path)}));
}

RetryConfig attempts(uint32_t n) {
  RetryConfig c = RetryConfig::standard();
  c.with_max_attempts(n).with_initial_backoff(base::Duration::from_millis(1));
  return c;
}

TEST(AdHocOperation, RunsOnTheDefaultsWithItsOwnEndpointAndRetries) {
  auto record = std::make_shared<Record>();
  auto o = named("vrenn-retries")
               .standard_retry(attempts(3))
               .deserializer(by_status())
               .runtime_plugin(transport(record, {Reply::with_status(503), Reply{}}))
               .build();
  EXPECT_EQ(o.service_name(), "vrenn-retries");
  EXPECT_EQ(o.operation_name(), "get");
  // Eight defaults, the builder's own plugin, then the added one.
  EXPECT_EQ(o.runtime_plugins().client_plugins().size(), 10u);
  auto out = call(o, "/latest/meta");
  ASSERT_TRUE(out.has_value()) << base::debug(out.error());
  EXPECT_EQ(out->text, "ok");
  ASSERT_EQ(record->sent.size(), 2u);
  for (const auto& line : record->sent) {
    EXPECT_EQ(line.rfind("GET http://169.254.0.1:80/latest/meta ", 0), 0u) << line;
    EXPECT_EQ(line.find("authorization"), std::string::npos) << "no-auth signs nothing";
  }
}

TEST(AdHocOperation, NoRetryAfterStandardRetryNeverRetriesButKeepsTheConfig) {
  auto record = std::make_shared<Record>();
  std::optional<uint32_t> seen_attempts;
  auto probe = [&](api::interceptors::error::ErrorKind, klt_tamber_types::config_bag::ConfigBag& bag) {
    if (const auto* c = bag.load<RetryConfig>()) seen_attempts = c->max_attempts();
  };
  auto o = named("vrenn-no-retry")
               .standard_retry(attempts(3))
               .no_retry()
               .deserializer(by_status())
               .interceptor(harness::ScriptedInterceptor("probe", record, {}, probe))
               .runtime_plugin(transport(record, {Reply::with_status(503), Reply{}}))
               .build();
  auto out = call(o, "/x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(record->sent.size(), 1u);
  EXPECT_EQ(seen_attempts, 3u);
}

TEST(AdHocOperation, DeserializerErrorsReachTheCallerByKind) {
  struct Case {
    std::string name;
    std::function<OrchError()> error;
    size_t variant;  // index in SdkError's variant
  };
  const Case cases[] = {
      {"own error", [] { return OrchError::operation(Failed(418)); }, 4},
      {"time-out", [] { return OrchError::timeout(fakes::msg("slow")); }, 1},
      {"connector", [] { return OrchError::connector(api::result::ConnectorError::io(fakes::msg("reset"))); },
       2},
      {"response", [] { return OrchError::response(fakes::msg("garbled")); }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<Record>();
    auto o = named("vrenn-errors")
                 .deserializer(
                     [&c](const Response&) -> base::Result<Text, OrchError> { return base::err(c.error()); })
                 .runtime_plugin(transport(record, {Reply{}}))
                 .build();
    auto out = call(o, "/x");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().variant().index(), c.variant) << base::debug(out.error());
    if (const auto* se = out.error().as<api::result::ServiceError<Failed, Response>>()) {
      EXPECT_EQ(se->source.status, 418);
    }
  }
}

// Lets through every target at `level` but the ones it names.
class AllBut final : public base::log::Filter {
 public:
  AllBut(base::log::Level level, std::vector<std::string> off) : level_(level), off_(std::move(off)) {}
  base::log::Level max_level() const override { return level_; }
  bool enabled(base::log::Level level, std::string_view target) const override {
    return level <= level_ && std::find(off_.begin(), off_.end(), target) == off_.end();
  }

 private:
  base::log::Level level_;
  std::vector<std::string> off_;
};

// The call's span names the ad-hoc service and operation on every orchestrator event inside it; a
// filter that does not want the span's target leaves it out, and the events stand in the spans
// beneath it alone.
TEST(AdHocOperation, InvokeSpanNamesServiceAndMethodWhereItIsWanted) {
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted);
    base::log::ScopedCapture capture(base::log::Level::Debug);
    if (!wanted) {
      base::log::set_filter(std::make_shared<AllBut>(base::log::Level::Debug,
                                                     std::vector<std::string>{std::string(op::TARGET)}));
    }
    auto record = std::make_shared<Record>();
    auto o =
        named("vrenn-span").deserializer(by_status()).runtime_plugin(transport(record, {Reply{}})).build();
    ASSERT_TRUE(call(o, "/x").has_value());
    const std::string head = "invoke{rpc.service=\"vrenn-span\" rpc.method=\"get\"}:";
    size_t in_try_op = 0;
    for (const auto& e : capture.sink().events()) {
      const std::string* span = e.field("span");
      if (e.target != "klt_tamber_runtime::client::orchestrator" || span == nullptr) continue;
      EXPECT_EQ(span->rfind(head, 0), wanted ? 0u : std::string::npos) << *span;
      EXPECT_EQ(span->find("invoke"), wanted ? 0u : std::string::npos) << *span;
      in_try_op += span->find("try_op") != std::string::npos;
    }
    EXPECT_GT(in_try_op, 0u);
  }
}

TEST(AdHocOperationDeathTest, BuildNeedsBothNamesServiceFirst) {
  EXPECT_DEATH(Builder().build(), "service_name required");
  EXPECT_DEATH(Builder().operation_name("get").build(), "service_name required");
  EXPECT_DEATH(Builder().service_name("vrenn").build(), "operation_name required");
}

TEST(FnSerDe, RenderTheirNames) {
  op::FnSerializer<Path> s(
      [](Path) -> base::Result<Request, base::BoxError> { return Request("GET", "/", SdkBody::from("")); });
  op::FnDeserializer<Text, Failed> d(by_status());
  EXPECT_EQ(base::debug(s), "FnSerializer");
  EXPECT_EQ(base::debug(d), "FnDeserializer");
}

}  // namespace
