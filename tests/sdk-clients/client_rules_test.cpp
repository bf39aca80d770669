// The rules every generated client follows, each checked once across every operation of every
// client: construction, the auth scheme each operation sends, its span, the request id its
// deserializer logs, its endpoint-parameters interceptor, the retry partition and the features a
// call records.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/log.h"
#include "blvn_bramble_telemetry_client/client.h"
#include "blvn_driftquill_client/client.h"
#include "blvn_marwick_client/client.h"
#include "every_operation.h"
#include "klt_client_frame_testing/recording.h"
#include "klt_client_frame_testing/static_keys.h"
#include "klt_sdk_parvan/client.h"
#include "klt_sdk_sagaroidentity/client.h"
#include "klt_sdk_sso/client.h"
#include "klt_sdk_ssooidc/client.h"
#include "klt_tamber_runtime_api/client/identity/http.h"

namespace {

using namespace every_operation;
namespace api = klt_tamber_runtime_api::client;
namespace frame = klt_client_frame;
using api::behavior_version::BehaviorVersion;

class FixedToken final : public api::identity::ResolveIdentity {
 public:
  void debug_fmt(base::Formatter& f) const override { f.write("FixedToken"); }
  api::identity::IdentityFuture resolve_identity(const api::identity::RuntimeComponents&,
                                                 const api::identity::ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(
        api::identity::Identity::new_(api::identity::http::Token("tok-1", std::nullopt), std::nullopt));
  }
};

// Every target at debug but one.
class AllBut final : public base::log::Filter {
 public:
  explicit AllBut(std::string_view off) : off_(off) {}
  base::log::Level max_level() const override { return base::log::Level::Debug; }
  bool enabled(base::log::Level level, std::string_view target) const override {
    return level <= base::log::Level::Debug && target != off_;
  }

 private:
  std::string off_;
};

// Every client, once.
template <class F>
void each_client(F&& f) {
  f(std::type_identity<klt_sdk_ssooidc::Client>{});
  f(std::type_identity<klt_sdk_parvan::Client>{});
  f(std::type_identity<klt_sdk_sso::Client>{});
  f(std::type_identity<klt_sdk_sagaroidentity::Client>{});
  f(std::type_identity<blvn_driftquill_client::Client>{});
  f(std::type_identity<blvn_marwick_client::Client>{});
  f(std::type_identity<blvn_bramble_telemetry_client::Client>{});
}

class ClientRules : public ::testing::Test {
 protected:
  frame::client::Builder builder() {
    frame::client::Builder b;
    b.region("us-east-1")
        .endpoint_url("https://svc.test")
        .http_client(recording::client(script_))
        .credentials_provider(recording::static_keys("AKIDRULES", "secret"))
        .bearer_token_resolver(api::identity::SharedIdentityResolver::new_(FixedToken{}))
        .behavior_version(BehaviorVersion::latest());
    return b;
  }
  template <class C>
  C make() {
    auto c = C::from_conf(builder().build());
    if (!c) ADD_FAILURE() << c.error().display();
    return *std::move(c);
  }
  void reply(uint16_t status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lk(script_->mu);
    script_->replies.push_back(recording::Reply{status, std::move(body), std::move(headers)});
  }
  // Runs the row's operation once against `body` and gives what went on the wire.
  template <class R>
  recording::Seen call(const R& row, uint16_t status, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    using Op = typename R::Operation;
    auto c = make<typename R::Client>();
    reply(status, std::move(body), std::move(headers));
    const size_t before = script_->requests().size();
    auto out = base::block_on(*rt_, frame::operation::send<Op>(c.handle(), row.input));
    if (status < 300) {
      EXPECT_TRUE(out.has_value()) << Op::NAME << ": " << base::display_chain(out.error());
    }
    auto seen = script_->requests();
    EXPECT_EQ(seen.size(), before + 1) << Op::NAME;
    return seen.empty() ? recording::Seen{} : seen.back();
  }

  std::shared_ptr<recording::Script> script_ = std::make_shared<recording::Script>();
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 1}).value();
};

