// Proxy selection from the environment, exclusion lists, credentials, and both proxied paths
// against a scripted proxy on 127.0.0.1.

#include <gtest/gtest.h>

#include <map>

#include "base/async.h"
#include "klt_tamber_http_client/client.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "klt_tamber_runtime_api/client/connection.h"

namespace {

using namespace klt_tamber_http_client;
using namespace klt_tamber_http_client::proxy;
using klt_tamber_runtime_api::http::Request;
using klt_tamber_runtime_api::http::Uri;

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string proxy_for(const Matcher& m, const std::string& target) {
  auto i = m.intercept(Uri::try_from(target).value());
  return i ? i->uri : "direct";
}

TEST(ProxyEnv, PrecedenceAndFallbacks) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string http, https;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "direct", "http://upper:1"},
      {{{"https_proxy", "http://lower:2"}}, "direct", "http://lower:2"},
      // An empty upper-case value hides the lower-case one; only ALL_PROXY is left.
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}, {"ALL_PROXY", "http://all:3"}},
       "http://all:3",
       "http://all:3"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}}, "direct", "direct"},
      {{{"HTTP_PROXY", "ftp://nope:1"}, {"all_proxy", "http://all:3"}}, "http://all:3", "http://all:3"},
      {{{"HTTP_PROXY", "http://h:1"}, {"HTTPS_PROXY", "http://s:2"}, {"REQUEST_METHOD", "GET"}},
       "direct",
       "direct"},
      {{{"HTTP_PROXY", "proxy.local:3128"}}, "http://proxy.local:3128", "direct"},
      {{{"HTTP_PROXY", "user@proxy.local:3128"}}, "direct", "direct"},
      {{{"HTTP_PROXY", "socks5://s:1080"}}, "socks5://s:1080", "direct"},
  };
  for (const auto& c : cases) {
    auto m = Matcher::from_env(env_of(c.env));
    EXPECT_EQ(proxy_for(m, "http://example.com/"), c.http) << c.env.begin()->first;
    EXPECT_EQ(proxy_for(m, "https://example.com/"), c.https) << c.env.begin()->first;
  }
}

TEST(ProxyEnv, CredentialsInTheProxyValueBecomeBasicAuth) {
  auto m = Matcher::from_env(env_of({{"HTTP_PROXY", "user:pa%40ss@proxy.local:3128"}}));
  ASSERT_TRUE(m.http());
  EXPECT_EQ(m.http()->uri, "http://proxy.local:3128");
  EXPECT_EQ(m.http()->basic_auth, "Basic dXNlcjpwYUBzcw==");  // user:pa@ss
}

TEST(ProxyEnv, ExclusionList) {
  struct Case {
    std::string no_proxy, target;
    bool proxied;
  };
  const Case cases[] = {
      {"example.com, 10.0.0.0/8", "http://sub.example.com/", false},
      {"example.com, 10.0.0.0/8", "http://example.com/", false},
      {"example.com, 10.0.0.0/8", "http://10.1.2.3/", false},
      {"example.com, 10.0.0.0/8", "http://11.1.2.3/", true},
      {"example.com, 10.0.0.0/8", "http://notexample.com/", true},
      {"example.com, 10.0.0.0/8", "http://other.org/", true},
      {".example.com", "http://example.com/", false},
      {"*", "http://anything.org/", false},
      {"*", "http://127.0.0.1/", true},
      {"::1", "http://[::1]:8080/", false},
      {"fd00::/8", "http://[fd12::1]/", false},
      {"192.168.1.1", "http://192.168.1.2/", true},
      // Host names are compared without regard to ASCII case.
      {"Example.COM", "http://api.example.com/", false},
      {"example.com", "http://API.Example.Com/", false},
  };
  for (const auto& c : cases) {
    auto m = Matcher::build({false, "http://all:3", "", "", c.no_proxy});
    EXPECT_EQ(proxy_for(m, c.target) != "direct", c.proxied) << c.no_proxy << " / " << c.target;
  }
}

