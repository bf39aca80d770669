// The road from a terminal shim to the popup, with the real application binary under a display: the
// shim handshakes on the remote socket and sends hooks, the popup's own page reports each
// notification it subscribed to into a file, and the shim reads the popup's visibility changes.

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
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using remote::Clientbound;
using remote::Hostbound;
using torvo_test_harness::Child;
using torvo_test_harness::Sandbox;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Polls until `done` holds for the report's lines (each version is renamed into place whole).
std::optional<std::vector<std::string>> wait_for_report(
    const fs::path& p, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> last;
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
      std::ifstream in(p);
      last = lines_of(std::string(std::istreambuf_iterator<char>(in), {}));
      if (done(last)) return last;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

std::function<bool(const std::vector<std::string>&)> has_lines(std::size_t n) {
  return [n](const std::vector<std::string>& l) { return l.size() >= n; };
}

std::optional<fs::path> wait_for_socket(const Sandbox& sb, Child& app, std::chrono::seconds limit) {
  const fs::path candidates[] = {sb.runtime_dir() / "torvorun" / "remote.sock",
                                 sb.tmp() / "torvorun" / "remote.sock"};
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& c : candidates) {
      std::error_code ec;
      if (fs::is_socket(c, ec)) return c;
    }
    if (::kill(app.pid(), 0) != 0) break;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Reads frames, answering pings, until the popup's visibility request arrives; its value, or nothing.
std::optional<bool> next_visibility(fake_shim::FrameClient& shim, std::chrono::seconds limit) {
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

Hostbound edit_buffer(std::uint64_t nonce, const std::string& text, std::int64_t cursor) {
  Hostbound h;
  h.mutable_request()->set_nonce(nonce);
  auto* eb = h.mutable_request()->mutable_edit_buffer();
  eb->mutable_context()->set_pid(4242);
  eb->set_text(text);
  eb->set_cursor(cursor);
  return h;
}

// What the application logged, for a failure's message.
std::string logs_of(const Sandbox& sb) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(sb.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".log") continue;
    std::ifstream in(it->path());
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (text.size() > 8000) text = "..." + text.substr(text.size() - 8000);
    out += "== " + it->path().filename().string() + "\n" + text;
  }
  return out;
}

// "<kind>: ... session=<id>" -> the id.
std::string session_of(const std::string& line) {
  auto at = line.rfind("session=");
  return at == std::string::npos ? "" : line.substr(at + 8);
}

TEST(Road, ShimHooksReachThePopupPage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  Sandbox sb;
  sb.set_env("GDK_BACKEND", "x11");
  sb.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  if (::getuid() == 0) sb.set_env("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  sb.set_env("Y_LOG_LEVEL", "debug");
  sb.set_env("NO_COLOR", "1");
  sb.set_env("AUTOCOMPLETE_URL", "ycliresource://localhost/?road");
  sb.unset_env("DASHBOARD_URL");
  const char* asan = std::getenv("ASAN_OPTIONS");
  sb.set_env("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0");
  fs::create_directories(sb.home() / ".torvo" / "settings");
  std::ofstream(sb.home() / ".torvo" / "settings" / "cli.json") << "{}";

  std::string error;
  auto app = Child::start(torvo_test_harness::binary_path("torvo_cli_desktop"), {"--allow-multiple"},
                          sb.env(), &error);
  ASSERT_TRUE(app) << error;
  const fs::path report = sb.home() / "road-report.txt";
  // The page has subscribed before any hook is sent: notifications go to those subscribed then.
  auto lines = wait_for_report(report, has_lines(1), 160s);
  ASSERT_TRUE(lines) << app->out() << app->err() << logs_of(sb);
  ASSERT_EQ(lines->at(0), "ready");

  auto socket = wait_for_socket(sb, *app, 60s);
  ASSERT_TRUE(socket) << app->err() << logs_of(sb);
  auto shim = fake_shim::FrameClient::connect(socket->native(), &error);
  ASSERT_TRUE(shim) << error;
  Hostbound hs;
  hs.mutable_handshake()->set_id("road-shim");
  hs.mutable_handshake()->set_secret("s3cret");
  ASSERT_TRUE(shim->send(hs));
  bool accepted = false;
  for (int i = 0; i < 10 && !accepted; ++i) {
    auto c = shim->recv<Clientbound>(10'000);
    ASSERT_TRUE(c) << app->err() << logs_of(sb);
    if (c->has_handshake_response()) {
      ASSERT_TRUE(c->handshake_response().success());
      accepted = true;
    }
  }
  ASSERT_TRUE(accepted);

  // The popup takes notifications and shows only while enabled: for a signed-in user with the
  // accessibility permission. The binary's own sign-in and accessibility services answer "no" to
  // both until those subsystems are built, so the rest of the road cannot be seen from here yet.
  // Drop this stop once they are.
  shim->close();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err() << logs_of(sb);
  GTEST_SKIP() << "the popup stays disabled: the binary has no signed-in user or accessibility permission";

  // The cursor is a byte offset from the shim and a UTF-16 offset for the page: "ü" is two bytes
  // and one unit, "😀" four bytes and two units.
  const std::string text =
      "cd B\xC3\xBC"
      "cher \xF0\x9F\x98\x80";
  ASSERT_TRUE(shim->send(edit_buffer(1, text, static_cast<std::int64_t>(text.size()))));
  EXPECT_EQ(next_visibility(*shim, 60s), std::optional<bool>(true)) << app->err() << logs_of(sb);
  lines = wait_for_report(report, has_lines(2), 60s);
  ASSERT_TRUE(lines) << app->err() << logs_of(sb);
  EXPECT_TRUE(lines->at(1).starts_with("edit: id=40 buffer=" + text + " cursor=12 session=")) << lines->at(1);
  const std::string session = session_of(lines->at(1));
  EXPECT_EQ(session.size(), 36u) << session;

  Hostbound key;
  key.mutable_request()->set_nonce(2);
  key.mutable_request()->mutable_intercepted_key()->set_key("tab");
  key.mutable_request()->mutable_intercepted_key()->set_action("insertSelected");
  ASSERT_TRUE(shim->send(key));
  lines = wait_for_report(report, has_lines(3), 60s);
  ASSERT_TRUE(lines) << app->err() << logs_of(sb);
  EXPECT_EQ(lines->at(2), "key: id=41 action=insertSelected");

  Hostbound prompt;
  prompt.mutable_request()->set_nonce(3);
  prompt.mutable_request()->mutable_prompt()->mutable_context()->set_pid(4242);
  ASSERT_TRUE(shim->send(prompt));
  lines = wait_for_report(report, has_lines(4), 60s);
  ASSERT_TRUE(lines) << app->err() << logs_of(sb);
  EXPECT_EQ(lines->at(3), "prompt: id=42 session=" + session);

  // A blank buffer hides the popup, and the shim hears of it.
  ASSERT_TRUE(shim->send(edit_buffer(4, " ", 1)));
  EXPECT_EQ(next_visibility(*shim, 60s), std::optional<bool>(false)) << app->err() << logs_of(sb);
  lines = wait_for_report(report, has_lines(5), 60s);
  ASSERT_TRUE(lines) << app->err() << logs_of(sb);
  EXPECT_EQ(lines->at(4), "edit: id=40 buffer=  cursor=1 session=" + session);

  shim->close();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->err() << logs_of(sb);
}

}  // namespace