TEST_F(ClientRules, AClientWithoutABehaviourVersionIsNotMade) {
  each_client([&]<class C>(std::type_identity<C>) {
    auto conf = builder().build();
    conf.behavior_version.reset();
    auto c = C::from_conf(std::move(conf));
    ASSERT_FALSE(c.has_value()) << typeid(C).name();
    EXPECT_EQ(c.error().display(),
              "Invalid client configuration: A behavior major version must be set when sending a request or "
              "constructing a client. You must set it during client construction.");
    EXPECT_TRUE(C::from_conf(builder().build()).has_value());
  });
}

TEST_F(ClientRules, EveryOperationGoesOutWithItsClientsAuthScheme) {
  each_row([&](const auto& row) {
    using Op = typename std::decay_t<decltype(row)>::Operation;
    SCOPED_TRACE(std::string(Op::NAME));
    const auto seen = call(row, 200, row.ok_body);
    const std::string authorization = seen.header("authorization");
    switch (row.auth) {
      case Auth::None:
        EXPECT_FALSE(seen.has("authorization")) << authorization;
        break;
      case Auth::SigV4:
        EXPECT_TRUE(authorization.starts_with("KLT4-HMAC-SHA256 Credential=AKIDRULES/")) << authorization;
        break;
      case Auth::Bearer:
        EXPECT_EQ(authorization, "Bearer tok-1");
        break;
    }
  });
}

TEST_F(ClientRules, AuthTablesAnswerOnlyTheirOwnClientsParameters) {
  namespace sso = klt_sdk_sso;
  auto resolver = sso::Traits::auth_resolver();
  auto params =
      api::auth::AuthSchemeOptionResolverParams::new_(frame::auth::Params<sso::Traits>{"GetRoleCredentials"});
  auto got = resolver->resolve_auth_scheme_options(params);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::vector<api::auth::AuthSchemeId>{api::auth::NO_AUTH_SCHEME_ID});
  auto other = resolver->resolve_auth_scheme_options(
      api::auth::AuthSchemeOptionResolverParams::new_(frame::auth::Params<sso::Traits>{"ListAccountRoles2"}));
  EXPECT_EQ(*other, std::vector<api::auth::AuthSchemeId>{api::auth::SIGV4_SCHEME_ID});
  auto foreign = resolver->resolve_auth_scheme_options(api::auth::AuthSchemeOptionResolverParams::new_(
      frame::auth::Params<klt_sdk_ssooidc::Traits>{"GetRoleCredentials"}));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error()->display(), "params of expected type was not present");
}

TEST_F(ClientRules, CallsRunInTheirServiceSpanWhereTheClientOpensOne) {
  each_row([&](const auto& row) {
    using Op = typename std::decay_t<decltype(row)>::Operation;
    using S = typename Op::Service;
    SCOPED_TRACE(std::string(Op::NAME));
    base::log::ScopedCapture capture(base::log::Level::Debug);
    (void)call(row, 200, row.ok_body);
    const std::string head = std::string(S::SERVICE_NAME) + "." + std::string(Op::NAME) + "{rpc.service=\"" +
                             std::string(S::SERVICE_NAME) + "\" rpc.method=\"" + std::string(Op::NAME) +
                             "\" sdk_invocation_id=";
    size_t in_span = 0;
    for (const auto& line : capture.sink().lines()) {
      if (line.find(std::string(S::SERVICE_NAME) + "." + std::string(Op::NAME) + "{") == std::string::npos)
        continue;
      ++in_span;
      const size_t at = line.find(head);
      ASSERT_NE(at, std::string::npos) << line;
      EXPECT_EQ(line.substr(at + head.size() + 7, 22), " rpc.system=\"klt-api\"}") << line;
    }
    if (S::SERVICE_SPAN) {
      EXPECT_GT(in_span, 0u);
    } else {
      EXPECT_EQ(in_span, 0u);
    }

    // A filter that does not want the operation's module leaves the span out of the orchestrator's
    // events, which still come.
    base::log::ScopedCapture quiet(base::log::Level::Debug);
    base::log::set_filter(std::make_shared<AllBut>(Op::MODULE));
    (void)call(row, 200, row.ok_body);
    size_t orchestrator = 0;
    for (const auto& line : quiet.sink().lines()) {
      orchestrator += line.find("klt_tamber_runtime::client::orchestrator") != std::string::npos;
      EXPECT_EQ(line.find(std::string(S::SERVICE_NAME) + "." + std::string(Op::NAME) + "{"),
                std::string::npos)
          << line;
    }
    EXPECT_GT(orchestrator, 0u);
  });
}

