#include <gtest/gtest.h>

#include "base/async/timer.h"
#include "base/base64.h"
#include "test_util.h"
#include "yeb_desktop_api/page_requests.h"

namespace {
using namespace yeb_desktop_api;
using yeb_desktop_api::testing::RecordingEvents;
using yeb_desktop_api::testing::Runner;

std::string b64(const ::yeb::ClientOriginatedMessage& m) {
  std::string bytes;
  m.SerializeToString(&bytes);
  return base::base64::encode(bytes);
}

TEST(Codec, PingRoundTripsAndDecodingFailuresKeepTheirPrefixes) {
  ::yeb::ClientOriginatedMessage ping;
  ping.set_id(7);
  ping.mutable_ping_request();
  auto decoded = request_from_b64(b64(ping));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id(), 7);
  EXPECT_TRUE(decoded->has_ping_request());

  ::yeb::ServerOriginatedMessage reply;
  reply.set_id(7);
  reply.mutable_ping_response();
  ::yeb::ServerOriginatedMessage back;
  ASSERT_TRUE(back.ParseFromString(*base::base64::decode(response_to_b64(reply))));
  EXPECT_EQ(back.id(), 7);
  EXPECT_TRUE(back.has_ping_response());

  // Missing padding, non-zero leftover bits, white space.
  for (const char* bad : {"CAc", "CAd=", " CAc=", "CAc=\n"}) {
    auto r = request_from_b64(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().display().starts_with("Failed to decode base64: ")) << bad;
  }
  auto junk = request_from_b64(base::base64::encode("\xff\xff\xff"));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().display().starts_with("Failed to decode message: "));
  // Empty text is an empty message: it decodes, and the entry then refuses it for its missing id.
  auto empty = request_from_b64("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_id());
}

TEST(Entry, IdRuleMissingSubmessageAndForwardedKinds) {
  Runner r;
  auto events = std::make_shared<RecordingEvents>();
  auto entry = [&](::yeb::ClientOriginatedMessage m) {
    return r.run(api_request(events, RequestContext{}, m));
  };

  ::yeb::ClientOriginatedMessage no_id;
  no_id.mutable_drag_window_request();
  auto refused = entry(no_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no message id");
  EXPECT_TRUE(events->calls.empty());  // never dispatched

  ::yeb::ClientOriginatedMessage zero;
  zero.set_id(0);
  zero.mutable_ping_request();
  auto pong = entry(zero);
  ASSERT_TRUE(pong);
  EXPECT_TRUE(pong->has_id());
  EXPECT_EQ(pong->id(), 0);
  EXPECT_TRUE(pong->has_ping_response());

  ::yeb::ClientOriginatedMessage bare;
  bare.set_id(4);
  auto missing = entry(bare);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->id(), 4);
  EXPECT_EQ(missing->error(), "Missing submessage");

  // The ten native kinds reach the native handler, and its answer comes back unchanged.
  struct Case {
    void (*fill)(::yeb::ClientOriginatedMessage&);
    const char* op;
  } cases[] = {
      {[](auto& m) { m.mutable_position_window_request(); }, "position_window"},
      {[](auto& m) { m.mutable_notification_request(); }, "notification"},
      {[](auto& m) { m.mutable_insert_text_request(); }, "insert_text"},
      {[](auto& m) { m.mutable_update_application_properties_request(); }, "update_application_properties"},
      {[](auto& m) { m.mutable_onboarding_request(); }, "onboarding"},
      {[](auto& m) { m.mutable_window_focus_request(); }, "window_focus"},
      {[](auto& m) { m.mutable_run_process_request(); }, "run_process"},
      {[](auto& m) { m.mutable_aggregate_session_metric_action_request(); },
       "aggregate_session_metric_action"},
      {[](auto& m) { m.mutable_user_logout_request(); }, "user_logout"},
      {[](auto& m) { m.mutable_drag_window_request(); }, "drag_window"},
  };
  int64_t id = 100;
  for (const auto& c : cases) {
    ::yeb::ClientOriginatedMessage m;
    m.set_id(++id);
    c.fill(m);
    auto got = entry(m);
    ASSERT_TRUE(got) << c.op;
    EXPECT_EQ(got->id(), id);
    EXPECT_EQ(got->error(), std::string("native ") + c.op);
  }
  EXPECT_EQ(events->calls.size(), 10u);
  EXPECT_EQ(events->logged_in.load(), 0);
}

