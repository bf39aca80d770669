// The desktop binary's telemetry against the fake services over HTTPS: the user-migrated event of
// the first start reaches the metrics fake signed with anonymous identity-pool credentials; a post
// the fake fails after reading it reaches it once; an opted-out user sends nothing anywhere; a quit
// with a send the fake never answers ends after the drain's cap and says what it dropped.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/service_fakes.h"
#include "yeb_settings/sqlite.h"

namespace {

using namespace startup_test;

const Ms START = Ms(120'000);
const std::string DROPPED = "Telemetry sends still pending at exit, dropped";

class Telemetry : public WithTestCa {
 protected:
  // The fakes with the metrics service in `mode`, and a home whose first start migrates a user of
  // the former product.
  void serve(const std::string& mode) {
    std::string error;
    auto fakes = torvo_test_harness::start_service_fakes(FAKE_SERVICES_PYTHON, fake_box_, pki_->pem("srv"),
                                                         pki_->key_path("srv"), record(),
                                                         {"--metrics-mode", mode}, &error);
    ASSERT_TRUE(fakes) << error;
    fake_ = std::move(fakes->child);
    const std::string url = fakes->url();

    fs::create_directories(box_.home() / "Library/Application Support/yeb");
    std::ofstream(box_.home() / "Library/Application Support/yeb/credentials.json") << "{}";
    fs::create_directories(keychain());
    fs::create_directories(box_.home() / ".torvo" / "settings");
    nlohmann::json settings = {
        {"keychain.securityProgram", std::string(TORVO_SOURCE_DIR) + "/tools/fake_security/security"},
        {"api.driftquill.service", {{"endpoint", url}, {"region", "us-east-1"}}},
    };
    std::ofstream(box_.home() / ".torvo" / "settings" / "cli.json") << settings.dump();
    box_.unset_env("DISPLAY");
    box_.unset_env("WAYLAND_DISPLAY");
    box_.unset_env("Y_DISABLE_TELEMETRY");
    box_.set_env("NO_COLOR", "1");
    box_.set_env("Y_LOG_LEVEL", "info");
    box_.set_env("Y_CUSTOM_CERT", pki_->pem("ca").string());
    box_.set_env("KLT_ENDPOINT_URL", url);
    box_.set_env("FAKE_SECURITY_DIR", keychain().string());
  }

  std::unique_ptr<Child> start() {
    std::string error;
    auto c = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"),
                          {"--no-dashboard", "--ignore-immediate-update"}, box_.env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  fs::path record() const { return fake_box_.root() / "requests.jsonl"; }
  fs::path keychain() const { return box_.root() / "keychain"; }
  std::vector<nlohmann::json> recorded(std::string_view service = "") const {
    std::ifstream in(record());
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) {
      auto r = nlohmann::json::parse(line);
      if (service.empty() || r["service"] == service) out.push_back(std::move(r));
    }
    return out;
  }
  static std::string header(const nlohmann::json& r, std::string_view name) {
    for (const auto& h : r["headers"])
      if (h[0] == name) return h[1];
    return "";
  }

  Sandbox fake_box_;
  Sandbox box_;
  std::unique_ptr<Child> fake_;
};

TEST_F(Telemetry, TheMigratedUserEventReachesTheMetricsServiceWithAnonymousCredentials) {
  serve("answer");
  // A stored sign-in gives the event its start URL; reading it must not refresh the token.
  std::ofstream(keychain() / torvo_test_harness::fake_keychain_item("torvocli:odic:token"))
      << R"({"access_token":"fake-bearer-token","expires_at":"2099-01-01T00:00:00Z","refresh_token":null,)"
         R"("region":"us-east-1","start_url":"https://start.example/start","oauth_flow":"DeviceCode","scopes":[]})";
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return !recorded("metrics").empty(); }, START)) << app->out() << app->err();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();

  const auto posts = recorded("metrics");
  ASSERT_EQ(posts.size(), 1u);
  // The fake answers 200 only to a signature made with the identity pool's anonymous secret.
  EXPECT_EQ(posts[0]["status"], 200) << posts[0]["body"];
  EXPECT_EQ(posts[0]["check_failed"], nullptr) << posts[0]["check_failed"];
  EXPECT_NE(header(posts[0], "authorization").find("Credential=ASIAPOOL/"), std::string::npos);
  bool session_token = false;
  for (const auto& h : posts[0]["headers"]) session_token = session_token || h[1] == "pool-session";
  EXPECT_TRUE(session_token) << posts[0]["headers"];
  const auto body = nlohmann::json::parse(posts[0]["body"].get<std::string>());
  EXPECT_EQ(body["KLTProduct"], "Driftquill for Terminal");
  EXPECT_EQ(body["OS"], "linux");
  ASSERT_EQ(body["MetricData"].size(), 1u);
  const auto& datum = body["MetricData"][0];
  EXPECT_EQ(datum["MetricName"], "driftquillterminal_yebUserMigrated");
  EXPECT_EQ(datum["Metadata"][0]["Key"], "credentialStartUrl");
  EXPECT_EQ(datum["Metadata"][0]["Value"], "https://start.example/start");

  const auto pool = recorded("sagaroidentity");
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(header(pool[0], "x-blv-target"), "KLTSagaroIdentityService.GetId");
  EXPECT_EQ(header(pool[1], "x-blv-target"), "KLTSagaroIdentityService.GetCredentialsForIdentity");
  // No refresh, and nothing in the code-assistant service's name for this kind of event.
  EXPECT_TRUE(recorded("oidc").empty());
  EXPECT_TRUE(recorded("driftquill").empty());
  // The anonymous credentials are kept in the keychain, for the next start.
  const std::string kept =
      read(keychain() / torvo_test_harness::fake_keychain_item("telemetry-sagaro-credentials"));
  EXPECT_NE(kept.find("ASIAPOOL"), std::string::npos) << kept;
}