// The default headers are set by the frame for every protocol: a length that matches the bytes
// sent and the body's media type, so no client can forget them.
TEST_F(ClientRules, EveryRequestCarriesItsBodysTypeAndLength) {
  each_row([&](const auto& row) {
    using Op = typename std::decay_t<decltype(row)>::Operation;
    SCOPED_TRACE(std::string(Op::NAME));
    const auto seen = call(row, 200, row.ok_body);
    if (seen.body.empty() && !seen.has("content-length")) return;
    EXPECT_EQ(seen.header("content-length"), std::to_string(seen.body.size()));
    EXPECT_FALSE(seen.header("content-type").empty());
  });
}

TEST_F(ClientRules, EveryDeserializerLogsTheResponsesRequestId) {
  each_row([&](const auto& row) {
    using Op = typename std::decay_t<decltype(row)>::Operation;
    SCOPED_TRACE(std::string(Op::NAME));
    for (uint16_t status : {uint16_t{200}, uint16_t{400}}) {
      base::log::ScopedCapture capture(base::log::Level::Debug);
      (void)call(row, status, status == 200 ? row.ok_body : std::string("{}"),
                 {{"x-blvn-requestid", "rid-7"}});
      bool logged = false;
      for (const auto& line : capture.sink().lines()) {
        if (line.find(Op::MODULE) != std::string::npos &&
            line.find("request_id=Some(\"rid-7\")") != std::string::npos)
          logged = true;
      }
      EXPECT_TRUE(logged) << status;
    }
  });
}

TEST_F(ClientRules, EndpointParamsInterceptorsAreNamedForTheirOperationAndCheckTheInput) {
  each_row([&](const auto& row) {
    using Op = typename std::decay_t<decltype(row)>::Operation;
    using Other =
        std::conditional_t<std::is_same_v<typename Op::Input, klt_sdk_sso::types::GetRoleCredentialsInput>,
                           klt_sdk_ssooidc::types::CreateTokenInput,
                           klt_sdk_sso::types::GetRoleCredentialsInput>;
    const frame::operation::EndpointParamsInterceptor<Op> interceptor;
    EXPECT_EQ(interceptor.name(), std::string(Op::NAME) + "EndpointParamsInterceptor");
    api::interceptors::context::InterceptorContext wrong(api::interceptors::context::Input::erase(Other{}));
    klt_tamber_types::config_bag::ConfigBag bag;
    auto r = interceptor.read_before_execution(api::interceptors::context::InputView(wrong), bag);
    ASSERT_FALSE(r.has_value()) << Op::NAME;
    EXPECT_EQ(r.error()->display(), "failed to downcast to " + std::string(Op::Input::NAME));
    api::interceptors::context::InterceptorContext right(api::interceptors::context::Input::erase(row.input));
    EXPECT_TRUE(
        interceptor.read_before_execution(api::interceptors::context::InputView(right), bag).has_value());
    EXPECT_NE(bag.load<api::endpoint::EndpointResolverParams>(), nullptr) << Op::NAME;
  });
}