TEST(Entry, TheLimitDropsUnfinishedWork) {
  Runner r;
  struct Slow final : public yeb_desktop_api::testing::RecordingEvents {
    std::atomic<bool> resumed{false};
    base::Task<RequestResult> drag_window(Wrapped<::yeb::DragWindowRequest>) override {
      co_await base::sleep(base::Duration::from_secs(3600));
      resumed = true;
      co_return RequestResultImpl::success();
    }
  };
  auto events = std::make_shared<Slow>();
  ::yeb::ClientOriginatedMessage m;
  m.set_id(11);
  m.mutable_drag_window_request();
  auto got = r.run(api_request(events, RequestContext{}, m, base::Duration::from_millis(20)));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "timeout");
  EXPECT_FALSE(events->resumed.load());
}

TEST(HandlerErrors, ContextReplacesInnerAndSourceShowsItsText) {
  struct Oops {
    std::string display() const { return "disk on fire"; }
    void debug_fmt(base::Formatter& f) const { f.write("Oops"); }
  };
  EXPECT_EQ(page_requests::Error::from_std(Oops{}).display(), "disk on fire");
  EXPECT_EQ(page_requests::Error::contextual("outer", page_requests::Error("inner")).display(), "outer");
  EXPECT_EQ(
      page_requests::Error::contextual(std::nullopt, page_requests::Error::contextual(std::nullopt, "deep"))
          .display(),
      "deep");
  auto reply = reply_of(3, RequestResult(page_requests::Error("nope")));
  EXPECT_EQ(reply.id(), 3);
  EXPECT_EQ(reply.error(), "nope");
}

TEST(Platform, LinuxDesktopAndDisplayServerFromTheEnvironment) {
  Runner r;
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       "get_platform_info_response { os: OS_LINUX desktop_environment: DESKTOP_ENVIRONMENT_GNOME "
       "display_server_protocol: DISPLAY_SERVER_PROTOCOL_X11 }"},
      {{{"XDG_CURRENT_DESKTOP", "Budgie:GNOME"}, {"XDG_SESSION_TYPE", "wayland"}, {"APPIMAGE", ""}},
       "get_platform_info_response { os: OS_LINUX desktop_environment: DESKTOP_ENVIRONMENT_GNOME "
       "display_server_protocol: DISPLAY_SERVER_PROTOCOL_WAYLAND app_bundle_type: APP_BUNDLE_TYPE_APPIMAGE "
       "}"},
      {{{"XDG_CURRENT_DESKTOP", "KDE"}},
       "get_platform_info_response { os: OS_LINUX display_server_protocol: DISPLAY_SERVER_PROTOCOL_X11 }"},
      {{{"GDMSESSION", "ubuntu-wayland"}},
       "get_platform_info_response { os: OS_LINUX desktop_environment: DESKTOP_ENVIRONMENT_GNOME "
       "display_server_protocol: DISPLAY_SERVER_PROTOCOL_X11 }"},
      {{},
       "error: unknown desktop, checked environment variables: XDG_CURRENT_DESKTOP: ``, XDG_SESSION_DESKTOP: "
       "``, "
       "GDMSESSION: ``"},
      {{{"XDG_CURRENT_DESKTOP", "gnome"}, {"XDG_SESSION_TYPE", "Wayland"}},
       "error: unknown display server `Wayland`"},
  };
  for (const auto& c : cases) {
    RequestContext ctx;
    ctx.os = yeb_os_shim::Context::with(yeb_os_shim::fs::Fs::fake(), yeb_os_shim::env::Env::from_fake(c.env),
                                        yeb_os_shim::Platform::fake(yeb_os_shim::Os::Linux));
    auto got = reply_of(1, r.run(page_requests::platform::get_platform_info(ctx)));
    got.clear_id();
    EXPECT_EQ(yeb_desktop_api::testing::reply_text(got), c.want);
  }
  RequestContext mac;
  mac.os = yeb_os_shim::Context::with(yeb_os_shim::fs::Fs::fake(), yeb_os_shim::env::Env::from_fake({}),
                                      yeb_os_shim::Platform::fake(yeb_os_shim::Os::Mac));
  auto got = r.run(page_requests::platform::get_platform_info(mac));
  ASSERT_FALSE(got.is_error());
  EXPECT_EQ(got.reply().get_platform_info_response().ByteSizeLong(), 0u);
}