// The custom certificate named by the state key of that name when the variable is unset: the
// metrics fake's certificate is trusted through it.
TEST_F(Telemetry, TheCustomCertificateMayBeNamedInTheStateStore) {
  serve("answer");
  box_.unset_env("Y_CUSTOM_CERT");
  const fs::path data = box_.home() / "Library/Application Support/torvo-cli";
  fs::create_directories(data);
  ASSERT_TRUE(yeb_settings::sqlite::load_database(data / "data.sqlite3"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data / "data.sqlite3").c_str(), &db), SQLITE_OK);
  // The value is a JSON text, quoted as SQL text (the sandbox's paths hold no quote).
  const std::string quoted = nlohmann::json(pki_->pem("ca").string()).dump();
  const std::string insert = "INSERT INTO state VALUES ('Y_CUSTOM_CERT', '" + quoted + "')";
  EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return !recorded("metrics").empty(); }, START)) << app->out() << app->err();
  EXPECT_EQ(recorded("metrics")[0]["status"], 200);
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
}

// A custom certificate file may hold a root that the shared client takes and the runtime's verifier
// does not (an Ed448 key): the runtime names it once, however many connectors the clients build,
// and the root beside it is still trusted.
TEST_F(Telemetry, ARootTheRuntimeCannotReadIsNamedOnceAndTheOthersStillCount) {
  serve("answer");
  pki_->key("ed448", "ed448");
  pki_->cert("ed448", tls::test::Pki::kCa);
  const fs::path file = box_.root() / "custom.pem";
  std::ofstream(file) << read(pki_->pem("ed448")) << read(pki_->pem("ca"));
  box_.set_env("Y_CUSTOM_CERT", file.string());
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(eventually([&] { return !recorded("metrics").empty(); }, START)) << app->out() << app->err();
  EXPECT_EQ(recorded("metrics")[0]["status"], 200);
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
  const std::string out = app->out();
  EXPECT_EQ(count(out, "cert parsable"), 1u) << out;
  EXPECT_NE(out.find("unsupported peer certificate: public key algorithm"), std::string::npos) << out;
}

TEST_F(Telemetry, AnOptedOutUserSendsNothing) {
  serve("answer");
  box_.set_env("Y_DISABLE_TELEMETRY", "1");
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, START)) << app->out() << app->err();
  // The exit drains what was started; nothing was.
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
  EXPECT_EQ(app->out().find(DROPPED), std::string::npos) << app->out();
  EXPECT_TRUE(recorded().empty()) << read(record());
  EXPECT_EQ(fake_->out().find("metrics stalled"), std::string::npos);
}

// A metrics service that read the whole request and then failed it, by an error answer or by a
// reset in place of any answer, still got the event: it gets it once, since the metrics client
// makes one attempt, and the route logs the failure once with the metric's name.
class FailedPost : public Telemetry, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedPost, ReachesTheServiceOnceAndIsLoggedOnce) {
  const std::string failed = "Failed to post metric";
  serve(GetParam());
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for_line(failed, START)) << app->out() << app->err();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();

  const auto posts = recorded("metrics");
  ASSERT_EQ(posts.size(), 1u) << read(record());
  EXPECT_EQ(posts[0]["status"],
            std::string(GetParam()) == "reset" ? nlohmann::json("reset") : nlohmann::json(500));
  const std::string out = app->out();
  EXPECT_EQ(count(out, failed), 1u) << out;
  EXPECT_TRUE(has_line(out, {" ERROR ", "yeb_telemetry: ", failed,
                             "err=", "metric_name=\"driftquillterminal_yebUserMigrated\""}))
      << out;
}

INSTANTIATE_TEST_SUITE_P(Metrics, FailedPost, ::testing::Values("fail", "reset"));

TEST_F(Telemetry, QuitWithASendTheServiceNeverAnswersEndsAfterTheCap) {
  serve("stall");
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(fake_->wait_for_line("metrics stalled 1", START)) << app->out() << app->err();
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, START)) << app->out() << app->err();
  EXPECT_EQ(app->stop(Ms(30'000)).describe(), "exit 0") << app->out() << app->err();
  const std::string out = app->out();
  EXPECT_NE(out.find(DROPPED + " dropped=1"), std::string::npos) << out;
  // The fake still holds the request: the exit did not wait for its answer.
  EXPECT_FALSE(fake_->exits_within(Ms(0)));
  EXPECT_TRUE(recorded("metrics").empty());
}

}  // namespace
