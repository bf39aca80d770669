// The road from a terminal shim to the popup, with the real application binary
// under a display: the shim handshakes on the remote socket and sends hooks,
// the popup's own page reports each notification it subscribed to into a file,
// and the shim reads the popup's visibility changes. The popup is enabled only
// for a signed-in user with the accessibility permission: the sandbox holds a
// valid token in a fake keychain and a session bus with the accessibility
// switch on.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_shim/shim_client.h"
#include "gui_ax/private_desktop.h"
#include "torvo_test_harness/app_run.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using remote::Clientbound;
using remote::Hostbound;
using torvo_test_harness::app_logs;
using torvo_test_harness::Child;
using torvo_test_harness::has_lines;
using torvo_test_harness::Sandbox;

// The program's full path from PATH, or empty.
std::string which(const std::string &program) { return torvo_test_harness::find_program(program); }

// A session bus of the sandbox's own, so the accessibility bus it starts on
// demand is private too, with the desktop's accessibility switch turned on: the
// permission the popup needs.
std::unique_ptr<Child> accessible_session_bus(Sandbox &sb, std::string *why) {
  auto bus =
      Child::start(which("dbus-daemon"), {"--session", "--nofork", "--print-address=1"}, sb.env(), why);
  if (!bus) return nullptr;
  auto address = bus->next_line(std::chrono::seconds(20));
  if (!address) {
    *why = "dbus-daemon gave no address: " + bus->err();
    return nullptr;
  }
  sb.set_env("DBUS_SESSION_BUS_ADDRESS", *address);
  sb.unset_env("AT_SPI_BUS_ADDRESS");
  auto on = Child::start(which("dbus-send"),
                         {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                          "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                          "variant:boolean:true"},
                         sb.env(), why);
  if (!on) return nullptr;
  if (auto status = on->wait(std::chrono::seconds(30)); !status.success()) {
    *why = "the accessibility switch did not turn on: " + status.describe() + " " + on->err();
    return nullptr;
  }
  return bus;
}

// A personal-ID token that stays valid, in the fake keychain the settings point
// the binary at.
void sign_in(Sandbox &sb) {
  const fs::path keychain = sb.root() / "keychain";
  fs::create_directories(keychain);
  sb.set_env("FAKE_SECURITY_DIR", keychain.string());
  std::string item;  // the fake keeps each item under its service name in hex
  for (unsigned char c : std::string("torvocli:odic:token")) {
    static const char *digits = "0123456789abcdef";
    item += digits[c >> 4];
    item += digits[c & 15];
  }
  std::ofstream(keychain / item)
      << R"({"access_token":"road-token","expires_at":"2099-01-01T00:00:00Z","refresh_token":null,)"
         R"("region":null,"start_url":null,"oauth_flow":"DeviceCode","scopes":null})";
}

std::optional<fs::path> wait_for_socket(const Sandbox &sb, Child &app, std::chrono::seconds limit) {
  const fs::path candidates[] = {sb.runtime_dir() / "torvorun" / "remote.sock",
                                 sb.tmp() / "torvorun" / "remote.sock"};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto &c : candidates) {
      std::error_code ec;
      if (fs::is_socket(c, ec)) return c;
    }
    if (::kill(app.pid(), 0) != 0) break;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Reads frames, answering pings, until the popup's visibility request arrives;
// its value, or nothing.
std::optional<bool> next_visibility(fake_shim::FrameClient &shim, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto c = shim.recv<Clientbound>(500);
    if (!c) continue;
    if (c->has_ping()) {
      Hostbound pong;
      pong.mutable_pong();
      shim.send(pong);
    } else if (c->has_request() && c->request().has_intercept() &&
               c->request().intercept().has_set_yebjs_visible()) {
      return c->request().intercept().set_yebjs_visible().visible();
    }
  }
  return std::nullopt;
}

Hostbound edit_buffer(std::uint64_t nonce, const std::string &text, std::int64_t cursor) {
  Hostbound h;
  h.mutable_request()->set_nonce(nonce);
  auto *eb = h.mutable_request()->mutable_edit_buffer();
  eb->mutable_context()->set_pid(4242);
  eb->set_text(text);
  eb->set_cursor(cursor);
  return h;
}

