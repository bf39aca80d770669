// The shared settings of a profile file and the environment, seen on the wire of each service client
// as the application builds it: the metrics client (endpoint, retries, the ignore setting), the
// sign-in client (its service's endpoint setting, its own retries) and the code-assistant handle
// (whose endpoint, retries, time-outs and application name the application fixes). Every request
// lands on a loopback recorder; requests for hosts elsewhere reach it as a proxy's CONNECT and are
// refused there, so nothing leaves the machine.

#include <gtest/gtest.h>

// g++ 12 misreads the frame allocation of coroutines that return from inside a loop.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "base/async/runtime.h"
#include "klt_tamber_http_client_testing/servers.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/scoped_env.h"
#include "wire.h"
#include "yeb_api_client/client.h"
#include "yeb_auth/service_clients.h"
#include "yeb_auth/sign_in.h"
#include "yeb_telemetry/services.h"

namespace {

namespace fs = std::filesystem;
namespace api = klt_tamber_runtime_api::client;
using klt_types::os_shim_internal::Env;
using klt_types::os_shim_internal::VarMap;
using test_servers::SeenRequest;
using yeb_settings::Json;

// Answers each service the clients call; one status for the service under test.
class Recorder {
 public:
  // Answers nothing, keeping the connection open.
  static constexpr int HOLD = -1;
  Recorder() : srv_([this](const SeenRequest& r) { return answer(r); }) {}
  std::string url() const { return srv_.url(""); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(srv_.port()); }
  void fail_with(int status) { status_ = status; }
  // Tunnels asked for, to hosts elsewhere.
  size_t connects() {
    size_t n = 0;
    for (auto& r : srv_.seen()) n += r.method == "CONNECT";
    return n;
  }
  // The requests for one kind: a target header, a path, or the CONNECT host.
  std::vector<SeenRequest> seen(std::string_view kind) {
    std::vector<SeenRequest> out;
    for (auto& r : srv_.seen()) {
      if (kind_of(r) == kind) out.push_back(r);
    }
    return out;
  }

 private:
  static std::string kind_of(const SeenRequest& r) {
    if (r.method == "CONNECT") return "CONNECT " + r.target;
    if (auto t = r.headers.find("x-blv-target"); t != r.headers.end()) return t->second;
    return r.target;
  }
  std::string answer(const SeenRequest& r) {
    const std::string kind = kind_of(r);
    if (kind.starts_with("CONNECT ")) return "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n";
    if (kind == "KLTSagaroIdentityService.GetId") return json(200, R"({"IdentityId":"us-east-1:anonymous"})");
    if (kind == "KLTSagaroIdentityService.GetCredentialsForIdentity") {
      return json(200,
                  R"({"IdentityId":"us-east-1:anonymous","Credentials":{"AccessKeyId":"ASIAPOOL",)"
                  R"("SecretKey":"pool-secret","SessionToken":"pool-session","Expiration":1900000000}})");
    }
    if (status_ == HOLD) return "HOLD";
    if (kind == "BelvaneDriftquillService.ListAvailableProfiles" && status_ == 200)
      return json(200, R"({"profiles":[]})");
    return json(status_, status_ == 200 ? "{}" : R"({"message":"busy"})");
  }
  static std::string json(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  std::atomic<int> status_{200};
  test_servers::H1Server srv_;
};

class MemoryStore final : public yeb_telemetry::sagaro::CredentialStore {
 public:
  base::Task<base::Result<std::optional<std::string>, base::BoxError>> get(std::string) const override {
    co_return std::optional<std::string>();
  }
  base::Task<base::Result<void, base::BoxError>> set(std::string, std::string) const override {
    co_return base::Result<void, base::BoxError>();
  }
};

struct FixedToken final : api::identity::ResolveIdentity {
  void debug_fmt(base::Formatter& f) const override { f.write("FixedToken"); }
  api::identity::IdentityFuture resolve_identity(
      const api::runtime_components::RuntimeComponents&,
      const klt_tamber_types::config_bag::ConfigBag&) const override {
    api::identity::Identity::Builder b;
    b.set_data(api::identity::http::Token("bearer-token", std::nullopt));
    return api::identity::IdentityFuture::ready(*std::move(b).build());
  }
};

class SharedSettings : public ::testing::Test {
 protected:
  // The profile file of the sandbox's home, and the environment around it.
  Env environment(const std::string& profile, VarMap vars) {
    fs::create_directories(box_.home() / ".klt");
    std::ofstream(box_.home() / ".klt" / "config") << profile;
    vars.emplace("HOME", box_.home().string());
    vars.emplace("KLT_VEXA_METADATA_DISABLED", "true");
    return Env::from_map(std::move(vars));
  }
  // The engine as the application's client runs it; hosts elsewhere go to the recorder as a proxy.
  api::http::SharedHttpClient http() { return client_wire::plain_http(rt_->executor(), rec_.url()); }
  template <class T>
  T run(base::Task<T> t) {
    return base::block_on(*rt_, std::move(t));
  }
  static std::string user_agent(const SeenRequest& r) {
    auto ua = r.headers.find("x-blv-user-agent");
    return ua == r.headers.end() ? std::string() : ua->second;
  }

