// A user signs in from the dashboard of the real binary: the sign-in service's fake answers over
// HTTPS with its test CA, the token lands in the desktop keyring, the page hears of it, the
// signed-in test and the menu-bar icon's menu follow, and the next start finds the user signed in;
// sign-out removes the token again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "signin_road/signin_road.h"

namespace {

using namespace std::chrono_literals;
using Poll = ::yeb::AuthArtisanIdPollCreateTokenResponse;
constexpr const char* TOKEN_KEY = "torvocli:odic:token";
constexpr const char* SIGNED_OUT_ROW = "Torvo CLI hasn't been set up yet... (off)";

::yeb::ClientOriginatedMessage request(int64_t id) {
  ::yeb::ClientOriginatedMessage m;
  m.set_id(id);
  return m;
}

// The files under `root` whose bytes contain `text`, the fakes' own record aside.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().filename() == "requests.jsonl") continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.find(text) != std::string::npos) out.push_back(it->path().lexically_relative(root).string());
  }
  return out;
}

bool first_row_is(const std::vector<std::string>& rows, const std::string& text) {
  return !rows.empty() && rows.front() == text;
}

class SignInRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = signin_road::Road::missing(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    ASSERT_TRUE(road.open(&why)) << why;
  }

  std::vector<std::string> files_holding(const std::string& text) {
    return ::files_holding(road.sandbox().root(), text);
  }

  std::optional<bool> authed() { return road.authed(); }

  // The stored token's record, or null when there is none.
  nlohmann::json stored_token() {
    auto text = road.secret(TOKEN_KEY);
    return text ? nlohmann::json::parse(*text) : nlohmann::json();
  }

  // A second start finds the user signed in from the start: the page, the tray and the popup.
  void next_start_is_signed_in() {
    ASSERT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
    std::string why;
    ASSERT_TRUE(road.start_app(&why)) << why;
    EXPECT_EQ(road.popup_report(), std::optional<std::string>("enabled true")) << road.diagnostics();
    EXPECT_EQ(authed(), std::optional<bool>(true));
    auto rows = road.wait_for_menu([](const auto& r) { return !r.empty(); });
    EXPECT_TRUE(first_row_is(rows, "Settings")) << ::testing::PrintToString(rows);
  }

  // Sign-out from the page: the keyring item goes, and the menu turns back.
  void sign_out() {
    auto m = request(next_id++);
    m.mutable_user_logout_request();
    auto reply = road.send(m);
    ASSERT_TRUE(reply) << road.diagnostics();
    EXPECT_TRUE(reply->success()) << reply->DebugString();
    EXPECT_EQ(road.secret(TOKEN_KEY), std::nullopt);
    EXPECT_EQ(authed(), std::optional<bool>(false));
    auto rows = road.wait_for_menu([](const auto& r) { return first_row_is(r, SIGNED_OUT_ROW); });
    EXPECT_TRUE(first_row_is(rows, SIGNED_OUT_ROW)) << ::testing::PrintToString(rows);
  }

  // Whether the metrics service has heard of a sign-in, with the anonymous credentials it accepts;
  // waits until it has or a minute has passed.
  bool sign_in_reported() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    do {
      for (const auto& r : road.recorded()) {
        if (r.value("service", "") == "metrics" && r.value("status", 0) == 200 &&
            r.value("body", "").find("driftquillterminal_userLoggedIn") != std::string::npos)
          return true;
      }
      std::this_thread::sleep_for(50ms);  // the next look at the fakes' record
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  signin_road::Road road;
  int64_t next_id = 10;
};