TEST(OpenUrl, MissingAndRefusedUrls) {
  Runner r;
  struct Refusing final : services::Opener {
    base::Result<void, std::string> open_url(const std::string&) override {
      return base::err(std::string("Failed to open URL"));
    }
  };
  auto svc = std::make_shared<services::Services>();
  svc->opener = std::make_shared<Refusing>();
  RequestContext ctx;
  ctx.services = svc;
  ::yeb::OpenInExternalApplicationRequest none;
  EXPECT_EQ(reply_of(1, r.run(page_requests::ping_and_open::open_in_external_application(none, ctx))).error(),
            "No url provided to open");
  ::yeb::OpenInExternalApplicationRequest some;
  some.set_url("https://example.test/x");
  EXPECT_EQ(reply_of(1, r.run(page_requests::ping_and_open::open_in_external_application(some, ctx))).error(),
            "Failed to open url https://example.test/x: Failed to open URL");
}

}  // namespace

#include <stdlib.h>

#include "yeb_desktop_api/init_script.h"

namespace {

TEST(InitScript, ConstantsHaveTheirKeysInOrderAndNoSecrets) {
  ::setenv("PAGE_TEST_API_TOKEN", "t0ken", 1);
  ::setenv("PAGE_TEST_PLAIN", "plain", 1);
  namespace init = yeb_desktop_api::init_script;
  const std::string script =
      init::javascript_init(init::constants(yeb_os_shim::Context::new_(), true, true, {6, 10, 0}));
  const std::string prefix =
      "if (!window.yeb || !window.yeb.quiet) console.log(\"[yeb] declaring constants...\");\n"
      "if (!window.yeb) window.yeb = {};\n"
      "if (!window.yeb.constants) yeb.constants = {};\n"
      "yeb.constants = ";
  ASSERT_TRUE(script.starts_with(prefix));
  ASSERT_TRUE(script.ends_with(";"));
  auto c = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"apiProtoUrl",
                                            "arch",
                                            "backupsDir",
                                            "bundlePath",
                                            "cli",
                                            "defaultPath",
                                            "driftquill",
                                            "env",
                                            "halfpost",
                                            "home",
                                            "isRemote",
                                            "logsDir",
                                            "macosVersion",
                                            "newUriFormat",
                                            "os",
                                            "remote",
                                            "supportApiProto",
                                            "themes",
                                            "themesFolder",
                                            "user",
                                            "version",
                                            "yebDataDir",
                                            "yebDotDir"}));
  EXPECT_EQ(c["env"]["PAGE_TEST_PLAIN"], "plain");
  EXPECT_FALSE(c["env"].contains("PAGE_TEST_API_TOKEN"));
  EXPECT_EQ(c["isRemote"], true);
  EXPECT_EQ(c["macosVersion"], "6.10.0");
  EXPECT_TRUE(c["bundlePath"].is_null());
  EXPECT_EQ(c["supportApiProto"], true);
  auto themes = c["themes"];
  ASSERT_GE(themes.size(), 3u);
  EXPECT_EQ(themes[themes.size() - 1], "system");
  for (const char* name : {"KLT_SECRET_ACCESS_KEY", "GITHUB_TOKEN", "db_password", "SSH_AUTH_SOCK_KEY",
                           "XDG_SESSION_TYPE", "KLT_ACCESS_KEY_ID"}) {
    EXPECT_TRUE(yeb_desktop_api::init_script::looks_secret(name)) << name;
  }
  EXPECT_FALSE(yeb_desktop_api::init_script::looks_secret("PATH"));
}

}  // namespace
