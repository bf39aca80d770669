// HTTPS end to end with our TLS client in both stack configurations: a GnuTLS front on 127.0.0.1
// terminates TLS and relays to the cleartext HTTP/1.1 or HTTP/2 test server the ALPN answer picks;
// a real CONNECT through tinyproxy; and the handshake failures that must end every request.

#include <gtest/gtest.h>

#include <fstream>

#include "base/async.h"
#include "base/log.h"
#include "fake_https/tls_front.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client/tls.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime_api/client/connection.h"
#include "tls/error.h"
#include "tls_testing/net.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace {

using namespace klt_tamber_http_client;
using client::ConnectorBuilder;
using client::ConnectorError;
using client::Stack;
using fake_https::TlsFront;
using klt_tamber_runtime_api::http::Request;
using test_servers::H1Server;
using test_servers::H2Server;

base::Task<base::Result<std::string, ConnectorError>> fetch(std::shared_ptr<client::Adapter> a, Request req) {
  auto r = co_await a->send(std::move(req));
  if (!r) co_return base::err(r.error());
  std::string body;
  for (;;) {
    auto c = co_await r->body().next();
    if (!c) co_return base::err(ConnectorError::io(c.error()));
    if (!*c) break;
    body.append((*c)->as_view());
  }
  co_return body;
}

// One throw-away PKI for the whole suite: a root, a server certificate for "localhost" and
// 127.0.0.1, and one for another name only.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new tls::test::Pki();
    pki_->key("ca", "rsa2048");
    pki_->cert("ca", tls::test::Pki::kCa);
    pki_->key("srv", "rsa2048");
    pki_->cert("srv", tls::test::Pki::server("localhost"), "ca");
    pki_->key("other", "rsa2048");
    pki_->cert("other",
               "cn = other\ndns_name = other.test\ntls_www_server\nsigning_key\nexpiration_days = 30\n",
               "ca");
    // A root that is well-formed but that our verifier does not take (an Ed448 key).
    pki_->key("ed448", "ed448");
    pki_->cert("ed448", tls::test::Pki::kCa);
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  static TlsContext trusting_ca() {
    TlsContext c;
    c.trust_native_roots = false;
    c.extra_pem_certificates = {tls::test::read_file(pki_->pem("ca"))};
    return c;
  }

  TlsFront::Options front_options(const std::string& leaf = "srv") {
    TlsFront::Options o;
    o.cert_file = pki_->pem(leaf).string();
    o.key_file = pki_->key_path(leaf).string();
    o.h1_backend = h1_.port();
    o.h2_backend = h2_.port();
    return o;
  }

  std::shared_ptr<client::Adapter> adapter(Stack stack, TlsContext ctx = trusting_ca(),
                                           proxy::ProxyConfig proxies = proxy::ProxyConfig::disabled(),
                                           proxy::EnvLookup env = proxy::process_env()) {
    ConnectorBuilder b;
    b.stack = stack;
    b.tls_context = std::move(ctx);
    b.proxy_config = std::move(proxies);
    b.env = std::move(env);
    b.executor = rt_->executor();
    return b.build();
  }

  template <class T>
  T run(base::Task<T> t) {
    return base::block_on(*rt_, std::move(t));
  }

  static tls::test::Pki* pki_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 2}).value();
  H1Server h1_{[](const test_servers::SeenRequest& r) {
    return test_servers::ok("h1 " + r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  }};
  H2Server h2_;
};

tls::test::Pki* Https::pki_ = nullptr;