// "<kind>: ... session=<id>" -> the id.
std::string session_of(const std::string &line) {
  auto at = line.rfind("session=");
  return at == std::string::npos ? "" : line.substr(at + 8);
}

// The binary in a sandbox, signed in, with the accessibility switch on, its
// popup page ready and a shim handshaken on its remote socket.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (which("dbus-daemon").empty() || which("dbus-send").empty())
      GTEST_SKIP() << "no dbus-daemon or dbus-send";
  }

  void open_road() {
    const std::string fake_security = std::string(TORVO_SOURCE_DIR) + "/tools/fake_security/security";
    torvo_test_harness::prepare_app_sandbox(sb, "debug",
                                            R"({"keychain.securityProgram": ")" + fake_security + "\"}");
    sb.set_env("AUTOCOMPLETE_URL", "ycliresource://localhost/?road");
    sb.unset_env("DASHBOARD_URL");
    sign_in(sb);
    std::string why;
    bus = accessible_session_bus(sb, &why);
    ASSERT_TRUE(bus) << why;

    std::string error;
    app = torvo_test_harness::start_app(sb, &error);
    ASSERT_TRUE(app) << error;
    // The page has subscribed before any hook is sent: notifications go to
    // those subscribed then.
    auto lines = torvo_test_harness::wait_for_lines(report(), has_lines(1), 160s);
    ASSERT_TRUE(lines) << app->out() << app->err() << app_logs(sb);
    ASSERT_EQ(lines->at(0), "ready");

    auto socket = wait_for_socket(sb, *app, 60s);
    ASSERT_TRUE(socket) << app->err() << app_logs(sb);
    auto client = fake_shim::FrameClient::connect(socket->native(), &error);
    ASSERT_TRUE(client) << error;
    shim.emplace(std::move(*client));
    Hostbound hs;
    hs.mutable_handshake()->set_id("road-shim");
    hs.mutable_handshake()->set_secret("s3cret");
    ASSERT_TRUE(shim->send(hs));
    bool accepted = false;
    for (int i = 0; i < 10 && !accepted; ++i) {
      auto c = shim->recv<Clientbound>(10'000);
      ASSERT_TRUE(c) << app->err() << app_logs(sb);
      if (c->has_handshake_response()) {
        ASSERT_TRUE(c->handshake_response().success());
        accepted = true;
      }
    }
    ASSERT_TRUE(accepted);
  }

  fs::path report() const { return sb.home() / "road-report.txt"; }

  Sandbox sb;
  std::unique_ptr<Child> bus;
  std::unique_ptr<Child> app;
  std::optional<fake_shim::FrameClient> shim;
};