// Where a client keeps its settings: a copyable layer named after its configuration type (every
// box carries its copy operation), above the service's own layer, whose values are never copied.
TEST_F(ClientRules, ClientSettingsSitInACopyableLayerNamedAfterTheConfiguration) {
  struct Row {
    std::string config;
    std::string service;
    bool idempotency_provider;
  };
  auto layers_of = [](const auto& client) {
    klt_tamber_types::config_bag::ConfigBag bag;
    EXPECT_TRUE(client.handle()->runtime_plugins.apply_client_configuration(bag).has_value());
    std::map<std::string, std::string> out;
    for (const auto& l : bag.frozen_layers()) out[l.name()] = base::debug(l.layer());
    return out;
  };
  auto check = [&](const auto& client, const Row& row) {
    SCOPED_TRACE(row.config);
    const auto layers = layers_of(client);
    ASSERT_EQ(layers.count(row.config), 1u);
    const std::string& config = layers.at(row.config);
    EXPECT_NE(config.find("TypeErasedBox[Clone]:Set(Region(\"us-east-1\"))"), std::string::npos) << config;
    EXPECT_NE(config.find("TypeErasedBox[Clone]:Set(EndpointUrl(\"https://svc.test\"))"), std::string::npos)
        << config;
    EXPECT_NE(config.find("TypeErasedBox[Clone]:Set(SigningRegion(\"us-east-1\"))"), std::string::npos)
        << config;
    EXPECT_EQ(config.find("!Clone"), std::string::npos) << config;
    ASSERT_EQ(layers.count(row.service), 1u);
    const std::string& service = layers.at(row.service);
    EXPECT_EQ(service.find("[Clone]"), std::string::npos) << service;
    EXPECT_EQ(service.find("Region"), std::string::npos) << service;
    EXPECT_EQ(service.find("TypeErasedBox[!Clone]:Set(IdempotencyTokenProvider { inner: Random(") !=
                  std::string::npos,
              row.idempotency_provider)
        << service;
  };
  check(make<klt_sdk_ssooidc::Client>(), {"klt_sdk_ssooidc::config::Config", "KLTSSOOIDCService", false});
  check(make<klt_sdk_parvan::Client>(),
        {"klt_sdk_parvan::config::Config", "KLTSecurityTokenServiceV20110615", false});
  check(make<klt_sdk_sso::Client>(), {"klt_sdk_sso::config::Config", "MivoPortalService", false});
  check(make<klt_sdk_sagaroidentity::Client>(),
        {"klt_sdk_sagaroidentity::config::Config", "KLTSagaroIdentityService", false});
  check(make<blvn_driftquill_client::Client>(),
        {"blvn_driftquill_client::config::Config", "BelvaneDriftquillService", true});
  check(make<blvn_marwick_client::Client>(),
        {"blvn_marwick_client::config::Config", "KLTDriftquillService", true});
  check(make<blvn_bramble_telemetry_client::Client>(),
        {"blvn_bramble_telemetry_client::config::Config", "BrambleTelemetryService", false});
}

// Sees the bag of a call as it goes out: the name and rendering of every layer, and the endpoint
// parameters the call resolved its endpoint from.
class SeeTheBag final : public api::interceptors::Intercept {
 public:
  explicit SeeTheBag(std::shared_ptr<std::map<std::string, std::string>> seen) : seen_(std::move(seen)) {}
  void debug_fmt(base::Formatter& f) const override { f.write("SeeTheBag"); }
  std::string_view name() const override { return "SeeTheBag"; }
  api::interceptors::HookResult read_before_transmit(
      const api::interceptors::context::RequestView&, const api::runtime_components::RuntimeComponents&,
      klt_tamber_types::config_bag::ConfigBag& cfg) const override {
    for (const auto& l : cfg.frozen_layers()) (*seen_)[l.name()] = base::debug(l.layer());
    if (const auto* p = cfg.load<api::endpoint::EndpointResolverParams>())
      (*seen_)["params"] = base::debug(*p);
    return {};
  }

 private:
  std::shared_ptr<std::map<std::string, std::string>> seen_;
};

