// One signed operation end to end: the orchestrator with the SigV4 scheme and our HTTPS client,
// to a local HTTPS service (a GnuTLS front over an HTTP/1.1 test server) that checks each request
// it receives, exactly as received, with the independent Python signer.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include "base/hex.h"
#include "fake_https/tls_front.h"
#include "klt_credential_types/credentials.h"
#include "klt_runtime/auth.h"
#include "klt_runtime/auth/sigv4.h"
#include "klt_runtime_testing/support.h"
#include "klt_tamber_async/time.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client/engine.h"
#include "klt_tamber_http_client/stream.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime/client/orchestrator.h"
#include "klt_tamber_runtime/client/orchestrator/endpoints.h"
#include "klt_tamber_runtime_api/client/auth/static_resolver.h"
#include "klt_tamber_runtime_api/client/ser_de.h"
#include "klt_tamber_types/timeout.h"
#include "sigv4_signer_testing/run_signer.h"
#include "tls_testing/pki.h"

namespace {

namespace api = klt_tamber_runtime_api::client;
namespace ctxns = klt_tamber_runtime_api::client::interceptors::context;
namespace orch = klt_tamber_runtime::client::orchestrator;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Response;
using klt_tamber_types::SdkBody;
using klt_tamber_types::config_bag::ConfigBag;
using klt_tamber_types::config_bag::Layer;
using RuntimeComponents = api::runtime_components::RuntimeComponents;

// Runs a signed operation from typed input to the verdict of a local server that checks the
// signature on what it received. The fixture's plugins() gathers the components and the config
// layer, and call() drives orch::invoke on rt_, while connections get the executor of
// connector_rt_. On the server side judged() rebuilds the URL from the received request, asks the
// Python signer, and answers 200 or 403, which Deserializer hands back as an OpOutput. One test
// goes through TLS with SignedService; the other uses plain TCP with DialsTheTestServer, so
// endpoints with any host and port can be tried. Secret, region and service name must agree
// between the two sides, or correct signatures are refused.
constexpr std::string_view SECRET = "e2e/secret+key";

// Travels through the orchestrator type-erased: call() erases it and Serializer downcasts it
// again, so both must name this same type.
struct OpInput {
  static constexpr std::string_view TYPE_PATH = "e2e::OpInput";
  std::string json;
  void debug_fmt(base::Formatter& f) const { f.write("OpInput"); }
};
// On a refusal body holds the signer's reason, which the tests print when the status is not the
// expected one.
struct OpOutput {
  static constexpr std::string_view TYPE_PATH = "e2e::OpOutput";
  uint16_t status = 0;
  std::string body;
  void debug_fmt(base::Formatter& f) const { f.write("OpOutput"); }
};

struct Serializer : api::ser_de::SerializeRequest {
  void debug_fmt(base::Formatter& f) const override { f.write("Serializer"); }
  // The URI has just a path and a query; scheme and host come from the endpoint resolver that
  // plugins() sets.
  base::Result<Request, base::BoxError> serialize_input(ctxns::Input input, ConfigBag&) const override {
    auto in = std::move(input).downcast<OpInput>();
    // The escapes are there for the signature: %20 in the path and %7E in the query must be
    // canonicalised alike by our signer and the Python one. %7E stands for '~', which SigV4 leaves
    // unescaped in its canonical form, so the two sides differ if one of them skips that step.
    Request r("POST", "/items/a%20b?list=1&z=%7E", SdkBody::from(in->json));
    r.headers().insert("content-type", std::string("application/x-amz-json-1.0"));
    r.headers().insert("x-op-target", std::string("Items.Put"));
    return r;
  }
};
// Every answer becomes an output, so the test sees the service's verdict.
struct Deserializer : api::ser_de::DeserializeResponse {
  void debug_fmt(base::Formatter& f) const override { f.write("Deserializer"); }
  // A 403 is returned as an output too, so an error from call() means that the operation failed
  // somewhere other than in the service's verdict. A body without bytes at hand becomes an empty
  // string.
  ctxns::OutputOrError deserialize_nonstreaming(const Response& response) const override {
    return ctxns::Output::erase(
        OpOutput{response.status().as_u16(), std::string(response.body().bytes().value_or(""))});
  }
};

// Signs with SECRET in each case; the wrong-secret case changes the service's secret instead. A
// set token makes the credentials temporary ones, which adds the session token header to the
// request.
struct KeyResolver : api::identity::ResolveIdentity {
  explicit KeyResolver(std::optional<std::string> t) : token(std::move(t)) {}
  std::optional<std::string> token;
  void debug_fmt(base::Formatter& f) const override { f.write("KeyResolver"); }
  api::identity::IdentityFuture resolve_identity(const RuntimeComponents&, const ConfigBag&) const override {
    return api::identity::IdentityFuture::ready(klt_credential_types::into_identity(
        klt_credential_types::Credentials("E2EKEY", std::string(SECRET), token, std::nullopt, "test")));
  }
};

// Lets the first attempt go and declines any other, so one call() makes one request. The tests
// rely on this when they count what the server has seen.
struct NoRetry : api::retries::RetryStrategy {
  void debug_fmt(base::Formatter& f) const override { f.write("NoRetry"); }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_initial_request(
      const RuntimeComponents&, const ConfigBag&) const override {
    return api::retries::AttemptDecision::proceed();
  }
  base::Result<api::retries::AttemptDecision, base::BoxError> should_attempt_retry(
      const ctxns::InterceptorContext&, const RuntimeComponents&, const ConfigBag&) const override {
    return api::retries::AttemptDecision::decline();
  }
};

// Has no fields, since StaticUriEndpointResolver is given its URI when it is built. An instance
// still goes into the layer as the resolver's parameters.
struct EndpointParams {
  static constexpr std::string_view TYPE_PATH = "e2e::EndpointParams";
  void debug_fmt(base::Formatter& f) const { f.write("EndpointParams"); }
};

// The fake service: each request, with its headers as they arrived, goes to the Python signer's
// checking mode; 200 when the signature holds, 403 with the reason otherwise.
// The verdict of the Python signer on one request as received: 200 when the signature holds, 403
// with the reason otherwise.
std::string judged(const test_servers::SeenRequest& r, const std::string& secret, std::string_view scheme) {
  nlohmann::json headers = nlohmann::json::array();
  // Two strings in braces become the JSON array [name, value], not an object.
  for (const auto& [n, v] : r.headers) headers.push_back({n, v});
  // A request without a host header gives an empty host here, where at() alone would throw inside
  // the server's handler.
  auto host = r.headers.count("host") ? r.headers.at("host") : "";
  nlohmann::json one = {{"method", r.method}, {"uri", std::string(scheme) + "://" + host + r.target},
                        {"headers", headers}, {"body_hex", base::hex::encode(r.body)},
                        {"secret", secret},   {"region", "region-e"},
                        {"service", "svc-e"}, {"now", std::time(nullptr)}};
  nlohmann::json verdict;
  // A signer that cannot be run turns into a 403 whose body says so. The test then fails with that
  // text instead of an exception leaving the handler.
  try {
    verdict = sigv4_signer::run(nlohmann::json::array({one}), true).at(0);
  } catch (const std::exception& e) {
    verdict = std::string("signer did not run: ") + e.what();
  }
  // Null is the signer's word for a signature that holds; anything else is the reason for refusing
  // it.
  if (verdict.is_null()) return test_servers::ok("signature ok");
  // The reason is dumped before its length is taken, because dump() puts quotes around a string
  // and may add escapes, and content-length must count those bytes too.
  std::string why = verdict.dump();
  return "HTTP/1.1 403 Forbidden\r\ncontent-length: " + std::to_string(why.size()) + "\r\n\r\n" + why;
}

// Joins the TLS front to the HTTP/1.1 server behind it. The server's handler captures this, so the
// object has to stay where it was built.
class SignedService {
 public:
  SignedService(std::string secret, const std::string& cert, const std::string& key)
      : secret_(std::move(secret)),
        h1_([this](const test_servers::SeenRequest& r) { return judged(r, secret_, "https"); }),
        front_(options(cert, key, h1_.port())) {}
  // The name must be localhost, as that is the name the server certificate is issued for.
  std::string url() const { return front_.url("localhost", ""); }
  std::vector<test_servers::SeenRequest> seen() { return h1_.seen(); }

