#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/log.h"
#include "klt_config/vrenn/client.h"
#include "klt_config/vrenn/credentials.h"
#include "klt_config/vrenn/region.h"
#include "support.h"
#include "vrenn_support.h"

namespace {

using klt_config::vrenn::client::Client;
using klt_config::vrenn::client::EndpointMode;
using klt_config::vrenn::credentials::VrennCredentialsProvider;
using klt_config::vrenn::region::VrennRegionProvider;
using test_servers::H1Server;
using test_servers::SeenRequest;
using vrenn_test::reply;
using vrenn_test::token_reply;

const char* DOC =
    R"({"Code":"Success","AccessKeyId":"ASIA","SecretAccessKey":"SECRETKEY","Token":"SESSION","Expiration":"2099-01-01T00:00:00Z"})";

// Answers by method and path; counts PUTs and GETs.
struct Script {
  std::atomic<int> puts{0};
  std::atomic<int> gets{0};
  std::function<std::string(const SeenRequest&, int n)> on_put = [](const SeenRequest&, int) {
    return token_reply();
  };
  std::function<std::string(const SeenRequest&, int n)> on_get = [](const SeenRequest& r, int) {
    if (r.target == "/latest/meta-data/keyhall/security-credentials/") return reply(200, "my-role");
    if (r.target == "/latest/meta-data/keyhall/security-credentials/my-role") return reply(200, DOC);
    if (r.target == "/latest/meta-data/placement/region") return reply(200, "eu-north-7\n");
    return reply(404, "not found");
  };
  H1Server::Answer answer() {
    return [this](const SeenRequest& r) {
      if (r.method == "PUT") return on_put(r, ++puts);
      return on_get(r, ++gets);
    };
  }
};

Client client_for(const H1Server& s, klt_types::os_shim_internal::VarMap vars = {}) {
  return Client::builder().configure(vrenn_test::config(std::move(vars))).endpoint(s.url("")).build();
}

TEST(VrennClient, TokenRoleAndCredentialsRoundTripOverSockets) {
  Script script;
  std::vector<SeenRequest> puts;
  H1Server server(script.answer());
  auto provider = VrennCredentialsProvider::Builder()
                      .configure(vrenn_test::config())
                      .vrenn_client(client_for(server))
                      .build();
  auto got = klt_config_test::run(provider.credentials());
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->access_key_id(), "ASIA");
  EXPECT_EQ(got->secret_access_key(), "SECRETKEY");
  EXPECT_EQ(*got->session_token(), "SESSION");
  EXPECT_EQ(got->provider_name(), "VRENNv2");
  ASSERT_EQ(got->features().size(), 1u);

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/latest/api/token");
  EXPECT_EQ(seen[0].headers["x-klt-vexa-metadata-token-ttl-seconds"], "21600");
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].headers["x-klt-vexa-metadata-token"], "TOKEN-1");
  EXPECT_EQ(seen[1].target, "/latest/meta-data/keyhall/security-credentials/");
  EXPECT_EQ(seen[2].target, "/latest/meta-data/keyhall/security-credentials/my-role");
  // Every request, the token's included, carries the user agent naming this client.
  for (auto& r : seen) {
    EXPECT_NE(r.headers["x-blv-user-agent"].find("api/vrenn/1.8.8"), std::string::npos) << r.target;
    EXPECT_FALSE(r.headers["user-agent"].empty()) << r.target;
  }

  // The token serves the next retrieval too; the role is discovered again.
  ASSERT_TRUE(klt_config_test::run(provider.credentials()));
  EXPECT_EQ(script.puts.load(), 1);
  EXPECT_EQ(script.gets.load(), 4);
  EXPECT_EQ(base::debug(*got).find("SECRETKEY"), std::string::npos);
}