TEST(ProxyUrl, CredentialsArePercentEncoded) {
  EXPECT_EQ(build_proxy_url("http://proxy:8080", std::nullopt), "http://proxy:8080");
  EXPECT_EQ(build_proxy_url("http://old:x@proxy:8080", ProxyAuth{"u", "p"}), "http://old:x@proxy:8080");
  EXPECT_EQ(build_proxy_url("proxy:8080", ProxyAuth{"u", "p"}), "proxy:8080");
  auto url = build_proxy_url("http://proxy:8080", ProxyAuth{"us@r", "p:ss/%"});
  EXPECT_EQ(url, "http://us%40r:p%3Ass%2F%25@proxy:8080");
  auto m = into_proxy_matcher(
      ProxyConfig{ProxyConfig::Http{{"http://proxy:8080", ProxyAuth{"us@r", "p:ss/%"}, {}}}});
  ASSERT_TRUE(m.http());
  EXPECT_FALSE(m.https());
  EXPECT_EQ(m.http()->basic_auth, "Basic dXNAcjpwOnNzLyU=");  // us@r:p:ss/%
  EXPECT_EQ(base::debug(ProxyConfig{ProxyConfig::Http{{"http://proxy:8080", ProxyAuth{"u", "secret"}, {}}}}),
            "Http { uri: \"http://proxy:8080\", auth: Some(** redacted **), no_proxy: None }");
}

TEST(ConnectTunnel, RequestBytesAndAnswerRules) {
  EXPECT_EQ(client::connect_request("example.com", 443, std::nullopt),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  EXPECT_EQ(client::connect_request("[::1]", 8443, std::string("Basic eA==")),
            "CONNECT [::1]:8443 HTTP/1.1\r\nHost: [::1]:8443\r\nProxy-Authorization: Basic eA==\r\n\r\n");
  using A = client::ConnectAnswer;
  struct Case {
    std::string bytes;
    A answer;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", A::Open},
      {"HTTP/1.0 200 OK\r\nVia: x\r\n\r\n", A::Open},
      {"HTTP/1.1 200 OK\r\n", A::NeedMore},
      {"HTTP/1.1 200 OK\r\n" + std::string(8200, 'a'), A::HeadersTooLong},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", A::AuthRequired},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", A::Unsuccessful},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", A::Unsuccessful},
      {"HTTP/1.1", A::Unsuccessful},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client::judge_connect_answer(c.bytes), c.answer) << c.bytes.substr(0, 40);
}

// A proxy that records the CONNECT head, answers from a script, and after a 200 serves HTTP/1.1
// inside the tunnel.
class ScriptedProxy {
 public:
  explicit ScriptedProxy(std::string answer)
      : answer_(std::move(answer)), listener_([this](test_servers::tcp::socket& s) { serve(s); }) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  uint16_t port() const { return listener_.port(); }
  std::string head() {
    std::lock_guard lk(mu_);
    return head_;
  }
  std::string inner_target() {
    std::lock_guard lk(mu_);
    return inner_target_;
  }

 private:
  void serve(test_servers::tcp::socket& s) {
    boost::system::error_code ec;
    std::string got;
    char c;
    while (!got.ends_with("\r\n\r\n")) {
      if (s.read_some(boost::asio::buffer(&c, 1), ec) == 0 || ec) return;
      got += c;
    }
    {
      std::lock_guard lk(mu_);
      head_ = got;
    }
    if (answer_.empty()) return;
    boost::asio::write(s, boost::asio::buffer(answer_), ec);
    if (!answer_.starts_with("HTTP/1.1 200") || ec) return;
    boost::beast::flat_buffer buf;
    boost::beast::http::request<boost::beast::http::string_body> req;
    boost::beast::http::read(s, buf, req, ec);
    if (ec) return;
    {
      std::lock_guard lk(mu_);
      inner_target_ = std::string(req.target());
    }
    boost::asio::write(s, boost::asio::buffer(test_servers::ok("tunneled")), ec);
    boost::beast::http::read(s, buf, req, ec);
  }
  std::string answer_;
  std::mutex mu_;
  std::string head_, inner_target_;
  test_servers::Listener listener_;
};

class ProxyPaths : public ::testing::Test {
 protected:
  std::shared_ptr<base::Runtime> rt = base::Runtime::build({.worker_threads = 2}).value();
  std::shared_ptr<test_servers::FakeTls> tls = std::make_shared<test_servers::FakeTls>(true);

  std::shared_ptr<client::Adapter> via_env(std::map<std::string, std::string> env) {
    client::ConnectorBuilder b;
    b.tls = tls;
    b.env = env_of(std::move(env));
    b.proxy_config = ProxyConfig::from_environment();
    b.executor = rt->executor();
    return b.build();
  }
  base::Result<std::string, client::ConnectorError> fetch(std::shared_ptr<client::Adapter> a, Request req) {
    return base::block_on(*rt,
                          [](std::shared_ptr<client::Adapter> ad,
                             Request r) -> base::Task<base::Result<std::string, client::ConnectorError>> {
                            auto resp = co_await ad->send(std::move(r));
                            if (!resp) co_return base::err(resp.error());
                            std::string body;
                            for (;;) {
                              auto c = co_await resp->body().next();
                              if (!c || !*c) break;
                              body.append((*c)->as_view());
                            }
                            co_return body;
                          }(std::move(a), std::move(req)));
  }
};

