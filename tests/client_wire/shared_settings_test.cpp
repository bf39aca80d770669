// The shared settings of a profile file and the environment, seen on the wire of each service
// client as the application builds it, one table of client and setting kind: the metrics client and
// its identity pool take the endpoint and ignore settings and keep their own single attempt; the
// sign-in client takes its service's endpoint setting and keeps its own retries; the code-assistant
// handle (profiles and customisations, and the signed client inside the shell) keeps the endpoint,
// retries and time-out the application fixes; the portal and security-token clients the credentials
// chain builds inside the shell take the endpoint and ignore settings and keep their standard
// retries, the runtime's time-outs and no application name; all keep the application's name where
// they have one and the auth scheme their operations offer. Every request lands on a loopback
// recorder; requests for hosts elsewhere reach it as a proxy's CONNECT and are refused there, so
// nothing leaves the machine.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "base/async/runtime.h"
#include "klt_config/sso/cache.h"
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
  void fail_identity_pool_with(int status) { pool_status_ = status; }
  bool holds() const { return status_ == HOLD; }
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
    // A form post names its action first.
    if (r.body.starts_with("Action=")) return r.body.substr(7, r.body.find('&') - 7);
    return r.target.substr(0, r.target.find('?'));
  }
  std::string answer(const SeenRequest& r) {
    const std::string kind = kind_of(r);
    if (kind.starts_with("CONNECT ")) return "HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n";
    if (kind == "KLTSagaroIdentityService.GetId") {
      if (pool_status_ != 200) return json(pool_status_, R"({"message":"busy"})");
      return json(200, R"({"IdentityId":"us-east-1:anonymous"})");
    }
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
  std::atomic<int> pool_status_{200};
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
  static std::string header(const SeenRequest& r, const std::string& name) {
    auto h = r.headers.find(name);
    return h == r.headers.end() ? std::string() : h->second;
  }
  static std::string user_agent(const SeenRequest& r) { return header(r, "x-blv-user-agent"); }

  enum class Made {
    Metrics,
    SignIn,
    Profiles,
    Customisations,
    SignedCustomisations,
    Portal,
    RoleAssumption,
    WebIdentity
  };
  static bool in_chain(Made m) {
    return m == Made::Portal || m == Made::RoleAssumption || m == Made::WebIdentity;
  }
  // What makes the shell's credentials chain call the client: lines of the default profile, other
  // sections, and the environment.
  struct ChainUse {
    std::string lines, sections;
    VarMap vars;
  };
  ChainUse chain_use(Made made) {
    static constexpr const char* START = "https://start.example.test";
    const fs::path token = box_.root() / "web-identity-token";
    switch (made) {
      case Made::Portal: {
        // The sign-in's stored token, which the portal is sent as it is.
        const fs::path cached = klt_config::sso::cache::cached_token_path(START, box_.home().string());
        fs::create_directories(cached.parent_path());
        std::ofstream(cached) << R"({"accessToken":"portal-token","expiresAt":"2099-01-01T00:00:00Z"})";
        return {std::string("sso_start_url = ") + START +
                    "\nsso_region = us-east-1\nsso_account_id = 123456789012\nsso_role_name = reader\n",
                "",
                {}};
      }
      case Made::RoleAssumption:
        return {"role_brn = brn:klt:iam::123456789012:role/reader\nsource_profile = base\n",
                "[profile base]\nklt_access_key_id = AKIDBASE\nklt_secret_access_key = base-secret\n",
                {}};
      case Made::WebIdentity:
        std::ofstream(token) << "web-identity-token";
        return {"",
                "",
                {{"KLT_WEB_IDENTITY_TOKEN_FILE", token.string()},
                 {"KLT_ROLE_BRN", "brn:klt:iam::123456789012:role/reader"},
                 {"KLT_ROLE_SESSION_NAME", "session"}}};
      default:
        return {};
    }
  }
  // What one call of a client left at the recorder.
  struct Outcome {
    std::vector<SeenRequest> calls;  // requests for the client's own operation
    bool elsewhere = false;          // a tunnel to a host elsewhere was asked for
    size_t pool_calls = 0;           // identity-pool requests
    std::string error;               // the call's error chain
  };
  // Builds the client as the application does, with `profile` as the home's profile file and `vars`
  // as the environment (the process's too, for the sign-in client, which reads it), and calls it once.
  Outcome drive(Made made, const std::string& profile, const VarMap& vars,
                std::optional<int64_t> api_timeout) {
    static const std::map<Made, std::string> kinds = {
        {Made::Metrics, "/metrics"},
        {Made::SignIn, "/token"},
        {Made::Profiles, "BelvaneDriftquillService.ListAvailableProfiles"},
        {Made::Customisations, "BelvaneDriftquillService.ListAvailableCustomizations"},
        {Made::SignedCustomisations, "KLTDriftquillService.ListCustomizations"},
        {Made::Portal, "/federation/credentials"},
        {Made::RoleAssumption, "AssumeRole"},
        {Made::WebIdentity, "AssumeRoleWithWebIdentity"}};
    const std::string kind = kinds.at(made);
    const size_t before = rec_.seen(kind).size();
    const size_t connects_before = rec_.connects();
    const size_t pool_before = rec_.seen("KLTSagaroIdentityService.GetId").size();
    torvo_test_harness::ScopedEnv process;
    for (const char* n : {"KLT_ENDPOINT_URL", "KLT_ENDPOINT_URL_SSO_OIDC", "KLT_ENDPOINT_URL_SSO",
                          "KLT_ENDPOINT_URL_PARVAN", "KLT_MAX_ATTEMPTS", "KLT_SDK_UA_APP_ID",
                          "KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "KLT_AUTH_SCHEME_PREFERENCE", "HTTP_PROXY",
                          "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy", "no_proxy"})
      process.unset(n);
    process.set("HTTPS_PROXY", rec_.url());
    for (const auto& [k, v] : vars) process.set(k, v);
    // The chain's use goes into the default profile, ahead of the row's own lines.
    const ChainUse use = chain_use(made);
    constexpr std::string_view DEFAULT = "[default]\n";
    std::string file = profile;
    if (in_chain(made) && file.starts_with(DEFAULT))
      file = std::string(DEFAULT) + use.lines + file.substr(DEFAULT.size()) + use.sections;
    VarMap all = vars;
    all.insert(use.vars.begin(), use.vars.end());
    if (in_chain(made)) all.emplace("KLT_REGION", "us-east-1");
    if (made == Made::SignedCustomisations) {
      all.emplace("KLT_ACCESS_KEY_ID", "AKIDENV");
      all.emplace("KLT_SECRET_ACCESS_KEY", "env-secret");
    }
    auto env = environment(file, std::move(all));
    std::string error;
    switch (made) {
      case Made::Metrics: {
        std::shared_ptr<const yeb_telemetry::sagaro::CredentialStore> store = std::make_shared<MemoryStore>();
        auto metrics = run(yeb_telemetry::services::metrics_client(std::move(env), http(), std::move(store)));
        EXPECT_NE(metrics, nullptr);
        if (metrics == nullptr) return {};
        yeb_telemetry::PostMetricsInput in;
        in.client_id = "11111111-1111-1111-1111-111111111111";
        auto posted = run(metrics->post_metrics(std::move(in)));
        if (!posted) error = base::display_chain(*posted.error());
        break;
      }
      case Made::SignIn: {
        auto oidc = yeb_auth::services::oidc_client("us-east-1");
        EXPECT_NE(oidc, nullptr);
        if (oidc == nullptr) return {};
        yeb_auth::services::CreateTokenInput in;
        in.client_id = "id";
        in.grant_type = "refresh_token";
        auto out = run(oidc->create_token(std::move(in)));
        if (!out) error = base::display_chain(out.error());
        break;
      }
      case Made::Profiles:
      case Made::Customisations:
      case Made::SignedCustomisations:
      case Made::Portal:
      case Made::RoleAssumption:
      case Made::WebIdentity: {
        yeb_api_client::Options o;
        o.http_client = http();
        o.token_resolver = api::identity::SharedIdentityResolver::new_(FixedToken{});
        o.env = std::move(env);
        // Inside the shell the handle's load runs the default credentials chain; a call held
        // unanswered ends with the load's bound.
        o.in_vantlet = [shell = in_chain(made) || made == Made::SignedCustomisations] { return shell; };
        o.credentials_timeout = base::Duration::from_secs(rec_.holds() ? 2 : 60);
        const Json endpoint = {{"endpoint", rec_.url()}, {"region", "us-east-1"}};
        o.settings = [endpoint,
                      api_timeout](std::string_view key) -> yeb_settings::error::Result<std::optional<Json>> {
          if (key == "api.driftquill.service") return std::optional<Json>(endpoint);
          if (key == "api.timeout" && api_timeout) return std::optional<Json>(Json(*api_timeout));
          return std::optional<Json>();
        };
        o.state = [](std::string_view) -> yeb_settings::error::Result<std::optional<Json>> {
          return std::optional<Json>();
        };
        if (in_chain(made)) {
          auto loaded = run(yeb_api_client::Client::load(std::move(o)));
          if (!loaded) error = base::display_chain(loaded.error());
          break;
        }
        if (made == Made::SignedCustomisations) {
          auto loaded = run(yeb_api_client::Client::load(std::move(o)));
          EXPECT_TRUE(loaded) << loaded.error().display();
          if (!loaded) return {};
          auto listed = run(loaded->list_available_customizations(""));
          if (!listed) error = base::display_chain(listed.error());
          break;
        }
        auto handle = run(yeb_api_client::Client::new_(std::move(o)));
        if (made == Made::Profiles) {
          auto listed = run(handle.list_available_profiles());
          if (!listed) error = base::display_chain(listed.error());
        } else {
          auto listed = run(handle.list_available_customizations("brn:profile"));
          if (!listed) error = base::display_chain(listed.error());
        }
        break;
      }
    }
    Outcome out;
    auto seen = rec_.seen(kind);
    out.calls.assign(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end());
    out.elsewhere = rec_.connects() > connects_before;
    out.pool_calls = rec_.seen("KLTSagaroIdentityService.GetId").size() - pool_before;
    out.error = std::move(error);
    return out;
  }

  torvo_test_harness::Sandbox box_;
  Recorder rec_;
  // The sign-in client sends over the application's own HTTP client.
  std::shared_ptr<base::Runtime> rt_ = client_wire::app_runtime();
};