 private:
  // Static because the constructor calls it in its initialiser list, while front_ does not exist
  // yet. ALPN offers just http/1.1, the protocol that the backend speaks.
  static fake_https::TlsFront::Options options(const std::string& cert, const std::string& key, uint16_t h1) {
    fake_https::TlsFront::Options o;
    o.cert_file = cert;
    o.key_file = key;
    o.alpn = {"http/1.1"};
    o.h1_backend = h1;
    return o;
  }
  // The order of these three members matters. The handler in h1_ reads secret_, and front_ needs
  // the port of a server that already exists; destruction runs backwards, so the front goes first
  // and the secret last.
  std::string secret_;
  test_servers::H1Server h1_;
  fake_https::TlsFront front_;
};

class SignedOperation : public ::testing::Test {
 protected:
  // The keys and certificates are made once for the whole suite. Each key comes before its
  // certificate, and the CA before the server certificate that it signs.
  static void SetUpTestSuite() {
    pki_ = new tls::test::Pki();
    pki_->key("ca", "rsa2048");
    pki_->cert("ca", tls::test::Pki::kCa);
    pki_->key("srv", "rsa2048");
    pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  // Builds a client that trusts the test CA in place of the machine's own roots, so the handshake
  // depends on the suite's certificates and not on the host. The lambda holds copies of the
  // context and the executor, since it is called after this function has returned.
  api::http::SharedHttpClient https_client() {
    klt_tamber_http_client::TlsContext ctx;
    ctx.trust_native_roots = false;
    ctx.extra_pem_certificates = {tls::test::read_file(pki_->pem("ca"))};
    auto ex = connector_rt_->executor();
    return klt_tamber_http_client::client::build_with_connector_fn(
        [ctx, ex](const std::optional<api::http::HttpConnectorSettings>& settings,
                  const RuntimeComponents* c) {
          klt_tamber_http_client::client::ConnectorBuilder b;
          b.connector_settings = settings;
          // The components pointer may be null, and then the builder keeps its own default for
          // sleep.
          if (c != nullptr) b.sleep = c->sleep_impl();
          b.tls_context = ctx;
          // With proxies disabled the connection goes straight to the local server.
          b.proxy_config = klt_tamber_http_client::proxy::ProxyConfig::disabled();
          b.executor = ex;
          return klt_tamber_http_client::client::Connector(b.build());
        });
  }

  // Without an http argument the operation uses https_client(); the signed-host test passes its
  // own client. Components say how each step is done, and the frozen layer holds the values those
  // steps look up by type.
  api::runtime_plugin::RuntimePlugins plugins(
      const std::string& endpoint, std::optional<std::string> token,
      std::optional<api::http::SharedHttpClient> http = std::nullopt) {
    api::runtime_components::RuntimeComponentsBuilder b("e2e");
    b.set_auth_scheme_option_resolver(
         api::auth::static_resolver::StaticAuthSchemeOptionResolver({api::auth::SIGV4_SCHEME_ID}))
        .set_endpoint_resolver(orch::endpoints::StaticUriEndpointResolver(endpoint))
        .push_auth_scheme(klt_runtime::auth::sigv4::SigV4AuthScheme{})
        .set_identity_cache(fakes::FakeIdentityCache{})
        .set_identity_resolver(api::auth::SIGV4_SCHEME_ID, KeyResolver(std::move(token)))
        .set_retry_strategy(NoRetry{})
        .set_time_source(klt_tamber_async::time::SystemTimeSource{})
        .set_http_client(http ? *http : https_client());
    // The sleep implementation is set just when the runtime has a default one to offer.
    if (auto s = klt_tamber_async::rt::sleep::default_async_sleep()) b.set_sleep_impl(*s);
    Layer layer("e2e_operation");
    layer.store_put(
        api::ser_de::SharedRequestSerializer(api::ser_de::SharedRequestSerializer::new_(Serializer{})));
    layer.store_put(api::ser_de::SharedResponseDeserializer(
        api::ser_de::SharedResponseDeserializer::new_(Deserializer{})));
    layer.store_put(api::auth::AuthSchemeOptionResolverParams::new_(
        api::auth::static_resolver::StaticAuthSchemeOptionResolverParams{}));
    layer.store_put(api::endpoint::EndpointResolverParams::new_(EndpointParams{}));
    layer.store_put(klt_tamber_types::timeout::TimeoutConfig{});
    layer.store_put(klt_runtime::auth::SigV4OperationSigningConfig{});
    // Region and signing name are separate entries beside the default signing config. They must
    // equal the region-e and svc-e that judged() gives to the signer.
    layer.store_put(klt_types::region::SigningRegion("region-e"));
    layer.store_put(klt_types::SigningName("svc-e"));
    return api::runtime_plugin::RuntimePlugins().with_operation_plugin(
        api::runtime_plugin::StaticRuntimePlugin()
            .with_config(std::move(layer).freeze())
            .with_runtime_components(std::move(b)));
  }

  base::Result<ctxns::Output, ctxns::SdkError> call(api::runtime_plugin::RuntimePlugins p, std::string json) {
    // The input is built outside the coroutine: g++ 12 mishandles a temporary of its own there.
    ctxns::Input in = ctxns::Input::erase(OpInput{std::move(json)});
    // The lambda captures nothing and takes both values as parameters, so they live in the
    // coroutine's own frame until invoke has finished. block_on holds the test thread until then.
    return base::block_on(*rt_,
                          [](api::runtime_plugin::RuntimePlugins plugins,
                             ctxns::Input i) -> base::Task<base::Result<ctxns::Output, ctxns::SdkError>> {
                            co_return co_await orch::invoke("Svc", "PutItem", std::move(i), plugins);
                          }(std::move(p), std::move(in)));
  }

  // Static because SetUpTestSuite is static and runs before the first fixture object exists.
  static tls::test::Pki* pki_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 2}).value();
  std::shared_ptr<base::Runtime> connector_rt_ = base::Runtime::build({.worker_threads = 2}).value();
};