  torvo_test_harness::Sandbox box_;
  Recorder rec_;
  std::shared_ptr<base::Runtime> rt_ = base::Runtime::build({.worker_threads = 2}).value();
};

TEST_F(SharedSettings, TheMetricsClientTakesItsEndpointRetriesAndTheIgnoreSettingFromProfileAndEnvironment) {
  const std::string at = rec_.url();
  struct Row {
    const char* what;
    std::string profile;
    VarMap vars;
    size_t posts;    // PostMetrics requests the recorder sees
    bool elsewhere;  // the client went for its own endpoints instead
  };
  const Row rows[] = {
      {"the services' own variables, and the profile's attempts",
       "[default]\nmax_attempts = 2\n",
       {{"KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY", at}, {"KLT_ENDPOINT_URL_SAGARO_IDENTITY", at}},
       2,
       false},
      {"the profile's shared endpoint, the environment's attempts",
       "[default]\nendpoint_url = " + at + "\n",
       {{"KLT_MAX_ATTEMPTS", "1"}},
       1,
       false},
      {"configured endpoints ignored",
       "[default]\nendpoint_url = " + at + "\nignore_configured_endpoint_urls = true\n",
       {{"KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY", at},
        {"KLT_ENDPOINT_URL_SAGARO_IDENTITY", at},
        {"KLT_MAX_ATTEMPTS", "1"}},
       0,
       true},
  };
  rec_.fail_with(503);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = rec_.seen("/metrics").size();
    const size_t connects_before = rec_.connects();
    const size_t ids_before = rec_.seen("KLTSagaroIdentityService.GetId").size();
    auto env = environment(row.profile, row.vars);
    auto client = http();
    std::shared_ptr<const yeb_telemetry::sagaro::CredentialStore> store = std::make_shared<MemoryStore>();
    auto making =
        yeb_telemetry::services::metrics_client(std::move(env), std::move(client), std::move(store));
    auto metrics = run(std::move(making));
    ASSERT_NE(metrics, nullptr);
    yeb_telemetry::PostMetricsInput in;
    in.client_id = "11111111-1111-1111-1111-111111111111";
    auto posted = run(metrics->post_metrics(std::move(in)));
    EXPECT_FALSE(posted) << "every answer was 503";
    auto posts = rec_.seen("/metrics");
    EXPECT_EQ(posts.size() - before, row.posts);
    if (posts.size() > before) {
      EXPECT_NE(user_agent(posts.back()).find("app/BelvaneY-For-CLI"), std::string::npos)
          << user_agent(posts.back());
    }
    EXPECT_EQ(rec_.connects() > connects_before, row.elsewhere);
    EXPECT_EQ(rec_.seen("KLTSagaroIdentityService.GetId").size() > ids_before, !row.elsewhere);
  }
}

// What the sign-in client's own record fixes, as its configuration holds it.
TEST_F(SharedSettings, TheSignInClientsRecordFixesItsEndpointRetriesAndGrace) {
  torvo_test_harness::ScopedEnv env;
  env.unset("KLT_ENDPOINT_URL");
  env.unset("KLT_ENDPOINT_URL_SSO_OIDC");
  const auto conf = yeb_auth::services::oidc_config("eu-west-1");
  EXPECT_EQ(conf.endpoint_url, yeb_auth::pkce::oidc_url("eu-west-1"));
  EXPECT_EQ(conf.region, "eu-west-1");
  ASSERT_TRUE(conf.retry_config);
  EXPECT_EQ(conf.retry_config->max_attempts(), 3u);
  EXPECT_EQ(conf.retry_config->mode(), klt_tamber_types::retry::RetryMode::Standard);
  EXPECT_EQ(conf.retry_config->initial_backoff(), base::Duration::from_secs(1));
  EXPECT_EQ(conf.retry_config->max_backoff(), base::Duration::from_secs(20));
  EXPECT_EQ(conf.stalled_stream_protection,
            klt_tamber_runtime::client::stalled_stream_protection::StalledStreamProtectionConfig::enabled(
                base::Duration::from_secs(12)));
  EXPECT_EQ(conf.app_name, "BelvaneY-For-CLI");
  EXPECT_TRUE(conf.sleep_impl.has_value());
  EXPECT_FALSE(conf.timeout_config.has_value()) << "the runtime's own time-outs apply";
  EXPECT_FALSE(conf.credentials_provider.has_value());
}

TEST_F(SharedSettings, TheSignInClientTakesItsServicesEndpointSettingAndKeepsItsOwnRetries) {
  struct Row {
    const char* what;
    std::map<std::string, std::string> vars;
    size_t tokens;   // CreateToken attempts the recorder sees
    bool elsewhere;  // the client went for the region's own sign-in host
  };
  const Row rows[] = {
      {"the service's endpoint variable, three attempts whatever the shared setting",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", rec_.url()}, {"KLT_MAX_ATTEMPTS", "1"}},
       3,
       false},
      {"configured endpoints ignored",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", rec_.url()}, {"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}},
       0,
       true},
  };
  rec_.fail_with(500);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    torvo_test_harness::ScopedEnv env;
    for (const auto& [k, v] : row.vars) env.set(k, v);
    env.set("HTTPS_PROXY", rec_.url());
    env.unset("HTTP_PROXY");
    env.unset("ALL_PROXY");
    env.unset("NO_PROXY");
    env.unset("KLT_ENDPOINT_URL");
    const size_t before = rec_.seen("/token").size();
    const size_t connects_before = rec_.connects();
    auto oidc = yeb_auth::services::oidc_client("us-east-1");
    ASSERT_NE(oidc, nullptr);
    yeb_auth::services::CreateTokenRequest in;
    in.client_id = "id";
    in.grant_type = "refresh_token";
    auto out = run(oidc->create_token(std::move(in)));
    EXPECT_FALSE(out);
    auto tokens = rec_.seen("/token");
    EXPECT_EQ(tokens.size() - before, row.tokens);
    for (size_t i = before; i < tokens.size(); ++i)
      EXPECT_NE(user_agent(tokens[i]).find("app/BelvaneY-For-CLI"), std::string::npos)
          << user_agent(tokens[i]);
    EXPECT_EQ(rec_.connects() > connects_before, row.elsewhere);
  }
}