TEST_F(SharedSettings, EachClientTakesOrKeepsEachSettingKind) {
  const std::string at = rec_.url();
  // Where a profile or the environment points clients that must not go there.
  const std::string nowhere = "http://127.0.0.1:9";
  constexpr size_t ANY = SIZE_MAX;  // as many attempts as the time allowed, at least one
  struct Row {
    Made made;
    const char* kind;
    const char* what;
    std::string profile;
    VarMap vars;
    int status;  // the recorder's answer to the client's operation: 400 is not retried
    std::optional<int64_t> api_timeout;
    size_t calls;       // requests for the operation the recorder sees
    bool elsewhere;     // the client went for its own endpoints instead
    const char* error;  // in the call's error chain
    std::string auth;   // how each request authorises itself
  };
  const std::string shared = "[default]\nendpoint_url = " + at + "\n";
  const std::string sig = "KLT4-HMAC-SHA256 ", bearer = "Bearer bearer-token";
  const char* loading = "failed to load credentials";
  // clang-format off
  const Row rows[] = {
      {Made::Metrics, "endpoint", "the services' own variables", "[default]\n",
       {{"KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY", at}, {"KLT_ENDPOINT_URL_SAGARO_IDENTITY", at}}, 400, {}, 1, false, "", sig},
      {Made::Metrics, "endpoint", "the profile's shared endpoint", shared, {}, 400, {}, 1, false, "", sig},
      {Made::Metrics, "retry", "one attempt whatever the profile says", shared + "max_attempts = 3\n", {}, 503, {}, 1, false, "", sig},
      {Made::Metrics, "retry", "one attempt whatever the environment says", shared,
       {{"KLT_MAX_ATTEMPTS", "3"}}, 503, {}, 1, false, "", sig},
      {Made::Metrics, "retry", "an environment value that does not parse is not read", shared,
       {{"KLT_MAX_ATTEMPTS", "three"}}, 503, {}, 1, false, "", sig},
      {Made::Metrics, "ignore flag", "from the profile", shared + "ignore_configured_endpoint_urls = true\n",
       {{"KLT_ENDPOINT_URL_BRAMBLE_TELEMETRY", at}, {"KLT_MAX_ATTEMPTS", "1"}}, 400, {}, 0, true, "", ""},
      {Made::Metrics, "ignore flag", "from the environment", shared,
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"KLT_MAX_ATTEMPTS", "1"}}, 400, {}, 0, true, "", ""},
      {Made::Metrics, "app name", "the profile's and the environment's give way", shared + "sdk_ua_app_id = other-app\n",
       {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, "", sig},
      {Made::Metrics, "auth preference", "no scheme the operation lacks",
       shared + "auth_scheme_preference = noAuth, httpBearerAuth\n", {}, 400, {}, 1, false, "", sig},

      {Made::SignIn, "endpoint", "the service's variable", "", {{"KLT_ENDPOINT_URL_SSO_OIDC", at}}, 400, {}, 1, false, "", ""},
      {Made::SignIn, "endpoint", "the shared variable", "", {{"KLT_ENDPOINT_URL", at}}, 400, {}, 1, false, "", ""},
      {Made::SignIn, "retry", "three attempts whatever the shared setting", "",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", at}, {"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, "", ""},
      {Made::SignIn, "ignore flag", "from the environment", "",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", at}, {"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}}, 400, {}, 0, true, "", ""},
      {Made::SignIn, "app name", "the environment's gives way", "",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", at}, {"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, "", ""},
      {Made::SignIn, "auth preference", "no scheme the operation lacks", "",
       {{"KLT_ENDPOINT_URL_SSO_OIDC", at}, {"KLT_AUTH_SCHEME_PREFERENCE", "sigv4,httpBearerAuth"}}, 400, {}, 1, false, "", ""},

      {Made::Profiles, "endpoint", "the setting's over the profile's and the environment's",
       "[default]\nendpoint_url = " + nowhere + "\n", {{"KLT_ENDPOINT_URL", nowhere}}, 400, {}, 1, false, "unhandled error", bearer},
      {Made::Profiles, "retry", "three attempts whatever the profile says", "[default]\nmax_attempts = 1\n",
       {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, "unhandled error", bearer},
      {Made::Profiles, "time-out", "api.timeout", "[default]\n", {}, Recorder::HOLD, 300, ANY, false,
       "request has timed out", bearer},
      {Made::Profiles, "ignore flag", "the setting's endpoint is the application's own",
       "[default]\nignore_configured_endpoint_urls = true\n", {}, 400, {}, 1, false, "unhandled error", bearer},
      {Made::Profiles, "app name", "the profile's and the environment's give way", "[default]\nsdk_ua_app_id = other-app\n",
       {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, "unhandled error", bearer},
      {Made::Profiles, "auth preference", "no scheme the operation lacks", "[default]\n",
       {{"KLT_AUTH_SCHEME_PREFERENCE", "sigv4, noAuth"}}, 400, {}, 1, false, "unhandled error", bearer},

      {Made::Customisations, "endpoint", "the setting's over the environment's", "[default]\n",
       {{"KLT_ENDPOINT_URL", nowhere}}, 400, {}, 1, false, "unhandled error", bearer},
      {Made::Customisations, "retry", "three attempts whatever the environment says", "[default]\n",
       {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, "unhandled error", bearer},
      {Made::Customisations, "time-out", "api.timeout", "[default]\n", {}, Recorder::HOLD, 300, ANY, false,
       "request has timed out", bearer},

      // Inside the shell, the signed client with credentials from the environment.
      {Made::SignedCustomisations, "endpoint", "the setting's over the profile's and the environment's",
       "[default]\nendpoint_url = " + nowhere + "\n", {{"KLT_ENDPOINT_URL", nowhere}}, 400, {}, 1, false, "unhandled error", sig},
      {Made::SignedCustomisations, "retry", "three attempts whatever the profile and the environment say",
       "[default]\nmax_attempts = 1\n", {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, "unhandled error", sig},
      {Made::SignedCustomisations, "time-out", "api.timeout", "[default]\n", {}, Recorder::HOLD, 300, ANY, false,
       "request has timed out", sig},
      {Made::SignedCustomisations, "ignore flag", "the setting's endpoint is the application's own",
       "[default]\nignore_configured_endpoint_urls = true\n", {}, 400, {}, 1, false, "unhandled error", sig},
      {Made::SignedCustomisations, "app name", "the profile's and the environment's give way",
       "[default]\nsdk_ua_app_id = other-app\n", {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, "unhandled error", sig},
      {Made::SignedCustomisations, "auth preference", "no scheme the operation lacks", "[default]\n",
       {{"KLT_AUTH_SCHEME_PREFERENCE", "noAuth"}}, 400, {}, 1, false, "unhandled error", sig},

      // Inside the shell, the credentials chain's clients: the portal (single sign-on in the profile),
      // the security-token client assuming a role (a profile's source) and taking a web identity
      // (from the environment).
      {Made::Portal, "endpoint", "the service's variable", "[default]\n", {{"KLT_ENDPOINT_URL_SSO", at}}, 400, {}, 1, false, loading, ""},
      {Made::Portal, "endpoint", "the profile's services section",
       "[default]\nservices = local\n[services local]\nsso =\n  endpoint_url = " + at + "\n", {}, 400, {}, 1, false, loading, ""},
      {Made::Portal, "endpoint", "the profile's shared endpoint", shared, {}, 400, {}, 1, false, loading, ""},
      {Made::Portal, "retry", "three attempts whatever the profile and the environment say", shared + "max_attempts = 1\n",
       {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, loading, ""},
      {Made::Portal, "time-out", "api.timeout does not reach it: the load's bound ends the wait", shared, {},
       Recorder::HOLD, 300, ANY, false, "credentials provider timed out after 2 seconds", ""},
      {Made::Portal, "ignore flag", "from the profile", shared + "ignore_configured_endpoint_urls = true\n",
       {{"KLT_ENDPOINT_URL_SSO", at}}, 400, {}, 0, true, loading, ""},
      {Made::Portal, "ignore flag", "from the environment", shared,
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}}, 400, {}, 0, true, loading, ""},
      {Made::Portal, "app name", "neither the profile's nor the environment's", shared + "sdk_ua_app_id = other-app\n",
       {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, loading, ""},
      {Made::Portal, "auth preference", "no scheme the operation lacks", shared + "auth_scheme_preference = sigv4\n",
       {{"KLT_AUTH_SCHEME_PREFERENCE", "sigv4"}}, 400, {}, 1, false, loading, ""},

      {Made::RoleAssumption, "endpoint", "the service's variable", "[default]\n", {{"KLT_ENDPOINT_URL_PARVAN", at}}, 400, {}, 1, false, loading, sig},
      {Made::RoleAssumption, "endpoint", "the profile's shared endpoint", shared, {}, 400, {}, 1, false, loading, sig},
      {Made::RoleAssumption, "retry", "three attempts whatever the profile and the environment say", shared + "max_attempts = 1\n",
       {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, loading, sig},
      {Made::RoleAssumption, "time-out", "api.timeout does not reach it: the load's bound ends the wait", shared, {},
       Recorder::HOLD, 300, ANY, false, "credentials provider timed out after 2 seconds", sig},
      {Made::RoleAssumption, "ignore flag", "from the profile", shared + "ignore_configured_endpoint_urls = true\n",
       {{"KLT_ENDPOINT_URL_PARVAN", at}}, 400, {}, 0, true, loading, ""},
      {Made::RoleAssumption, "ignore flag", "from the environment", shared,
       {{"KLT_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}}, 400, {}, 0, true, loading, ""},
      {Made::RoleAssumption, "app name", "neither the profile's nor the environment's", shared + "sdk_ua_app_id = other-app\n",
       {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, loading, sig},
      {Made::RoleAssumption, "auth preference", "no scheme the operation lacks", shared + "auth_scheme_preference = noAuth\n",
       {{"KLT_AUTH_SCHEME_PREFERENCE", "noAuth"}}, 400, {}, 1, false, loading, sig},

      {Made::WebIdentity, "endpoint", "the service's variable", "[default]\n", {{"KLT_ENDPOINT_URL_PARVAN", at}}, 400, {}, 1, false, loading, ""},
      {Made::WebIdentity, "endpoint", "the profile's shared endpoint", shared, {}, 400, {}, 1, false, loading, ""},
      {Made::WebIdentity, "retry", "three attempts whatever the environment says", shared,
       {{"KLT_MAX_ATTEMPTS", "1"}}, 500, {}, 3, false, loading, ""},
      {Made::WebIdentity, "ignore flag", "from the profile", shared + "ignore_configured_endpoint_urls = true\n",
       {}, 400, {}, 0, true, loading, ""},
      {Made::WebIdentity, "app name", "neither the profile's nor the environment's", shared + "sdk_ua_app_id = other-app\n",
       {{"KLT_SDK_UA_APP_ID", "env-app"}}, 400, {}, 1, false, loading, ""},
      {Made::WebIdentity, "auth preference", "no scheme the operation lacks", shared,
       {{"KLT_AUTH_SCHEME_PREFERENCE", "sigv4"}}, 400, {}, 1, false, loading, ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + ": " + row.what);

    rec_.fail_with(row.status);
    const Outcome out = drive(row.made, row.profile, row.vars, row.api_timeout);
    if (row.calls == ANY) {
      EXPECT_GE(out.calls.size(), 1u);
    } else {
      EXPECT_EQ(out.calls.size(), row.calls);
    }
    EXPECT_EQ(out.elsewhere, row.elsewhere);
    // The metrics client fetches its identity-pool credentials where it sends its events.
    if (row.made == Made::Metrics) {
      EXPECT_EQ(out.pool_calls > 0, !row.elsewhere);
    }
    EXPECT_FALSE(out.error.empty()) << "every answer failed";
    EXPECT_NE(out.error.find(row.error), std::string::npos) << out.error;
    for (const auto& call : out.calls) {
      const std::string ua = user_agent(call);
      ASSERT_FALSE(ua.empty());
      // The chain's clients are made from the providers' own record, which names no application.
      if (in_chain(row.made)) {
        EXPECT_EQ(ua.find("app/"), std::string::npos) << ua;
      } else {
        EXPECT_NE(ua.find("app/BelvaneY-For-CLI"), std::string::npos) << ua;
      }
      EXPECT_EQ(ua.find("other-app"), std::string::npos) << ua;
      EXPECT_EQ(ua.find("env-app"), std::string::npos) << ua;
      const std::string auth = header(call, "authorization");
      if (row.auth.empty()) {
        EXPECT_EQ(auth, "") << "an operation without authentication";
      } else {
        EXPECT_TRUE(auth.starts_with(row.auth)) << auth;
      }
    }
  }
}

// The identity pool's client keeps its own single attempt as well: a failing GetId is asked once,
// whatever the profile says, and the metric, left without credentials, is not sent.
TEST_F(SharedSettings, TheIdentityPoolKeepsItsOwnSingleAttempt) {
  rec_.fail_identity_pool_with(500);
  const Outcome out = drive(Made::Metrics, "[default]\nendpoint_url = " + rec_.url() + "\nmax_attempts = 3\n",
                            {}, std::nullopt);
  EXPECT_EQ(out.pool_calls, 1u);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_NE(out.error.find("an error occurred while loading credentials"), std::string::npos) << out.error;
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

}  // namespace
