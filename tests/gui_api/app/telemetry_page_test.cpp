// The real application binary under a display with the service fakes over HTTPS: its dashboard
// page reports 50 inserted completions for a signed-in user. Each goes to the code-assistant fake
// with the stored bearer token, and to the metrics fake, which never answers; quitting then ends
// once the drain's cap has passed and says what it dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tls_testing/pki.h"
#include "torvo_test_harness/app_run.h"
#include "torvo_test_harness/service_fakes.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;
using Ms = std::chrono::milliseconds;

constexpr int EVENTS = 50;

std::vector<nlohmann::json> recorded(const fs::path& file, std::string_view service) {
  std::ifstream in(file);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) {
    auto r = nlohmann::json::parse(line);
    if (r["service"] == service) out.push_back(std::move(r));
  }
  return out;
}

std::string header(const nlohmann::json& r, std::string_view name) {
  for (const auto& h : r["headers"])
    if (h[0] == name) return h[1];
  return "";
}

// The fakes (by default metrics held unanswered) and a signed-in user's sandbox whose dashboard reports
// `events` inserted completions.
class TelemetryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    pki_.key("ca", "p256");
    pki_.cert("ca", tls::test::Pki::kCa);
    pki_.key("srv", "p256");
    pki_.cert("srv", tls::test::Pki::server("localhost"), "ca");
    std::string error;
    auto fakes =
        torvo_test_harness::start_service_fakes(FAKE_SERVICES_PYTHON, fake_box_, pki_.pem("srv"),
                                                pki_.key_path("srv"), record(), fake_modes(), &error);
    ASSERT_TRUE(fakes) << error;
    fake_ = std::move(fakes->child);
    const std::string url = fakes->url();

    const nlohmann::json settings = {
        {"keychain.securityProgram", std::string(TORVO_SOURCE_DIR) + "/tools/fake_security/security"},
        {"api.driftquill.service", {{"endpoint", url}, {"region", "us-east-1"}}},
    };
    torvo_test_harness::prepare_app_sandbox(sb_, "info", settings.dump());
    const fs::path keychain = sb_.root() / "keychain";
    fs::create_directories(keychain);
    std::ofstream(keychain / torvo_test_harness::fake_keychain_item("torvocli:odic:token"))
        << R"({"access_token":"fake-bearer-token","expires_at":"2099-01-01T00:00:00Z","refresh_token":null,)"
           R"("region":"us-east-1","start_url":"https://start.example/start","oauth_flow":"DeviceCode",)"
           R"("scopes":[]})";
    sb_.set_env("FAKE_SECURITY_DIR", keychain.string());
    sb_.set_env("Y_CUSTOM_CERT", pki_.pem("ca").string());
    sb_.set_env("KLT_ENDPOINT_URL", url);
    sb_.unset_env("Y_DISABLE_TELEMETRY");
    sb_.unset_env("AUTOCOMPLETE_URL");
  }

  // Starts the application and waits until its page has had `events` answers.
  std::unique_ptr<Child> run_page(int events) {
    sb_.set_env("DASHBOARD_URL", "ycliresource://localhost/?telemetry=" + std::to_string(events));
    std::string error;
    auto app = torvo_test_harness::start_app(sb_, &error);
    EXPECT_TRUE(app) << error;
    if (!app) return app;
    auto report = torvo_test_harness::wait_for_lines(
        sb_.home() / "telemetry-report.txt", torvo_test_harness::has_lines(1), std::chrono::seconds(120));
    EXPECT_TRUE(report) << app->out() << app->err() << fake_->out();
    if (report) {
      EXPECT_EQ((*report)[0], "answered: " + std::to_string(events));
    }
    return app;
  }

  fs::path record() const { return fake_box_.root() / "requests.jsonl"; }
  virtual std::vector<std::string> fake_modes() const { return {"--metrics-mode", "stall"}; }

  tls::test::Pki pki_;
  Sandbox fake_box_;
  Sandbox sb_;
  std::unique_ptr<Child> fake_;
};

