// One operation through the default plugins end to end: the default HTTPS client of each stack to a
// local HTTPS service (a GnuTLS front over an HTTP/1.1 test server) that throttles twice and then
// answers. The client retries under the standard strategy and the process-wide retry quota.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "fake_https/tls_front.h"
#include "harness.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client/tls.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime/client/auth/no_auth.h"
#include "klt_tamber_runtime/client/defaults.h"
#include "klt_tamber_runtime/client/retries/classifiers.h"
#include "klt_tamber_runtime/client/retries/strategy.h"
#include "klt_tamber_types/retry_config.h"
#include "tls_testing/pki.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
namespace orch = klt_tamber_runtime::client::orchestrator;
using api::behavior_version::BehaviorVersion;
using api::runtime_components::RuntimeComponentsBuilder;
using api::runtime_plugin::RuntimePlugins;
using api::runtime_plugin::StaticRuntimePlugin;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;

struct Greeting {
  static constexpr std::string_view TYPE_PATH = "e2e::Greeting";
  std::string text;
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Greeting").field("text", text).finish(); }
};

// The service's own error: 429 is modelled as throttling.
struct ServiceError final : base::Error {
  static constexpr std::string_view TYPE_PATH = "e2e::ServiceError";
  uint16_t status = 0;
  explicit ServiceError(uint16_t s) : status(s) {}
  std::string display() const override { return "service answered " + std::to_string(status); }
  void debug_fmt(base::Formatter& f) const override {
    f.debug_struct("ServiceError").field("status", status).finish();
  }
  std::optional<api::retries::classifiers::ErrorKind> retryable_error_kind() const {
    if (status == 429) return api::retries::classifiers::ErrorKind::ThrottlingError;
    return std::nullopt;
  }
};

struct Serializer : api::ser_de::SerializeRequest {
  void debug_fmt(base::Formatter& f) const override { f.write("Serializer"); }
  base::Result<Request, base::BoxError> serialize_input(ctxns::Input input, ConfigBag&) const override {
    auto in = std::move(input).downcast<Greeting>();
    Request r("POST", "/greet", SdkBody::from(in->text));
    r.headers().insert("content-type", std::string("text/plain"));
    return r;
  }
};
struct Deserializer : api::ser_de::DeserializeResponse {
  void debug_fmt(base::Formatter& f) const override { f.write("Deserializer"); }
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    if (response.status().is_success()) {
      return ctxns::Output::erase(Greeting{std::string(response.body().bytes().value_or(""))});
    }
    return base::err(
        ctxns::OrchestratorError::operation(ctxns::Error::erase(ServiceError(response.status().as_u16()))));
  }
};

struct EndpointParams {
  static constexpr std::string_view TYPE_PATH = "e2e::EndpointParams";
  void debug_fmt(base::Formatter& f) const { f.write("EndpointParams"); }
};

// The runtime's own timer, with every requested duration written down.
class RecordingSleep final : public klt_tamber_async::rt::sleep::AsyncSleep {
 public:
  struct Log {
    std::mutex mu;
    std::vector<base::Duration> requested;
  };
  std::shared_ptr<Log> log = std::make_shared<Log>();
  void debug_fmt(base::Formatter& f) const override { f.write("RecordingSleep"); }
  klt_tamber_async::rt::sleep::Sleep sleep(base::Duration d) const override {
    {
      std::lock_guard lk(log->mu);
      log->requested.push_back(d);
    }
    return klt_tamber_async::rt::sleep::TokioSleep{}.sleep(d);
  }
};

// Throttles the first two requests, then greets back.
class ThrottlingService {
 public:
  ThrottlingService(const std::string& cert, const std::string& key)
      : h1_([this](const test_servers::SeenRequest& r) { return answer(r); }),
        front_(options(cert, key, h1_.port())) {}
  std::string url() const { return front_.url("localhost", ""); }
  std::vector<test_servers::SeenRequest> seen() { return h1_.seen(); }

 private:
  static fake_https::TlsFront::Options options(const std::string& cert, const std::string& key, uint16_t h1) {
    fake_https::TlsFront::Options o;
    o.cert_file = cert;
    o.key_file = key;
    o.alpn = {"http/1.1"};
    o.h1_backend = h1;
    return o;
  }
  std::string answer(const test_servers::SeenRequest& r) {
    if (++count_ <= 2) {
      const std::string body = "{\"code\":\"Throttling\"}";
      return "HTTP/1.1 429 Too Many Requests\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
             body;
    }
    return test_servers::ok("hello, " + r.body);
  }
  std::atomic<int> count_{0};
  test_servers::H1Server h1_;
  fake_https::TlsFront front_;
};