TEST_F(SignInRoad, DeviceCodeFromTheDashboard) {
  std::string why;
  ASSERT_TRUE(road.start_app(&why)) << why;
  EXPECT_EQ(road.popup_report(), std::optional<std::string>("enabled false")) << road.diagnostics();
  EXPECT_EQ(authed(), std::optional<bool>(false));
  auto rows = road.wait_for_menu([](const auto& r) { return !r.empty(); });
  ASSERT_TRUE(first_row_is(rows, SIGNED_OUT_ROW)) << ::testing::PrintToString(rows) << road.diagnostics();

  auto start = request(next_id++);
  start.mutable_auth_artisan_id_start_device_authorization_request();
  auto started = road.send(start);
  ASSERT_TRUE(started && started->has_auth_artisan_id_start_device_authorization_response())
      << (started ? started->DebugString() : "no reply") << road.diagnostics();
  const auto& flow = started->auth_artisan_id_start_device_authorization_response();
  EXPECT_EQ(flow.code(), "ABCD-EFGH");
  EXPECT_EQ(flow.url(), "https://device.test?code=ABCD-EFGH");

  // The page polls as the user confirms the code; the service first says "pending" and "slow down".
  std::vector<int> statuses;
  for (int i = 0; i < 10 && (statuses.empty() || statuses.back() != Poll::POLL_STATUS_COMPLETE); ++i) {
    auto poll = request(next_id++);
    poll.mutable_auth_artisan_id_poll_create_token_request()->set_auth_request_id(flow.auth_request_id());
    auto polled = road.send(poll);
    ASSERT_TRUE(polled && polled->has_auth_artisan_id_poll_create_token_response()) << road.diagnostics();
    const auto& answer = polled->auth_artisan_id_poll_create_token_response();
    statuses.push_back(answer.status());
    if (answer.status() == Poll::POLL_STATUS_ERROR) {
      EXPECT_NE(answer.error_verbose().find("SlowDownException"), std::string::npos) << answer.DebugString();
    }
  }
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), Poll::POLL_STATUS_COMPLETE) << road.diagnostics();

  const auto token = stored_token();
  ASSERT_TRUE(token.is_object()) << road.diagnostics();
  EXPECT_EQ(token.value("access_token", ""), "access-urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(token.value("oauth_flow", ""), "DeviceCode");
  // The token never rests in the state database, a log or another file of the sandbox.
  EXPECT_EQ(files_holding(token.value("access_token", "")), std::vector<std::string>{});
  EXPECT_EQ(authed(), std::optional<bool>(true));
  rows = road.wait_for_menu([](const auto& r) { return first_row_is(r, "Settings"); });
  EXPECT_TRUE(first_row_is(rows, "Settings")) << ::testing::PrintToString(rows);
  EXPECT_TRUE(sign_in_reported()) << road.diagnostics();

  ASSERT_NO_FATAL_FAILURE(next_start_is_signed_in());
  ASSERT_NO_FATAL_FAILURE(sign_out());
  EXPECT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
}

TEST_F(SignInRoad, BrowserSignInThroughTheFakeBrowser) {
  road.use_fake_browser();
  std::string why;
  ASSERT_TRUE(road.start_app(&why)) << why;

  auto start = request(next_id++);
  start.mutable_auth_start_pkce_authorization_request();
  auto started = road.send(start);
  ASSERT_TRUE(started && started->has_auth_start_pkce_authorization_response())
      << (started ? started->DebugString() : "no reply") << road.diagnostics();
  const auto& flow = started->auth_start_pkce_authorization_response();
  EXPECT_NE(flow.url().find("/authorize?"), std::string::npos) << flow.url();

  // The page opens the address in the user's browser, then waits for the sign-in to finish.
  auto open = request(next_id++);
  open.mutable_open_in_external_application_request()->set_url(flow.url());
  auto opened = road.send(open);
  ASSERT_TRUE(opened && opened->success())
      << (opened ? opened->DebugString() : "no reply") << road.diagnostics();
  auto finish = request(next_id++);
  finish.mutable_auth_finish_pkce_authorization_request()->set_auth_request_id(flow.auth_request_id());
  auto finished = road.send(finish);
  ASSERT_TRUE(finished) << road.diagnostics();
  EXPECT_TRUE(finished->has_auth_finish_pkce_authorization_response())
      << finished->DebugString() << road.diagnostics();

  const auto token = stored_token();
  ASSERT_TRUE(token.is_object()) << road.diagnostics();
  EXPECT_EQ(token.value("access_token", ""), "access-pkce");
  EXPECT_EQ(token.value("oauth_flow", ""), "PKCE");
  // The service saw the code exchange with the proof key it asked for.
  bool exchanged = false;
  for (const auto& r : road.recorded()) {
    if (r.value("path", "") == "/token" && r.value("status", 0) == 200) exchanged = true;
  }
  EXPECT_TRUE(exchanged);
  EXPECT_EQ(authed(), std::optional<bool>(true));
  auto rows = road.wait_for_menu([](const auto& r) { return first_row_is(r, "Settings"); });
  EXPECT_TRUE(first_row_is(rows, "Settings")) << ::testing::PrintToString(rows);

  ASSERT_NO_FATAL_FAILURE(next_start_is_signed_in());
  ASSERT_NO_FATAL_FAILURE(sign_out());
  EXPECT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
}

}  // namespace