TEST_F(SharedSettings, TheCodeAssistantHandleKeepsWhatTheApplicationFixes) {
  // The profile and the environment try to move the endpoint, the attempts and the name; the
  // handle keeps the endpoint setting's, three attempts, its own name and `api.timeout`.
  const std::string profile =
      "[default]\nmax_attempts = 1\nsdk_ua_app_id = other-app\nendpoint_url = http://127.0.0.1:9\n";
  struct Row {
    const char* what;
    int status;
    std::optional<int64_t> timeout_ms;
    size_t attempts;  // 0: as many as the time allowed
    const char* error;
  };
  const Row rows[] = {
      {"refused three times", 500, std::nullopt, 3, "unhandled error"},
      {"no answer within api.timeout", Recorder::HOLD, 300, 0, "request has timed out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    rec_.fail_with(row.status);
    yeb_api_client::Options o;
    o.http_client = http();
    o.token_resolver = api::identity::SharedIdentityResolver::new_(FixedToken{});
    o.env =
        environment(profile, {{"KLT_ENDPOINT_URL", "http://127.0.0.1:9"}, {"KLT_SDK_UA_APP_ID", "env-app"}});
    const Json endpoint = {{"endpoint", rec_.url()}, {"region", "us-east-1"}};
    const auto timeout = row.timeout_ms;
    o.settings = [endpoint,
                  timeout](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
      if (key == "api.driftquill.service") return std::optional<Json>(endpoint);
      if (key == "api.timeout" && timeout) return std::optional<Json>(Json(*timeout));
      return std::optional<Json>();
    };
    o.state = [](std::string_view) -> yeb_settings::error::Result<std::optional<Json>> {
      return std::optional<Json>();
    };
    const size_t before = rec_.seen("BelvaneDriftquillService.ListAvailableProfiles").size();
    auto handle = run(yeb_api_client::Client::new_(std::move(o)));
    auto listed = run(handle.list_available_profiles());
    ASSERT_FALSE(listed);
    EXPECT_NE(base::display_chain(listed.error()).find(row.error), std::string::npos)
        << base::display_chain(listed.error());
    auto seen = rec_.seen("BelvaneDriftquillService.ListAvailableProfiles");
    if (row.attempts > 0) {
      EXPECT_EQ(seen.size() - before, row.attempts);
    } else {
      EXPECT_GE(seen.size() - before, 1u);
    }
    for (size_t i = before; i < seen.size(); ++i) {
      EXPECT_NE(user_agent(seen[i]).find("app/BelvaneY-For-CLI"), std::string::npos) << user_agent(seen[i]);
      EXPECT_EQ(user_agent(seen[i]).find("other-app"), std::string::npos);
      EXPECT_EQ(user_agent(seen[i]).find("env-app"), std::string::npos);
    }
  }
}

}  // namespace