class RetriedOperation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The service is on this machine: a proxy from the environment would stand between.
    for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
      ::unsetenv(v);
    pki_ = new tls::test::Pki();
    pki_->key("ca", "rsa2048");
    pki_->cert("ca", tls::test::Pki::kCa);
    pki_->key("srv", "rsa2048");
    pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");
    // The default clients trust the system's roots; this service's root is added to them.
    saved_ = klt_tamber_http_client::client::default_tls_factory();
    const std::string ca = tls::test::read_file(pki_->pem("ca"));
    klt_tamber_http_client::client::default_tls_factory() =
        [ca](const klt_tamber_http_client::TlsContext& context, klt_tamber_http_client::client::Stack stack) {
          klt_tamber_http_client::TlsContext with_ca = context;
          with_ca.extra_pem_certificates.push_back(ca);
          return klt_tamber_http_client::tls_connector::make_tls_connector(with_ca, stack);
        };
  }
  static void TearDownTestSuite() {
    klt_tamber_http_client::client::default_tls_factory() = saved_;
    delete pki_;
    pki_ = nullptr;
  }

  // The default plugins, then the operation's own: its endpoint, the no-auth scheme, its error's
  // classifier, three attempts and a short backoff so the test waits little on the real timer.
  static RuntimePlugins plugins(const std::string& endpoint, std::optional<BehaviorVersion> version,
                                const RecordingSleep& sleep, const std::string& partition) {
    klt_tamber_runtime::client::defaults::DefaultPluginInputs inputs;
    inputs.retry_partition_name = partition;
    inputs.behavior_version = version;
    RuntimeComponentsBuilder b("e2e_operation");
    b.set_auth_scheme_option_resolver(
         api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::NO_AUTH_SCHEME_ID}))
        .set_endpoint_resolver(orch::endpoints::StaticUriEndpointResolver(endpoint))
        .set_sleep_impl(sleep)
        .push_retry_classifier(
            klt_tamber_runtime::client::retries::classifiers::ModeledAsRetryableClassifier<ServiceError>{});
    Layer layer("e2e_operation");
    layer.store_put(
        api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(Serializer{})));
    layer.store_put(api::ser_de::SharedResponseDeserializer(
        api::ser_de::SharedResponseDeserializer::new_(Deserializer{})));
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
    layer.store_put(api::endpoint::EndpointResolverParams::new_(EndpointParams{}));
    auto retry = klt_tamber_types::retry::RetryConfig::standard();
    retry.with_max_attempts(3).with_initial_backoff(INITIAL_BACKOFF);
    layer.store_put(retry);
    return RuntimePlugins()
        .with_client_plugins(klt_tamber_runtime::client::defaults::default_plugins(std::move(inputs)))
        .with_client_plugin(klt_tamber_runtime::client::auth::no_auth::NoAuthRuntimePlugin())
        .with_client_plugin(StaticRuntimePlugin()
                                .with_config(std::move(layer).freeze())
                                .with_runtime_components(std::move(b)));
  }

  static constexpr base::Duration INITIAL_BACKOFF = base::Duration::from_millis(20);
  static tls::test::Pki* pki_;
  static klt_tamber_http_client::client::TlsFactory saved_;
};

tls::test::Pki* RetriedOperation::pki_ = nullptr;
klt_tamber_http_client::client::TlsFactory RetriedOperation::saved_;

TEST_F(RetriedOperation, ThrottledTwiceThenAnswersOnTheThirdAttempt) {
  struct Case {
    std::optional<BehaviorVersion> version;
    std::string stack;
  };
  const Case cases[] = {{std::nullopt, "1.x"}, {BehaviorVersion::v2024_03_28(), "0.x"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stack);
    ThrottlingService svc(pki_->pem("srv").string(), pki_->key_path("srv").string());
    RecordingSleep sleep;
    // A partition of its own: the retry quota is shared process-wide by name.
    auto p = plugins(svc.url(), c.version, sleep, "e2e-retried-" + std::to_string(n++));
    ctxns::Input in = ctxns::Input::erase(Greeting{"world"});
    auto out = harness::run([](RuntimePlugins plugins,
                               ctxns::Input i) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
      co_return co_await orch::invoke("Greeter", "Greet", std::move(i), plugins);
    }(std::move(p), std::move(in)));
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    ASSERT_NE(out->borrow_as<Greeting>(), nullptr);
    EXPECT_EQ(out->borrow_as<Greeting>()->text, "hello, world");

    auto seen = svc.seen();
    ASSERT_EQ(seen.size(), 3u) << "three attempts";
    for (const auto& r : seen) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/greet");
      EXPECT_EQ(r.body, "world") << "every attempt starts from the serialized request";
      EXPECT_EQ(r.headers.count("authorization"), 0u) << "no-auth signs nothing";
    }
    // Every other sleep the call asks for is a time limit of a second or more (load time-outs,
    // throughput checks); the backoffs are the short ones: attempt n waits at most
    // initial_backoff * 2^(n-1), jittered down from there.
    std::vector<base::Duration> backoffs;
    {
      std::lock_guard lk(sleep.log->mu);
      for (const auto d : sleep.log->requested) {
        if (d < base::Duration::from_secs(1)) backoffs.push_back(d);
      }
    }
    ASSERT_EQ(backoffs.size(), 2u) << base::debug(sleep.log->requested);
    EXPECT_LT(backoffs[0], INITIAL_BACKOFF);
    EXPECT_LT(backoffs[1], base::Duration::from_millis(40));
  }
}

}  // namespace