TEST_F(ProxyPaths, HttpTargetsGoInAbsoluteFormWithProxyAuthorization) {
  test_servers::H1Server proxy(
      [](const test_servers::SeenRequest&) { return test_servers::ok("via proxy"); });
  auto a = via_env({{"HTTP_PROXY", "http://u:p@127.0.0.1:" + std::to_string(proxy.port())}});
  klt_tamber_runtime_api::client::connection::CaptureTamberConnection slot;
  Request req("GET", "http://example.test/path?q=1");
  req.extensions().insert(slot);
  auto r = fetch(a, std::move(req));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, "via proxy");
  Request keep("GET", "http://example.test/other");
  keep.headers().insert("proxy-authorization", std::string("Basic kept"));
  ASSERT_TRUE(fetch(a, std::move(keep)));
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "http://example.test/path?q=1");
  EXPECT_EQ(seen[0].headers["proxy-authorization"], "Basic dTpw");
  EXPECT_EQ(seen[1].headers["proxy-authorization"], "Basic kept");
  auto meta = slot.get();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_proxied());
  EXPECT_EQ(meta->remote_addr()->port(), proxy.port());
}

TEST_F(ProxyPaths, HttpsTargetsTunnelThroughConnect) {
  ScriptedProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
  auto a = via_env({{"HTTPS_PROXY", "http://u:p@127.0.0.1:" + std::to_string(proxy.port())}});
  klt_tamber_runtime_api::client::connection::CaptureTamberConnection slot;
  Request req("GET", "https://example.test:8443/x");
  req.extensions().insert(slot);
  auto r = fetch(a, std::move(req));
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(*r, "tunneled");
  EXPECT_EQ(proxy.head(),
            "CONNECT example.test:8443 HTTP/1.1\r\nHost: example.test:8443\r\n"
            "Proxy-Authorization: Basic dTpw\r\n\r\n");
  // The handshake with the target names it and offers no ALPN; requests inside go as HTTP/1.1.
  ASSERT_EQ(tls->names().size(), 1u);
  EXPECT_EQ(tls->names()[0], "example.test");
  EXPECT_TRUE(tls->alpns()[0].empty());
  EXPECT_EQ(proxy.inner_target(), "https://example.test:8443/x");
  auto meta = slot.get();
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->is_proxied());
  EXPECT_EQ(meta->remote_addr()->port(), proxy.port());
}

TEST_F(ProxyPaths, TunnelFailuresCarryTheirReason) {
  struct Case {
    std::string answer, target, reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "https://example.test/",
       "CONNECT tunnel failed: tunnel error: proxy authorization required"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", "https://example.test/",
       "CONNECT tunnel failed: tunnel error: unsuccessful"},
      {"HTTP/1.1 200 OK\r\nx: " + std::string(9000, 'a'), "https://example.test/",
       "CONNECT tunnel failed: tunnel error: proxy response headers too long"},
      {"", "https://example.test/", "CONNECT tunnel failed: tunnel error: unexpected end of file"},
      {"HTTP/1.1 200 OK\r\n\r\n", "https://[::1]/",
       "invalid server name for TLS handshake: invalid dns name"},
  };
  for (const auto& c : cases) {
    ScriptedProxy proxy(c.answer);
    auto a = via_env({{"HTTPS_PROXY", proxy.url()}});
    auto r = fetch(a, Request("GET", c.target));
    ASSERT_FALSE(r) << c.reason;
    EXPECT_TRUE(r.error().is_io_kind()) << c.reason;
    const auto* e = find_on_chain<ConnectError>(r.error().source());
    ASSERT_NE(e, nullptr) << c.reason;
    EXPECT_EQ(e->display(), c.reason);
  }
}

TEST_F(ProxyPaths, OlderBehaviourVersionIgnoresTheEnvironment) {
  // Only the connector function's choice is under test: Disabled builds no matcher at all.
  client::ConnectorBuilder b;
  b.env = env_of({{"HTTPS_PROXY", "http://127.0.0.1:1"}});
  b.proxy_config = ProxyConfig::disabled();
  b.executor = rt->executor();
  EXPECT_EQ(base::debug(*b.build()),
            "Adapter { client: ** tamber-http-engine client **, proxy_matcher: false }");
  b.proxy_config = ProxyConfig::from_environment();
  EXPECT_EQ(base::debug(*b.build()),
            "Adapter { client: ** tamber-http-engine client **, proxy_matcher: true }");
}

}  // namespace
