// A user signs in through the sign-in portal from the dashboard of the real binary: the portal's
// fake sends the browser back with a social sign-in or an organisation's own identity provider,
// the token lands in the desktop keyring, the page hears the outcome, the signed-in test and the
// menu-bar icon's menu follow, the next start finds the user signed in, and sign-out removes it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signin_road/signin_road.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* SOCIAL_KEY = "torvocli:social:token";
constexpr const char* IDP_KEY = "torvocli:external-idp:token";
constexpr const char* SIGNED_OUT_ROW = "Torvo CLI hasn't been set up yet... (off)";

bool first_row_is(const std::vector<std::string>& rows, const std::string& text) {
  return !rows.empty() && rows.front() == text;
}

class PortalRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = signin_road::Road::missing(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    ASSERT_TRUE(road.open(&why)) << why;
    road.use_fake_browser();
    road.sandbox().set_env("TORVO_AUTH_PORTAL_URL", road.fake_origin() + "/portal");
    // The social sign-in service at the fakes, through its setting.
    const auto settings = road.sandbox().home() / ".torvo" / "settings" / "cli.json";
    nlohmann::json s = nlohmann::json::object();
    if (std::ifstream in(settings); in) s = nlohmann::json::parse(in, nullptr, false);
    if (!s.is_object()) s = nlohmann::json::object();
    s["api.torvoauth.service"] = road.fake_origin() + "/social";
    std::ofstream(settings) << s.dump();
  }

  ::yeb::ClientOriginatedMessage request() {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(next_id++);
    return m;
  }

  // What the portal answers next, as the user's choice on its page (set through the browser).
  void choose(const std::string& query) {
    std::string why;
    auto b = torvo_test_harness::Child::start(
        "/usr/bin/env",
        {"python3", std::string(TORVO_SOURCE_DIR) + "/tools/fake_services/fake_browser.py",
         road.fake_origin() + "/portal/choose?" + query, "--cafile", road.ca_pem().string()},
        road.sandbox().env(), &why);
    ASSERT_NE(b, nullptr) << why;
    auto exit = b->exits_within(30'000ms);
    ASSERT_TRUE(exit && exit->success()) << b->err();
  }

  std::optional<bool> authed() { return road.authed(); }

  // From the signed-out start: the page's portal request, answered once the browser came back.
  std::optional<::yeb::ServerOriginatedMessage> portal_sign_in() {
    std::string why;
    EXPECT_TRUE(road.start_app(&why)) << why;
    EXPECT_EQ(authed(), std::optional<bool>(false));
    auto m = request();
    m.mutable_auth_start_unified_portal_request();
    return road.send(m);
  }

  // Signed in now, in the next start too; then signed out from the page, and `key` is gone.
  void signed_in_until_sign_out(const std::string& key) {
    EXPECT_EQ(authed(), std::optional<bool>(true));
    auto rows = road.wait_for_menu([](const auto& r) { return first_row_is(r, "Settings"); });
    EXPECT_TRUE(first_row_is(rows, "Settings")) << ::testing::PrintToString(rows);
    ASSERT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
    std::string why;
    ASSERT_TRUE(road.start_app(&why)) << why;
    EXPECT_EQ(road.popup_report(), std::optional<std::string>("enabled true")) << road.diagnostics();
    EXPECT_EQ(authed(), std::optional<bool>(true));
    auto m = request();
    m.mutable_user_logout_request();
    auto reply = road.send(m);
    ASSERT_TRUE(reply) << road.diagnostics();
    EXPECT_TRUE(reply->success()) << reply->DebugString();
    EXPECT_EQ(road.secret(key), std::nullopt);
    EXPECT_EQ(authed(), std::optional<bool>(false));
    rows = road.wait_for_menu([](const auto& r) { return first_row_is(r, SIGNED_OUT_ROW); });
    EXPECT_TRUE(first_row_is(rows, SIGNED_OUT_ROW)) << ::testing::PrintToString(rows);
    EXPECT_EQ(road.stop_app().describe(), "exit 0") << road.diagnostics();
  }

  signin_road::Road road;
  int64_t next_id = 10;
};

TEST_F(PortalRoad, SocialSignInThroughThePortal) {
  ASSERT_NO_FATAL_FAILURE(choose("login_option=github"));
  auto reply = portal_sign_in();
  ASSERT_TRUE(reply && reply->has_auth_start_unified_portal_response())
      << (reply ? reply->DebugString() : "no reply") << road.diagnostics();
  EXPECT_EQ(reply->auth_start_unified_portal_response().kind(), "social");
  EXPECT_EQ(reply->auth_start_unified_portal_response().provider(), "GitHub");
  auto stored = road.secret(SOCIAL_KEY);
  ASSERT_TRUE(stored) << road.diagnostics();
  const auto token = nlohmann::json::parse(*stored);
  EXPECT_EQ(token.value("access_token", ""), "social-access");
  EXPECT_EQ(token.value("provider", ""), "github");
  // The browser ended on the portal's own result page.
  bool landed = false;
  for (const auto& r : road.recorded()) {
    if (r.value("path", "") == "/portal/signin?auth_status=success&redirect_from=torvocli") landed = true;
  }
  EXPECT_TRUE(landed);
  ASSERT_NO_FATAL_FAILURE(signed_in_until_sign_out(SOCIAL_KEY));
}

TEST_F(PortalRoad, ExternalIdentityProviderThroughThePortal) {
  ASSERT_NO_FATAL_FAILURE(choose(
      "login_option=external_idp&client_id=idp-client&scopes=openid+email&issuer_url=" + road.fake_origin() +
      "/idp"));
  auto reply = portal_sign_in();
  ASSERT_TRUE(reply && reply->has_auth_start_unified_portal_response())
      << (reply ? reply->DebugString() : "no reply") << road.diagnostics();
  const auto& out = reply->auth_start_unified_portal_response();
  EXPECT_EQ(out.kind(), "external_idp");
  EXPECT_EQ(out.client_id(), "idp-client");
  EXPECT_EQ(out.scopes(), "openid email offline_access");
  auto stored = road.secret(IDP_KEY);
  ASSERT_TRUE(stored) << road.diagnostics();
  const auto token = nlohmann::json::parse(*stored);
  EXPECT_EQ(token.value("issuer_url", ""), road.fake_origin() + "/idp");
  EXPECT_EQ(token.value("token_endpoint", ""), road.fake_origin() + "/idp/token");
  EXPECT_EQ(token.value("client_id", ""), "idp-client");
  for (const auto& r : road.recorded()) EXPECT_TRUE(r["check_failed"].is_null()) << r.dump();
  ASSERT_NO_FATAL_FAILURE(signed_in_until_sign_out(IDP_KEY));
}

}  // namespace