tls::test::Pki* SignedOperation::pki_ = nullptr;

// Dials the test server whatever host and port the URI names, so a request for a default port goes
// out exactly as it would to a service there.
struct DialsTheTestServer final : klt_tamber_http_client::engine::MakeConnection {
  explicit DialsTheTestServer(uint16_t p) : port(p) {}
  uint16_t port;
  base::Task<base::Result<klt_tamber_http_client::BoxStream, klt_tamber_http_client::BoxError>> connect(
      const klt_tamber_runtime_api::http::Uri&) const override {
    namespace asio = boost::asio;
    // The socket is opened on the executor that already runs this coroutine.
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket s(ex);
    // as_tuple delivers a failed connect as an error code instead of an exception, so it can be
    // returned through the Result.
    auto [ec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                         asio::as_tuple(asio::use_awaitable));
    if (ec) co_return base::err(klt_tamber_http_client::BoxError(base::StringError(ec.message())));
    // The stream is plain TCP even when the endpoint says https, so the test server can read the
    // request without a TLS front.
    co_return klt_tamber_http_client::BoxStream(
        std::make_unique<klt_tamber_http_client::TcpStream>(std::move(s)));
  }
};

// What the signer signs as the host is what the engine sends, however the endpoint spells it.
TEST_F(SignedOperation, TheSignedHostIsTheSentHost) {
  const std::string secret(SECRET);
  // The scheme is http for the https row as well. That does not affect the verdict, as SigV4 signs
  // the host, path and query but not the scheme. The handler refers to secret, which is declared
  // earlier and so outlives the server.
  test_servers::H1Server srv([&](const test_servers::SeenRequest& r) { return judged(r, secret, "http"); });
  auto ex = connector_rt_->executor();
  const uint16_t port = srv.port();
  auto http = klt_tamber_http_client::client::build_with_connector_fn(
      [ex, port](const std::optional<api::http::HttpConnectorSettings>&, const RuntimeComponents*) {
        auto engine =
            klt_tamber_http_client::engine::Engine::create(std::make_shared<DialsTheTestServer>(port), {});
        return klt_tamber_http_client::client::Connector(
            std::make_shared<klt_tamber_http_client::client::Adapter>(
                engine, std::nullopt, std::nullopt, nullptr, klt_tamber_http_client::client::Stack::Current,
                ex));
      });
  // A port is dropped when it is the scheme's default, 80 for http and 443 for https, while 8080
  // stays. User information is dropped as well, and the host keeps its letter case:
  // EXAMPLE.test:8080 is sent just so.
  const struct {
    std::string endpoint;
    std::string host;
  } rows[] = {
      {"http://example.test:80", "example.test"},      {"http://example.test:80/base/", "example.test"},
      {"https://example.test:443", "example.test"},    {"http://EXAMPLE.test:8080", "EXAMPLE.test:8080"},
      {"http://user@example.test:80", "example.test"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.endpoint);
    // One server serves all the rows and its list keeps growing, so each row is measured against
    // the count before its call: the third row starts at 2 and must end at 3.
    const size_t before = srv.seen().size();
    auto out = call(plugins(row.endpoint, std::nullopt, http), "{\"item\":\"a\"}");
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    const auto* o = out->borrow_as<OpOutput>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->status, 200) << o->body;
    auto seen = srv.seen();
    ASSERT_EQ(seen.size(), before + 1);
    // The brackets insert an empty string for a missing host, so the comparison fails with a
    // readable message.
    EXPECT_EQ(seen.back().headers["host"], row.host);
  }
}