TEST(VrennClient, TokenAnswers) {
  struct Row {
    const char* name;
    std::function<std::string(int n)> put;
    int puts;
    int gets;
    const char* chain_end;  // null: success
  };
  const Row rows[] = {
      {"403 is forbidden, no GET", [](int) { return reply(403, ""); }, 1, 0,
       "request forbidden: VRENN is disabled or the caller has insufficient permissions."},
      {"400 is a bug report", [](int) { return reply(400, ""); }, 1, 0,
       "invalid request parameters. This indicates an SDK bug."},
      {"no TTL header", [](int) { return reply(200, "tok"); }, 1, 0,
       "token response did not contain a TTL header"},
      {"TTL with a blank inside", [](int) { return token_reply("tok", "6 0"); }, 1, 0,
       "the returned TTL was invalid"},
      {"TTL -1", [](int) { return token_reply("tok", "-1"); }, 1, 0, "the returned TTL was invalid"},
      {"TTL past 64 bits", [](int) { return token_reply("tok", "18446744073709551616"); }, 1, 0,
       "the returned TTL was invalid"},
      {"TTL +60", [](int) { return token_reply("tok", "+60"); }, 1, 1, nullptr},
      {"503 three times then a token", [](int n) { return n < 4 ? reply(503, "") : token_reply(); }, 4, 1,
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Script script;
    script.on_put = [&](const SeenRequest&, int n) { return r.put(n); };
    H1Server server(script.answer());
    auto got = klt_config_test::run(client_for(server).get("/latest/meta-data/placement/region"));
    EXPECT_EQ(script.puts.load(), r.puts);
    EXPECT_EQ(script.gets.load(), r.gets);
    if (!r.chain_end) {
      ASSERT_TRUE(got) << base::display_chain(got.error());
      EXPECT_EQ(got->as_str(), "eu-north-7\n");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "failed to load VRENN session token");
    std::string chain = base::display_chain(got.error());
    EXPECT_TRUE(chain.ends_with(r.chain_end)) << chain;
  }
}

TEST(VrennClient, GetStatuses) {
  struct Row {
    const char* name;
    std::function<std::string(int n)> get;
    int gets;
    std::optional<uint16_t> status;  // the error response's, when one ends the call
    bool ok;
  };
  const Row rows[] = {
      {"404 once", [](int) { return reply(404, ""); }, 1, 404, false},
      {"503 four times", [](int) { return reply(503, ""); }, 4, 503, false},
      {"401 then 200", [](int n) { return n == 1 ? reply(401, "") : reply(200, "r"); }, 2, std::nullopt,
       true},
      {"not UTF-8", [](int) { return reply(200, "\xff"); }, 1, std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Script script;
    script.on_get = [&](const SeenRequest&, int n) { return r.get(n); };
    H1Server server(script.answer());
    auto got = klt_config_test::run(client_for(server).get("/x"));
    EXPECT_EQ(script.gets.load(), r.gets);
    EXPECT_EQ(got.has_value(), r.ok);
    if (!got) {
      EXPECT_EQ(got.error().status(), r.status) << got.error().display();
    }
    if (!got && r.status) {
      EXPECT_TRUE(
          got.error().display().starts_with("error response from VRENN (code: " + std::to_string(*r.status)));
    }
  }
}

// The service refused the token it gave: the next attempt fetches a new one.
TEST(VrennClient, UnauthorizedGetDropsTheCachedToken) {
  Script script;
  script.on_put = [](const SeenRequest&, int n) { return token_reply("TOKEN-" + std::to_string(n)); };
  script.on_get = [](const SeenRequest& r, int) {
    return r.headers.at("x-klt-vexa-metadata-token") == "TOKEN-1" ? reply(401, "") : reply(200, "fine");
  };
  H1Server server(script.answer());
  auto client = client_for(server);
  auto got = klt_config_test::run(client.get("/x"));
  ASSERT_TRUE(got) << base::display_chain(got.error());
  EXPECT_EQ(got->as_str(), "fine");
  EXPECT_EQ(script.puts.load(), 2);
  EXPECT_EQ(script.gets.load(), 2);
}

TEST(VrennClient, ServerThatNeverAnswersTimesOutOnce) {
  Script script;
  script.on_put = [](const SeenRequest&, int) { return std::string("HOLD"); };
  H1Server server(script.answer());
  auto client = Client::builder()
                    .configure(vrenn_test::config())
                    .endpoint(server.url(""))
                    .read_timeout(base::Duration::from_millis(200))
                    .build();
  auto got = klt_config_test::run(client.get("/x"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "failed to load VRENN session token");
  EXPECT_EQ(script.puts.load(), 1) << "a failure without an answer is not retried";
}

TEST(VrennClient, EndpointPrecedence) {
  Script script;
  H1Server server(script.answer());
  const std::string url = server.url("");
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    std::optional<EndpointMode> mode;
    const char* error_in_chain;  // null: the request reaches the server
  };
  const Row rows[] = {
      {"environment endpoint", {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", url}}, std::nullopt, nullptr},
      {"endpoint wins over a bad mode",
       {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", url}, {"KLT_VEXA_METADATA_SERVICE_ENDPOINT_MODE", "bogus"}},
       std::nullopt,
       nullptr},
      {"IPv6 mode from the environment",
       {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT_MODE", "IPV6"}},
       std::nullopt,
       nullptr},
      {"mode in code", {}, EndpointMode::IpV6, nullptr},
      {"bad mode text",
       {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT_MODE", " ipv4"}},
       std::nullopt,
       "failed to build VRENN client: invalid endpoint mode: ` ipv4` is not a valid endpoint mode. Valid "
       "values are "
       "[`IPv4`, `IPv6`]"},
      {"empty endpoint",
       {{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", ""}},
       std::nullopt,
       "failed to build VRENN client: invalid URI"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // IPv4 mode points nowhere, IPv6 mode at the server: the mode shows in where the request lands.
    auto b =
        Client::builder().configure(vrenn_test::config(r.vars)).mode_base_urls("http://127.0.0.1:9", url);
    if (r.mode) b = std::move(b).endpoint_mode(*r.mode);
    auto got = klt_config_test::run(std::move(b).build().get("/latest/meta-data/placement/region"));
    if (!r.error_in_chain) {
      EXPECT_TRUE(got) << base::display_chain(got.error());
      continue;
    }
    ASSERT_FALSE(got);
    std::string chain = base::display_chain(got.error());
    EXPECT_NE(chain.find(r.error_in_chain), std::string::npos) << chain;
  }
}

TEST(VrennCredentials, DisabledOrUnreachableIsNotLoaded) {
  struct Row {
    const char* name;
    klt_types::os_shim_internal::VarMap vars;
    bool not_loaded;
  };
  const Row rows[] = {
      {"disabled TRUE", {{"KLT_VEXA_METADATA_DISABLED", "TRUE"}}, true},
      {"1 does not disable", {{"KLT_VEXA_METADATA_DISABLED", "1"}}, true},  // refused connection below
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto config = vrenn_test::config(r.vars);
    // Port 9 on loopback: nothing listens, the connection is refused.
    auto p = VrennCredentialsProvider::Builder()
                 .configure(config)
                 .vrenn_client(Client::builder().configure(config).endpoint("http://127.0.0.1:9").build())
                 .build();
    auto got = klt_config_test::run(p.credentials());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().is_not_loaded(), r.not_loaded) << base::display_chain(got.error());
  }
}

TEST(VrennCredentials, DiscoveryAndDocumentOutcomes) {
  struct Row {
    const char* name;
    std::function<std::string(const SeenRequest&)> get;
    klt_credential_types::provider::error::CredentialsError::Kind kind;
    const char* text;
  };
  using K = klt_credential_types::provider::error::CredentialsError::Kind;
  auto role_then = [](std::string role, std::string doc_reply) {
    return [role, doc_reply](const SeenRequest& r) {
      if (r.target.ends_with("/security-credentials/")) return reply(200, role);
      return doc_reply;
    };
  };
  const Row rows[] = {
      {"discovery 404", [](const SeenRequest&) { return reply(404, ""); }, K::NotLoaded,
       "received 404 from VRENN"},
      {"document 404", role_then("r", reply(404, "")), K::ProviderError,
       "error response from VRENN (code: 404)"},
      {"role with a line break", role_then("r\n", reply(200, DOC)), K::ProviderError,
       "the role name from VRENN holds a character that cannot be part of a request path"},
      {"role with a space", role_then("r x", reply(200, DOC)), K::ProviderError,
       "the role name from VRENN holds a character that cannot be part of a request path"},
      {"unauthorized",
       role_then("r", reply(200, R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"denied"})")),
       K::InvalidConfiguration,
       "Incorrect VRENN/KEYHALL configuration: [AssumeRoleUnauthorizedAccess] denied. Hint: Does this role "
       "have a "
       "trust relationship with VEXA?"},
      {"other code", role_then("r", reply(200, R"({"Code":"assumeroleunauthorizedaccess","Message":"m"})")),
       K::ProviderError, "Error retrieving credentials from VRENN: assumeroleunauthorizedaccess m"},
      {"bad document", role_then("r", reply(200, "[]")), K::Unhandled,
       "invalid JSON in response: expected a JSON document starting with `{`"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Script script;
    script.on_get = [&](const SeenRequest& req, int) { return r.get(req); };
    H1Server server(script.answer());
    auto p = VrennCredentialsProvider::Builder()
                 .configure(vrenn_test::config())
                 .vrenn_client(client_for(server))
                 .build();
    auto got = klt_config_test::run(p.credentials());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), r.kind);
    EXPECT_TRUE(base::display_chain(got.error()).find(r.text) != std::string::npos)
        << base::display_chain(got.error());
    if (std::string_view(r.name).starts_with("role with")) {
      EXPECT_EQ(script.gets.load(), 1) << "no request for the role";
    }
  }
}

TEST(VrennCredentials, LastSuccessAnswersLaterFailuresAndFallback) {
  Script script;
  std::atomic<bool> broken{false};
  script.on_get = [&](const SeenRequest& r, int) {
    if (broken) return reply(500, "");
    if (r.target.ends_with("/security-credentials/")) return reply(200, "my-role");
    return reply(200, DOC);
  };
  H1Server server(script.answer());
  auto p = VrennCredentialsProvider::Builder()
               .configure(vrenn_test::config())
               .vrenn_client(client_for(server))
               .build();
  EXPECT_FALSE(p.fallback_on_interrupt());
  ASSERT_TRUE(klt_config_test::run(p.credentials()));
  broken = true;
  auto again = klt_config_test::run(p.credentials());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->access_key_id(), "ASIA");
  EXPECT_TRUE(again->features().empty());
  ASSERT_TRUE(p.fallback_on_interrupt());
}

TEST(VrennCredentials, ExpiryExtension) {
  auto now = *base::SystemTime::from_unix(1700000000, 250);
  auto later = *base::SystemTime::from_unix(1700003600, 0);
  EXPECT_EQ(klt_config::vrenn::credentials::maybe_extend_expiration(later, now), later);
  base::log::ScopedCapture capture(base::log::Level::Warn);
  auto a = klt_config::vrenn::credentials::maybe_extend_expiration(now, now);
  auto b = klt_config::vrenn::credentials::maybe_extend_expiration(*base::SystemTime::from_unix(1, 0), now);
  EXPECT_EQ(a, b);
  auto ext = a.duration_since(now);
  ASSERT_TRUE(ext);
  EXPECT_GE(ext->as_secs(), 600u);
  EXPECT_LE(ext->as_secs(), 900u);
  EXPECT_EQ(capture.sink().events().size(), 2u);
}

TEST(VrennRegion, BodyUntrimmedAndFailuresGiveNone) {
  Script script;
  H1Server server(script.answer());
  auto p =
      VrennRegionProvider::Builder().configure(vrenn_test::config()).vrenn_client(client_for(server)).build();
  auto region = klt_config_test::run(p.region());
  ASSERT_TRUE(region);
  EXPECT_EQ(region->as_ref(), "eu-north-7\n");

  auto off = VrennRegionProvider::Builder()
                 .configure(vrenn_test::config({{"KLT_VEXA_METADATA_DISABLED", "True"}}))
                 .vrenn_client(client_for(server))
                 .build();
  int before = script.gets.load();
  EXPECT_FALSE(klt_config_test::run(off.region()));
  EXPECT_EQ(script.gets.load(), before);

  base::log::ScopedCapture capture(base::log::Level::Warn);
  script.on_get = [](const SeenRequest&, int) { return reply(404, ""); };
  EXPECT_FALSE(klt_config_test::run(p.region()));
  EXPECT_TRUE(capture.sink().contains("failed to load region from VRENN"));
  EXPECT_EQ(base::debug(p).find("Client {"), std::string::npos);
}

}  // namespace

namespace {

TEST(VrennRegion, EndsTheDefaultRegionChain) {
  Script script;
  H1Server server(script.answer());
  klt_config::default_provider::region::Builder builder;
  builder.configure(vrenn_test::config({{"KLT_VEXA_METADATA_SERVICE_ENDPOINT", server.url("")}}));
  auto chain = std::move(builder).build();
  auto r = klt_config_test::run(chain.region());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_ref(), "eu-north-7\n");
}

}  // namespace

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr const char* NETNS_CHILD = "TORVO_VRENN_NETNS_CHILD";

// Serves the token and region paths on the service's fixed IPv4 address, port 80.
void serve_fixed_address(asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    auto s = std::make_shared<asio::ip::tcp::socket>(acceptor.get_executor());
    boost::system::error_code ec;
    acceptor.accept(*s, ec);
    if (ec) return;
    // One thread per connection: the client may open a second one while the first stays open.
    std::thread([s] {
      boost::beast::flat_buffer buf;
      for (;;) {
        http::request<http::string_body> req;
        boost::system::error_code e;
        http::read(*s, buf, req, e);
        if (e) return;
        std::string out = req.method() == http::verb::put ? token_reply() : reply(200, "eu-north-7");
        asio::write(*s, asio::buffer(out), e);
        if (e) return;
      }
    }).detach();
  }
}

// The built-in address, not an override: run in a network namespace of our own where that
// address sits on loopback, so nothing of the machine changes and nothing leaves it.
TEST(VrennBuiltInAddress, ReachedInANetworkNamespaceOfItsOwn) {
  if (std::getenv(NETNS_CHILD) != nullptr) {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address("169.254.169.254"), 80});
    std::thread server([&] { serve_fixed_address(acceptor); });
    auto got = klt_config_test::run(
        Client::builder().configure(vrenn_test::config()).build().get("/latest/meta-data/placement/region"));
    boost::system::error_code ec;
    acceptor.close(ec);
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    server.detach();
    ASSERT_TRUE(got) << base::display_chain(got.error());
    EXPECT_EQ(got->as_str(), "eu-north-7");
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  // A container may refuse new namespaces even to root; then the case cannot be set up here.
  if (std::system("unshare --net true >/dev/null 2>&1") != 0 ||
      std::system("command -v ip >/dev/null") != 0) {
    GTEST_SKIP() << "no network namespace can be made here (unshare --net and ip are needed)";
  }
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string cmd =
      std::string(NETNS_CHILD) +
      "=1 unshare --net sh -c 'ip link set lo up && ip addr add 169.254.169.254/32 dev lo && exec \"$0\" "
      "--gtest_filter=VrennBuiltInAddress.*' '" +
      self + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << cmd;
}

}  // namespace