TEST_F(TelemetryPage, CompletionsReachBothServicesAndAQuitDropsWhatTheFakeHolds) {
  auto app = run_page(EVENTS);
  ASSERT_TRUE(app);
  auto& fake = fake_;
  const fs::path record = this->record();
  // Every metric is held by the fake, unanswered.
  ASSERT_TRUE(fake->wait_for_line("metrics stalled " + std::to_string(EVENTS), Ms(120'000)))
      << app->out() << fake->out();
  // The code-assistant fake answers; its records are written once it has.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (recorded(record, "driftquill").size() < EVENTS && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(Ms(20));

  const auto reports = recorded(record, "driftquill");
  ASSERT_EQ(reports.size(), static_cast<size_t>(EVENTS)) << app->out();
  for (const auto& r : reports) {
    EXPECT_EQ(header(r, "x-blv-target"), "BelvaneDriftquillService.SendTelemetryEvent");
    EXPECT_EQ(header(r, "authorization"), "Bearer fake-bearer-token");
    EXPECT_EQ(r["status"], 200) << r["body"];
    EXPECT_EQ(r["check_failed"], nullptr) << r["check_failed"];
  }
  const auto body = nlohmann::json::parse(reports[0]["body"].get<std::string>());
  const auto& event = body["telemetryEvent"]["terminalUserInteractionEvent"];
  EXPECT_EQ(event["terminalUserInteractionEventType"], "DRIFTQUILL_TERMINAL_COMPLETION_INSERTED");
  EXPECT_EQ(event["cliToolCommand"], "git");
  EXPECT_EQ(body["optOutPreference"], "OPTIN");
  EXPECT_EQ(body["userContext"]["operatingSystem"], "LINUX");

  EXPECT_EQ(app->stop(Ms(60'000)).describe(), "exit 0") << app->err();
  const std::string out = app->out();
  EXPECT_NE(out.find("Telemetry sends still pending at exit, dropped dropped=" + std::to_string(EVENTS)),
            std::string::npos)
      << out;
  // The fake still holds every request: the exit did not wait for its answers.
  EXPECT_FALSE(fake->exits_within(Ms(0)));
  EXPECT_TRUE(recorded(record, "metrics").empty());
}

TEST_F(TelemetryPage, AnOptedOutUserSendsNoCompletionAnywhere) {
  sb_.set_env("Y_DISABLE_TELEMETRY", "1");
  auto app = run_page(5);
  ASSERT_TRUE(app);
  // The page's requests are answered once their sends would have started; the exit drains them.
  EXPECT_EQ(app->stop(Ms(60'000)).describe(), "exit 0") << app->err();
  EXPECT_EQ(app->out().find("Telemetry sends still pending at exit"), std::string::npos) << app->out();
  EXPECT_TRUE(recorded(record(), "driftquill").empty());
  EXPECT_TRUE(recorded(record(), "sagaroidentity").empty());
  EXPECT_EQ(fake_->out().find("metrics stalled"), std::string::npos) << fake_->out();
}

// The code-assistant service refuses every event: each refusal is logged with the service's error,
// and the metrics still go.
class RefusedTelemetryPage : public TelemetryPage {
 protected:
  std::vector<std::string> fake_modes() const override {
    return {"--metrics-mode", "answer", "--telemetry-mode", "refuse"};
  }
};

TEST_F(RefusedTelemetryPage, EachRefusedEventIsLoggedWithTheServicesError) {
  constexpr int REFUSED = 3;
  auto app = run_page(REFUSED);
  ASSERT_TRUE(app);
  const auto logged = [&] {
    size_t n = 0;
    for (const auto& line : torvo_test_harness::lines_of(app->out()))
      n += line.find(" ERROR yeb_telemetry") != std::string::npos &&
           line.find(": Failed to send telemetry event err=") != std::string::npos;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (logged() < REFUSED && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(Ms(20));
  EXPECT_EQ(logged(), static_cast<size_t>(REFUSED)) << app->out();
  EXPECT_NE(app->out().find("telemetry is refused here"), std::string::npos) << app->out();
  const auto refused = recorded(record(), "driftquill");
  ASSERT_EQ(refused.size(), static_cast<size_t>(REFUSED));
  for (const auto& r : refused) {
    EXPECT_EQ(r["status"], 400);
    EXPECT_EQ(r["check_failed"], nullptr) << r["check_failed"];
  }
  EXPECT_EQ(app->stop(Ms(60'000)).describe(), "exit 0") << app->err();
  EXPECT_GE(recorded(record(), "metrics").size(), static_cast<size_t>(REFUSED));
}

}  // namespace