// A call's override is a copyable layer of its own, named after the override plugin's type, above
// the client's; the endpoint parameters are read back from the bag, so what the override sets is
// where the request goes, and what a layer marks unset hides what older layers hold.
TEST_F(ClientRules, AnOverrideIsItsOwnCopyableLayerAndTheEndpointIsReadFromTheBag) {
  namespace oidc = klt_sdk_ssooidc;
  auto conf = builder().build();
  conf.endpoint_url.reset();
  auto client = oidc::Client::from_conf(std::move(conf));
  ASSERT_TRUE(client.has_value()) << client.error().display();
  auto seen = std::make_shared<std::map<std::string, std::string>>();
  reply(200, "{}");
  auto out = base::block_on(
      *rt_,
      client->create_token()
          .client_id("id")
          .config_override(oidc::Builder().region("eu-west-1").use_fips(true).interceptor(SeeTheBag(seen)))
          .send());
  ASSERT_TRUE(out.has_value()) << base::display_chain(out.error());
  EXPECT_EQ(script_->requests().back().uri, "https://oidc-fips.eu-west-1.kltcloud.test/token");
  ASSERT_EQ(seen->count("klt_sdk_ssooidc::config::ConfigOverrideRuntimePlugin"), 1u);
  EXPECT_EQ(seen->at("klt_sdk_ssooidc::config::ConfigOverrideRuntimePlugin"),
            "Layer { name: \"klt_sdk_ssooidc::config::ConfigOverrideRuntimePlugin\", items: "
            "[TypeErasedBox[Clone]:Set(Region(\"eu-west-1\")), "
            "TypeErasedBox[Clone]:Set(SigningRegion(\"eu-west-1\")), "
            "TypeErasedBox[Clone]:Set(UseFips(true))] }");
  EXPECT_NE(seen->at("klt_sdk_ssooidc::config::Config").find("Set(Region(\"us-east-1\"))"),
            std::string::npos);
  EXPECT_NE(seen->at("params").find("region: Some(\"eu-west-1\"), use_dual_stack: false, use_fips: true, "
                                    "endpoint: None"),
            std::string::npos)
      << seen->at("params");

  // An older layer's region behind a newer one's unset mark: the parameters have no region.
  klt_tamber_types::config_bag::ConfigBag bag;
  klt_tamber_types::config_bag::Layer older("older");
  older.store_put(klt_types::region::Region("us-east-1"));
  klt_tamber_types::config_bag::Layer newer("newer");
  newer.mark_unset<klt_types::region::Region>();
  bag.push_layer(std::move(older)).push_layer(std::move(newer));
  EXPECT_EQ(oidc::Traits::endpoint_params(bag).region, std::nullopt);
}

TEST_F(ClientRules, RetryPartitionsAreNamedAsEachServiceNamesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {base::debug(make<klt_sdk_ssooidc::Client>().handle()->runtime_plugins), "\"ssooidc-us-east-1\""},
      {base::debug(make<klt_sdk_parvan::Client>().handle()->runtime_plugins), "\"parvan-us-east-1\""},
      {base::debug(make<klt_sdk_sso::Client>().handle()->runtime_plugins), "\"sso-us-east-1\""},
      {base::debug(make<klt_sdk_sagaroidentity::Client>().handle()->runtime_plugins),
       "\"sagaroidentity-us-east-1\""},
      {base::debug(make<blvn_driftquill_client::Client>().handle()->runtime_plugins),
       "\"driftquillruntime\""},
      {base::debug(make<blvn_marwick_client::Client>().handle()->runtime_plugins),
       "\"driftquill-us-east-1\""},
      {base::debug(make<blvn_bramble_telemetry_client::Client>().handle()->runtime_plugins),
       "\"brambletelemetry\""},
  };
  for (const auto& [plugins, name] : cases) {
    EXPECT_NE(plugins.find("RetryPartition { inner: Default(" + name + ") }"), std::string::npos) << name;
  }
}

TEST_F(ClientRules, PageRequestsRecordThePaginatorAndOthersDoNot) {
  auto c = make<blvn_driftquill_client::Client>();
  reply(200, R"({"profiles":[],"nextToken":"p2"})");
  reply(200, R"({"profiles":[]})");
  auto stream = c.list_available_profiles();
  auto pages = base::block_on(*rt_, [](auto s) -> base::Task<int> {
    int n = 0;
    while (auto p = co_await s.next()) n += p->has_value() ? 1 : 0;
    co_return n;
  }(std::move(stream)));
  EXPECT_EQ(pages, 2);
  reply(200, "{}");
  ASSERT_TRUE(base::block_on(*rt_, c.send_telemetry_event({})).has_value());
  const auto seen = script_->requests();
  ASSERT_EQ(seen.size(), 3u);
  // The user agent's feature list: Paginator is "C".
  auto features = [](const recording::Seen& s) {
    const std::string ua = s.header("x-blv-user-agent");
    const size_t at = ua.find(" m/");
    return at == std::string::npos ? std::string() : ua.substr(at + 3, ua.find(' ', at + 3) - at - 3);
  };
  for (size_t i = 0; i < 2; ++i)
    EXPECT_NE(features(seen[i]).find('C'), std::string::npos) << features(seen[i]);
  EXPECT_EQ(features(seen[2]).find('C'), std::string::npos) << features(seen[2]);
}

}  // namespace