TEST_F(SignedOperation, TheServiceAcceptsTheSignatureItReceives) {
  struct Case {
    std::string name;
    std::string service_secret;
    std::optional<std::string> token;
    int status;
  };
  // The token contains '/', '+' and '=', characters that would show up a header value changed or
  // escaped on its way.
  const Case cases[] = {
      {"plain", std::string(SECRET), std::nullopt, 200},
      {"session token", std::string(SECRET), "tok/en+=", 200},
      // A service holding another secret refuses, so the 200s above mean something.
      {"wrong secret", "other", std::nullopt, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so exactly one request is expected in its list.
    SignedService svc(c.service_secret, pki_->pem("srv").string(), pki_->key_path("srv").string());
    auto out = call(plugins(svc.url(), c.token), "{\"item\":\"a\"}");
    // This holds for the 403 case too, because Deserializer makes an output of any status.
    ASSERT_TRUE(out.has_value()) << base::debug(out.error());
    const auto* o = out->borrow_as<OpOutput>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->status, c.status) << o->body;
    auto seen = svc.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "{\"item\":\"a\"}");
    EXPECT_NE(seen[0].headers["authorization"].find("Credential=E2EKEY/"), std::string::npos);
    // The token header must be there when a token was given and absent otherwise, not present with
    // an empty value.
    EXPECT_EQ(seen[0].headers.count("x-blv-security-token"), c.token ? 1u : 0u);
  }
}

}  // namespace
