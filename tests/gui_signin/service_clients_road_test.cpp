// The service clients of the real binary as its users reach them: the sign-in client's refreshes go
// over the connections of the process's one HTTP client, and inside the maker's browser-based shell
// without credentials the code-assistant handle cannot be built, which the customisation request
// answers as such and telemetry passes over without a word.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "signin_road/signin_road.h"

namespace {

using namespace std::chrono_literals;
using Poll = ::yeb::AuthArtisanIdPollCreateTokenResponse;

::yeb::ClientOriginatedMessage request(int64_t id) {
  ::yeb::ClientOriginatedMessage m;
  m.set_id(id);
  return m;
}

class ServiceClientsRoad : public ::testing::Test {
 protected:
  void open(const std::vector<std::string>& fake_args = {}) {
    if (auto why = signin_road::Road::missing(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    ASSERT_TRUE(road.open(&why, fake_args)) << why;
  }

  // The sign-in service's token requests so far, in the order the fakes answered them.
  std::vector<nlohmann::json> token_requests() {
    std::vector<nlohmann::json> out;
    for (auto& r : road.recorded()) {
      if (r.value("service", "") == "oidc" && r.value("path", "") == "/token") out.push_back(std::move(r));
    }
    return out;
  }
  static bool is_refresh(const nlohmann::json& r) {
    return r.value("body", "").find("\"refresh_token\"") != std::string::npos;
  }

  void sign_in_with_device_code() {
    auto start = request(next_id++);
    start.mutable_auth_artisan_id_start_device_authorization_request();
    auto started = road.send(start);
    ASSERT_TRUE(started && started->has_auth_artisan_id_start_device_authorization_response())
        << road.diagnostics();
    const auto id = started->auth_artisan_id_start_device_authorization_response().auth_request_id();
    for (int i = 0; i < 10; ++i) {
      auto poll = request(next_id++);
      poll.mutable_auth_artisan_id_poll_create_token_request()->set_auth_request_id(id);
      auto polled = road.send(poll);
      ASSERT_TRUE(polled && polled->has_auth_artisan_id_poll_create_token_response()) << road.diagnostics();
      if (polled->auth_artisan_id_poll_create_token_response().status() == Poll::POLL_STATUS_COMPLETE) return;
    }
    FAIL() << "the sign-in did not complete\n" << road.diagnostics();
  }

  signin_road::Road road;
  int64_t next_id = 10;
};

// Tokens that live 30 seconds are refreshed at every use; two uses one after the other refresh
// twice, and neither opens a connection: each goes over one the sign-in's earlier calls left open.
TEST_F(ServiceClientsRoad, RefreshesGoOverTheConnectionsOfTheOneHttpClient) {
  ASSERT_NO_FATAL_FAILURE(open({"--token-lifetime", "30"}));
  std::string why;
  ASSERT_TRUE(road.start_app(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(sign_in_with_device_code());
  // What the sign-in sets off (the menu, the popup) has settled once the menu shows it.
  auto rows = road.wait_for_menu([](const auto& r) { return !r.empty() && r.front() == "Settings"; });
  ASSERT_FALSE(rows.empty()) << road.diagnostics();
  ASSERT_EQ(road.authed(), std::optional<bool>(true)) << road.diagnostics();

  std::set<int> open_before;
  for (const auto& r : road.recorded()) open_before.insert(r.value("connection", 0));
  const size_t before = token_requests().size();
  for (int i = 0; i < 2; ++i) {
    const size_t refreshes_before = token_requests().size();
    ASSERT_EQ(road.authed(), std::optional<bool>(true)) << road.diagnostics();
    const auto now = token_requests();
    size_t refreshed = 0;
    for (size_t k = refreshes_before; k < now.size(); ++k) refreshed += is_refresh(now[k]);
    EXPECT_GE(refreshed, 1u) << "use " << i << " did not refresh\n" << road.diagnostics();
  }
  const auto all = token_requests();
  std::set<int> opened;
  for (size_t k = before; k < all.size(); ++k) {
    EXPECT_EQ(all[k].value("status", 0), 200) << all[k].dump();
    const int connection = all[k].value("connection", 0);
    if (!open_before.contains(connection)) opened.insert(connection);
  }
  EXPECT_GE(all.size() - before, 2u);
  EXPECT_TRUE(opened.empty()) << opened.size() << " connections opened for " << all.size() - before
                              << " refreshes";
  EXPECT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
}

// Inside the browser-based shell the handle is the signed client, which needs cloud credentials;
// with none anywhere it cannot be built. The page's customisation request says so, and telemetry,
// which builds its own handle when its first event goes out, sends that event as a metric only and
// logs nothing about the handle.
TEST_F(ServiceClientsRoad, InsideTheShellWithoutCredentialsTheHandleCannotBeBuilt) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto& sb = road.sandbox();
  sb.set_env("KLT_EXECUTION_ENV", "vantlet");
  for (const char* n :
       {"KLT_ACCESS_KEY_ID", "KLT_SECRET_ACCESS_KEY", "KLT_SESSION_TOKEN", "KLT_PROFILE",
        "KLT_WEB_IDENTITY_TOKEN_FILE", "KLT_ROLE_BRN", "KLT_CONTAINER_CREDENTIALS_RELATIVE_URI",
        "KLT_CONTAINER_CREDENTIALS_FULL_URI", "Y_DISABLE_TELEMETRY"})
    sb.unset_env(n);
  std::string why;
  ASSERT_TRUE(road.start_app(&why)) << why;

  auto list = request(next_id++);
  list.mutable_driftquill_list_customization_request();
  auto listed = road.send(list);
  ASSERT_TRUE(listed) << road.diagnostics();
  EXPECT_TRUE(listed->error().starts_with("failed to create client: Credentials")) << listed->DebugString();

  // A page view: the first event of this process builds telemetry's client.
  auto page = request(next_id++);
  page.mutable_telemetry_page_request()->set_json_blob(R"({"pathname":"/settings"})");
  auto viewed = road.send(page);
  ASSERT_TRUE(viewed && viewed->success()) << road.diagnostics();
  auto posted = [&] {
    for (const auto& r : road.recorded()) {
      if (r.value("service", "") == "metrics" &&
          r.value("body", "").find("driftquillterminal_dashboardPageViewed") != std::string::npos)
        return r.value("status", 0) == 200;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!posted() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(posted()) << road.diagnostics();

  EXPECT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
  const std::string out = road.app()->out();
  for (const auto& line :
       {std::string("Failed to build the code-assistant client"), std::string("yeb_telemetry: Failed")}) {
    EXPECT_EQ(out.find(line), std::string::npos) << line << "\n" << out;
  }
  for (const auto& r : road.recorded()) EXPECT_NE(r.value("service", ""), "driftquill") << r.dump();
}

}  // namespace