TEST_F(Https, BothStacksSpeakTheProtocolTheServerChose) {
  struct Case {
    Stack stack;
    std::vector<std::string> server_alpn;
    std::string agreed;
  };
  const Case cases[] = {
      {Stack::Current, {"h2", "http/1.1"}, "h2"},
      {Stack::Current, {"http/1.1"}, "http/1.1"},
      {Stack::Current, {}, ""},
      {Stack::Legacy, {"h2", "http/1.1"}, "h2"},
      {Stack::Legacy, {"http/1.1"}, "http/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stack == Stack::Legacy ? "legacy " : "current ") + c.agreed);
    auto o = front_options();
    o.alpn = c.server_alpn;
    TlsFront front(o);
    auto a = adapter(c.stack);
    auto get = run(fetch(a, Request("GET", front.url("localhost", "/a?b=1"))));
    ASSERT_TRUE(get) << get.error().debug();
    auto post = run(fetch(a, Request("POST", front.url("localhost", "/echo"),
                                     klt_tamber_types::SdkBody::from(std::string("payload")))));
    ASSERT_TRUE(post) << post.error().debug();
    if (c.agreed == "h2") {
      EXPECT_EQ(*get, "/a?b=1");
      EXPECT_EQ(*post, "payload");
    } else {
      EXPECT_EQ(*get, "h1 GET /a?b=1");
      EXPECT_EQ(*post, "h1 POST /echo payload");
    }
    // Both exchanges went over one handshake, which named the server and offered both protocols.
    EXPECT_EQ(front.handshakes(), 1);
    EXPECT_EQ(front.protocols(), std::vector<std::string>{c.agreed});
    EXPECT_EQ(front.server_names(), std::vector<std::string>{"localhost"});
  }
}

TEST_F(Https, AnIpLiteralIsCheckedAgainstTheAddressAndSendsNoServerName) {
  TlsFront front(front_options());
  auto a = adapter(Stack::Current);
  auto r = run(fetch(a, Request("GET", front.url("127.0.0.1", "/ip"))));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, "/ip");
  EXPECT_EQ(front.server_names(), std::vector<std::string>{""});
}

base::Task<int> many_at_once(std::shared_ptr<client::Adapter> ad, std::string base, int n) {
  base::JoinSet<base::Result<std::string, ConnectorError>> set(co_await boost::asio::this_coro::executor);
  for (int i = 0; i < n; ++i) set.spawn(fetch(ad, Request("GET", base + "/big/" + std::to_string(1000 * i))));
  int good = 0;
  while (auto r = co_await set.join_next()) {
    if (*r && **r) ++good;
  }
  co_return good;
}

TEST_F(Https, ConcurrentFirstRequestsShareOneTlsConnection) {
  TlsFront front(front_options());
  auto a = adapter(Stack::Current);
  // Nothing is known of the server yet: the first request opens the connection, the other 99
  // wait for its handshake and, as it agreed on HTTP/2, share it.
  EXPECT_EQ(run(many_at_once(a, front.url("localhost", ""), 100)), 100);
  EXPECT_EQ(front.handshakes(), 1);
  EXPECT_GT(h2_.max_concurrent(), 1);
}

TEST_F(Https, ConcurrentFirstRequestsToAnHttp1ServerEachGetAConnection) {
  auto o = front_options();
  o.alpn = {"http/1.1"};
  TlsFront front(o);
  auto a = adapter(Stack::Current);
  EXPECT_EQ(run(many_at_once(a, front.url("localhost", ""), 8)), 8);
  EXPECT_EQ(front.protocols(), std::vector<std::string>(static_cast<size_t>(front.handshakes()), "http/1.1"));
}

TEST_F(Https, StreamBodiesGoOutOverTls) {
  constexpr uint64_t SIZE = 1 << 20;
  for (std::string proto : {"h2", "http/1.1"}) {
    SCOPED_TRACE(proto);
    auto o = front_options();
    o.alpn = {proto};
    TlsFront front(o);
    auto a = adapter(Stack::Current);
    for (int i = 0; i < 2; ++i) {  // the second goes over the same connection
      auto body = klt_tamber_types::SdkBody::from_stream(std::make_unique<test_servers::Generated>(
          SIZE, false, klt_tamber_types::body::Trailers{}, nullptr));
      auto r = run(fetch(a, Request("PUT", front.url("localhost", "/sink"), std::move(body))));
      ASSERT_TRUE(r) << r.error().debug();
      if (proto == "h2") {
        EXPECT_EQ(*r, std::to_string(SIZE) + " bad 0 check ");
      } else {
        EXPECT_EQ(r->size(), std::string("h1 PUT /sink ").size() + SIZE);
      }
    }
    EXPECT_EQ(front.handshakes(), 1);
  }
}