TEST_F(Road, ShimHooksReachThePopupPage) {
  ASSERT_NO_FATAL_FAILURE(open_road());
  const fs::path report = this->report();
  std::optional<std::vector<std::string>> lines;

  // The cursor is a byte offset from the shim and a UTF-16 offset for the page:
  // "ü" is two bytes and one unit, "😀" four bytes and two units.
  const std::string text =
      "cd B\xC3\xBC"
      "cher \xF0\x9F\x98\x80";
  ASSERT_TRUE(shim->send(edit_buffer(1, text, static_cast<std::int64_t>(text.size()))));
  EXPECT_EQ(next_visibility(*shim, 60s), std::optional<bool>(true)) << app->err() << app_logs(sb);
  lines = torvo_test_harness::wait_for_lines(report, has_lines(2), 60s);
  ASSERT_TRUE(lines) << app->err() << app_logs(sb);
  EXPECT_TRUE(lines->at(1).starts_with("edit: id=40 buffer=" + text + " cursor=12 session=")) << lines->at(1);
  const std::string session = session_of(lines->at(1));
  EXPECT_EQ(session.size(), 36u) << session;

  Hostbound key;
  key.mutable_request()->set_nonce(2);
  key.mutable_request()->mutable_intercepted_key()->set_key("tab");
  key.mutable_request()->mutable_intercepted_key()->set_action("insertSelected");
  ASSERT_TRUE(shim->send(key));
  lines = torvo_test_harness::wait_for_lines(report, has_lines(3), 60s);
  ASSERT_TRUE(lines) << app->err() << app_logs(sb);
  EXPECT_EQ(lines->at(2), "key: id=41 action=insertSelected");

  Hostbound prompt;
  prompt.mutable_request()->set_nonce(3);
  prompt.mutable_request()->mutable_prompt()->mutable_context()->set_pid(4242);
  ASSERT_TRUE(shim->send(prompt));
  lines = torvo_test_harness::wait_for_lines(report, has_lines(4), 60s);
  ASSERT_TRUE(lines) << app->err() << app_logs(sb);
  EXPECT_EQ(lines->at(3), "prompt: id=42 session=" + session);

  // A blank buffer hides the popup, and the shim hears of it.
  ASSERT_TRUE(shim->send(edit_buffer(4, " ", 1)));
  EXPECT_EQ(next_visibility(*shim, 60s), std::optional<bool>(false)) << app->err() << app_logs(sb);
  lines = torvo_test_harness::wait_for_lines(report, has_lines(5), 60s);
  ASSERT_TRUE(lines) << app->err() << app_logs(sb);
  EXPECT_EQ(lines->at(4), "edit: id=40 buffer=  cursor=1 session=" + session);

  shim->close();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err() << app_logs(sb);
}

// An application that offers no accessibility tree (xterm) takes the focus on a
// desktop of this test alone: only the window manager tells of it, and the
// popup must still give way to it.
TEST_F(Road, PopupHidesWhenAWindowWithoutAccessibilityTakesTheFocus) {
  if (!gui_ax::PrivateDesktop::missing().empty() || which("xterm").empty())
    GTEST_SKIP() << "no private desktop or no xterm";
  gui_ax::PrivateDesktop desktop;
  std::string why;
  ASSERT_TRUE(desktop.start(&why)) << why;
  ASSERT_NO_FATAL_FAILURE(open_road());

  ASSERT_TRUE(shim->send(edit_buffer(1, "git st", 6)));
  ASSERT_EQ(next_visibility(*shim, 60s), std::optional<bool>(true)) << app->err() << app_logs(sb);

  auto xterm =
      Child::start(which("xterm"), {"-title", "road-xterm", "-geometry", "80x24+500+300"}, sb.env(), &why);
  ASSERT_TRUE(xterm) << why;
  std::string window;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (window.empty() && std::chrono::steady_clock::now() < until) {
    window = gui_ax::run("xdotool", {"search", "--onlyvisible", "--name", "^road-xterm$"});
    window = window.substr(0, window.find('\n'));
    if (window.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window.empty()) << xterm->err();
  // The window manager may have focused it on mapping already; the user's click
  // makes sure.
  gui_ax::run("xdotool", {"windowactivate", window});

  EXPECT_EQ(next_visibility(*shim, 60s), std::optional<bool>(false)) << app->err() << app_logs(sb);
  shim->close();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err() << app_logs(sb);
}

// Long after its last hook, with its pages loaded, the application is still up
// (nothing the web engine tears down meanwhile may end it), and it ends cleanly
// when asked to.
TEST_F(Road, StaysUpAfterAHookUntilAskedToEnd) {
  ASSERT_NO_FATAL_FAILURE(open_road());
  ASSERT_TRUE(shim->send(edit_buffer(1, "cd ", 3)));
  ASSERT_EQ(next_visibility(*shim, 60s), std::optional<bool>(true)) << app->err() << app_logs(sb);

  // The lifetime itself is what is checked: the shim answers pings meanwhile,
  // as a real one does.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto ended = app->exits_within(1s);
    ASSERT_FALSE(ended) << ended->describe() << "\n" << app->err() << app_logs(sb);
    (void)next_visibility(*shim, 1s);
  }
  shim->close();
  EXPECT_EQ(app->stop(30s).describe(), "exit 0") << app->err() << app_logs(sb);
}

}  // namespace