TEST_F(Https, ATlsFailureAfterTheHandshakeCarriesItsCause) {
  // An application-data record that cannot authenticate.
  auto o = front_options();
  o.raw_after_handshake = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, '\0');
  for (auto stack : {Stack::Current, Stack::Legacy}) {
    for (std::string proto : {"h2", "http/1.1"}) {
      SCOPED_TRACE((stack == Stack::Legacy ? "legacy " : "current ") + proto);
      o.alpn = {proto};
      TlsFront front(o);
      auto r = run(fetch(adapter(stack), Request("GET", front.url("localhost", "/"))));
      ASSERT_FALSE(r);
      EXPECT_EQ(front.handshakes(), 1);
      EXPECT_TRUE(r.error().is_io_kind()) << r.error().debug();
      const auto* t = find_on_chain<tls::Error>(r.error().source());
      ASSERT_NE(t, nullptr) << r.error().debug();
      EXPECT_EQ(t->kind(), tls::ErrorKind::BadRecordMac);
    }
  }
}

TEST_F(Https, AnEcdsaP256ServerCertificate) {
  pki_->key("ec", "p256");
  pki_->cert("ec", tls::test::Pki::server("localhost"), "ca");
  for (auto stack : {Stack::Current, Stack::Legacy}) {
    SCOPED_TRACE(stack == Stack::Legacy ? "legacy" : "current");
    TlsFront front(front_options("ec"));
    auto r = run(fetch(adapter(stack), Request("GET", front.url("localhost", "/ec"))));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(*r, "/ec");
  }
}

TEST_F(Https, HandshakeFailuresEndTheRequestAsIo) {
  struct Case {
    std::string name;
    std::string leaf;
    TlsContext ctx;
  };
  TlsContext none;
  none.trust_native_roots = false;
  const Case cases[] = {
      // No readable roots: nothing verifies, nothing is sent in the clear instead.
      {"no roots", "srv", none},
      {"unknown issuer", "srv", TlsContext{{tls::test::read_file(pki_->pem("other"))}, false}},
      {"other host name", "other", trusting_ca()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsFront front(front_options(c.leaf));
    auto a = adapter(Stack::Current, c.ctx);
    auto r = run(fetch(a, Request("GET", front.url("localhost", "/never"))));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_io_kind()) << r.error().debug();
    EXPECT_EQ(h1_.seen().size(), 0u);
  }
}

// Extra roots come from a file the user names: a section that does not load is named and left out,
// the certificates beside it are trusted, and every connector of a stack shares one configuration,
// so each problem is told once per stack however many connectors are built.
TEST_F(Https, ExtraCertificatesThatDoNotLoadAreNamedOnceAndTheOthersTrusted) {
  base::log::ScopedCapture capture(base::log::Level::Debug);
  TlsContext ctx;
  ctx.trust_native_roots = false;
  ctx.extra_pem_certificates = {
      "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" +
          tls::test::read_file(pki_->pem("ca")) + tls::test::read_file(pki_->pem("ed448")),
      "not a PEM text\n",
  };
  for (auto stack : {Stack::Current, Stack::Legacy}) {
    SCOPED_TRACE(stack == Stack::Legacy ? "legacy" : "current");
    for (int connector = 0; connector < 2; ++connector) {
      TlsFront front(front_options());
      auto r = run(fetch(adapter(stack, ctx), Request("GET", front.url("localhost", "/trusted"))));
      ASSERT_TRUE(r) << r.error().debug();
    }
  }
  std::vector<std::string> told;
  for (const auto& e : capture.sink().events()) {
    if (e.target == "klt_tamber_http_client::tls" && e.level == base::log::Level::Warn)
      told.push_back(e.line());
  }
  const std::vector<std::string> once = {
      "WARN klt_tamber_http_client::tls: valid PEM certificate pem=1 section=1 "
      "err=\"invalid base64 in section CERTIFICATE\"",
      "WARN klt_tamber_http_client::tls: cert parsable pem=1 section=3 "
      "err=\"unsupported peer certificate: public key algorithm\"",
      "WARN klt_tamber_http_client::tls: valid PEM certificate pem=2 err=\"no PEM section\"",
  };
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(told, twice);
}

TEST(HttpsConfig, StacksDifferOnlyInProviderAndGroups) {
  TlsContext ctx;
  ctx.trust_native_roots = false;
  auto current = tls_connector::create_tls_client_config(ctx, Stack::Current);
  auto legacy = tls_connector::create_tls_client_config(ctx, Stack::Legacy);
  const std::vector<tls::CipherSuite> suites = {
      tls::CipherSuite::TLS13_AES_256_GCM_SHA384,          tls::CipherSuite::TLS13_AES_128_GCM_SHA256,
      tls::CipherSuite::ECDHE_ECDSA_AES_256_GCM_SHA384,    tls::CipherSuite::ECDHE_ECDSA_AES_128_GCM_SHA256,
      tls::CipherSuite::ECDHE_RSA_AES_256_GCM_SHA384,      tls::CipherSuite::ECDHE_RSA_AES_128_GCM_SHA256,
      tls::CipherSuite::ECDHE_RSA_CHACHA20_POLY1305_SHA256};
  for (const auto* c : {&current, &legacy}) {
    EXPECT_EQ(c->cipher_suites, suites);
    EXPECT_TRUE(c->enable_tls12);
    EXPECT_TRUE(c->alpn.empty());
    EXPECT_EQ(c->roots->size(), 0u);
  }
  EXPECT_EQ(current.groups,
            (std::vector<tls::NamedGroup>{tls::NamedGroup::X25519MLKEM768, tls::NamedGroup::X25519,
                                          tls::NamedGroup::Secp256r1, tls::NamedGroup::Secp384r1}));
  EXPECT_EQ(legacy.groups, (std::vector<tls::NamedGroup>{tls::NamedGroup::X25519, tls::NamedGroup::Secp256r1,
                                                         tls::NamedGroup::Secp384r1}));
  EXPECT_NE(current.provider, legacy.provider);
}

// tinyproxy on a port of its own, run in the test's sandbox.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& dir) {
    port_ = tls::test::free_port();
    const auto conf = dir / "tinyproxy.conf";
    std::ofstream(conf) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                        << "MaxClients 16\nLogLevel Info\n";
    std::string error;
    child_ = torvo_test_harness::Child::start(HTTP_TEST_TINYPROXY, {"-d", "-c", conf.string()},
                                              sandbox_.env(), &error);
    EXPECT_TRUE(child_) << error;
    EXPECT_TRUE(tls::test::wait_listening(port_)) << (child_ ? child_->err() : "");
  }
  uint16_t port() const { return static_cast<uint16_t>(port_); }
  std::string log() { return child_ ? child_->out() + child_->err() : ""; }

 private:
  torvo_test_harness::Sandbox sandbox_;
  int port_ = 0;
  std::unique_ptr<torvo_test_harness::Child> child_;
};

TEST_F(Https, ConnectThroughTinyproxyReachesTheTlsServer) {
  if (std::string_view(HTTP_TEST_TINYPROXY).empty()) GTEST_SKIP() << "tinyproxy is not installed";
  TlsFront front(front_options());
  Tinyproxy proxy(pki_->dir());
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto a = adapter(Stack::Current, trusting_ca(), proxy::ProxyConfig::from_environment(),
                   [proxy_url](const char* name) -> std::optional<std::string> {
                     if (std::string_view(name) == "HTTPS_PROXY") return proxy_url;
                     return std::nullopt;
                   });
  klt_tamber_runtime_api::client::connection::CaptureTamberConnection slot;
  Request req("GET", front.url("localhost", "/through"));
  req.extensions().insert(slot);
  auto r = run(fetch(a, std::move(req)));
  ASSERT_TRUE(r) << r.error().debug() << proxy.log();
  // Inside the tunnel the handshake offers no ALPN, so the request goes as HTTP/1.1.
  EXPECT_EQ(r->rfind("h1 GET ", 0), 0u) << *r;
  EXPECT_EQ(front.protocols(), std::vector<std::string>{""});
  EXPECT_EQ(front.server_names(), std::vector<std::string>{"localhost"});
  auto meta = slot.get();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_proxied());
  EXPECT_EQ(meta->remote_addr()->port(), proxy.port());
}

}  // namespace
