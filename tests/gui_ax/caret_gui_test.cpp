// The autocomplete window on a real desktop of its own: Xvfb, openbox and a session bus (so a
// private accessibility bus) started for this test alone, the application with its real windows
// over the AT-SPI world, a VTE terminal that gets the focus and text typed into it with xdotool. A
// terminal shim's edit-buffer hook on the remote socket must bring the autocomplete window up beside
// the caret that AT-SPI reports (below it, or above it near the window's bottom), follow the caret,
// leave the focus with the terminal, and hide when the focus moves to another window. A screenshot
// goes to the test artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/log.h"
#include "desktop_observer/caret_position.h"
#include "fake_shim/shim_client.h"
#include "gui_ax/private_desktop.h"
#include "linux_ax/atspi_world.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/webview_wait.h"
#include "yeb_desktop/startup/app.h"
#include "yeb_proto/messages.h"

namespace {

namespace fs = std::filesystem;
namespace we = yeb_desktop::core::event::window_event;
using namespace std::chrono_literals;
using desktop_observer::caret_position::CaretPosition;
using desktop_observer::caret_position::get_caret_position;
using gui_ax::run;
using torvo_test_harness::gui::spin_until;
using yeb_desktop::core::webview::autocomplete_id;

std::map<std::string, int> geometry(const std::string& window) {
  std::map<std::string, int> out;
  std::stringstream lines(run("xdotool", {"getwindowgeometry", "--shell", window}));
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return out;
}

// Where a window's client area lies on the root window, straight from the X server (xdotool's own
// geometry counts a decorated window's frame twice).
std::optional<std::array<int, 4>> client_area(const std::string& window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 4>> out;
  if (!xcb_connection_has_error(c)) {
    const auto id = static_cast<xcb_window_t>(std::stoul(window));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    auto* tr = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (geo && tr) out = std::array<int, 4>{tr->dst_x, tr->dst_y, geo->width, geo->height};
    std::free(geo);
    std::free(tr);
  }
  xcb_disconnect(c);
  return out;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// A terminal shim on the application's remote socket, handshaken, that reports its edit buffer.
class Shim {
 public:
  bool connect(const fs::path& socket, std::string* why) {
    auto client = fake_shim::FrameClient::connect(socket.string(), why);
    if (!client) return false;
    client_.emplace(std::move(*client));
    if (!client_->recv_payload(5000)) return false;  // the server's first ping
    remote::Hostbound hs;
    hs.mutable_handshake()->set_id("gui-ax-shim");
    hs.mutable_handshake()->set_secret("gui-ax-secret");
    if (!client_->send(hs)) return false;
    for (;;) {
      auto c = client_->recv<remote::Clientbound>(5000);
      if (!c) return false;
      if (c->has_handshake_response()) return c->handshake_response().success();
    }
  }
  bool edit_buffer(const std::string& text) {
    remote::Hostbound hook;
    hook.mutable_request()->set_nonce(++nonce_);
    auto* eb = hook.mutable_request()->mutable_edit_buffer();
    eb->set_text(text);
    eb->set_cursor(static_cast<int64_t>(text.size()));
    return client_->send(hook);
  }

 private:
  std::optional<fake_shim::FrameClient> client_;
  uint64_t nonce_ = 0;
};

class AutocompleteGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = gui_ax::PrivateDesktop::missing(); !missing.empty()) {
      GTEST_SKIP() << missing << " is not installed";
    }
    std::string why;
    ASSERT_TRUE(desktop_.start(&why)) << why;
    // This process only reads other applications; it does not offer its own tree.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(torvo_test_harness::gui::init_display());
    home_ = torvo_test_harness::process_sandbox()->home();
    fs::create_directories(home_ / ".torvo" / "settings");
    std::ofstream(home_ / ".torvo" / "settings" / "cli.json") << "{}";
  }

  void TearDown() override {
    app_.reset();
    if (runtime_) runtime_->shutdown();
    world_.reset();
  }

  int start_terminal(const std::string& title, int x, int y, const std::string& program = {}) {
    std::string why;
    const int pid = desktop_.start_terminal(title, x, y, &why, program);
    EXPECT_GT(pid, 0) << why;
    return pid;
  }

  // The application with its windows as start-up builds them, the dashboard hidden, over the world.
  void start_app() {
    runtime_ = base::Runtime::build().value();
    yeb_desktop::startup::AppOptions options;
    options.windows.resources_dir = fs::path(TORVO_SOURCE_DIR) / "resources";
    options.windows.data_dir = home_ / "data";
    options.windows.dashboard_visible = false;
    options.windows.accessibility_world = [w = world_] { return w; };
    remote_socket_ = torvo_test_harness::process_sandbox()->runtime_dir() / "remote.sock";
    options.remote_socket = remote_socket_;
    options.desktop_socket = torvo_test_harness::process_sandbox()->runtime_dir() / "desktop.sock";
    app_ = yeb_desktop::startup::App::create(runtime_, yeb_desktop::core::services::Services::stand_ins(),
                                             std::move(options));
  }

  std::shared_ptr<yeb_desktop::window_manager::webview::WindowState> popup() {
    return app_->windows().window(autocomplete_id());
  }
  bool popup_visible() { return gtk_widget_get_visible(GTK_WIDGET(popup()->window())); }
  // The caret as AT-SPI reports it, asked on the world's own thread.
  CaretPosition caret() {
    return linux_ax::on_world_thread(*world_, [w = world_.get()] { return get_caret_position(*w, true); });
  }
  bool active_is(int pid) {
    auto active = app_->windows().platform().get_active_window();
    return active && active->inner.pid == pid;
  }

  gui_ax::PrivateDesktop desktop_;
  fs::path home_;
  fs::path remote_socket_;
  std::shared_ptr<linux_ax::AxWorld> world_;
  std::shared_ptr<base::Runtime> runtime_;
  std::unique_ptr<yeb_desktop::startup::App> app_;
};

TEST_F(AutocompleteGuiTest, PopupFollowsTheTerminalCaretAndHidesOnFocusLoss) {
  world_ = linux_ax::make_atspi_world();
  ASSERT_TRUE(world_) << "no accessibility world on the private desktop";
  EXPECT_FALSE(world_->is_trusted());
  // The user's grant: the desktop's accessibility switch; its change is announced.
  auto announced = std::make_shared<std::atomic<bool>>(false);
  linux_ax::on_world_thread(*world_, [&] {
    world_->observe(linux_ax::notification::ACCESSIBILITY_API, [announced] { *announced = true; });
  });
  ASSERT_TRUE(linux_ax::on_world_thread(*world_, [&] { return world_->request_trust(); }));
  ASSERT_TRUE(spin_until([&] { return *announced && world_->is_trusted(); }));

  base::log::ScopedCapture capture(base::log::Level::Trace);
  start_app();
  ASSERT_TRUE(popup());
  // The page's own size request, as it asks before it first shows.
  ASSERT_TRUE(app_->proxy().send_event(yeb_desktop::core::event::Event::window(
      autocomplete_id(),
      we::UpdateWindowGeometry{std::nullopt, yeb_desktop::core::webview::LogicalSize{240, 120}, std::nullopt,
                               false, std::nullopt})));

  // A terminal the application knows (by its window class) gets the focus: the platform layer
  // follows it and the popup is enabled for it.
  const int term = start_terminal("ax-terminal", 60, 60, "xfce4-terminal");
  ASSERT_GT(term, 0);
  // The window server reports a newly active application's focused window a moment later; that
  // report hides the popup, so it must have come before the popup is first shown.
  auto count = [&](const std::string& message) {
    const auto events = capture.sink().events();
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.message == message; });
  };
  ASSERT_TRUE(spin_until([&] {
    const auto registered = count("Launched application - Some(\"xfce4-terminal\")") +
                            count("Activated application Some(\"xfce4-terminal\")");
    return active_is(term) && registered > 0 &&
           count("Reporting the focused window of \"xfce4-terminal\"") >= registered;
  })) << "the platform layer did not follow the focus: "
      << [&] {
           std::string out;
           for (const auto& l : capture.sink().lines())
             if (l.find("window_server") != std::string::npos) out += l.substr(0, 200) + "\n";
           return out;
         }();
  ASSERT_TRUE(spin_until([&] { return !g_main_context_pending(nullptr); }));
  auto frontmost = [&] { return linux_ax::on_world_thread(*world_, [&] { return world_->frontmost(); }); };
  EXPECT_EQ(frontmost()->bundle_id, std::optional<std::string>("xfce4-terminal"));
  const std::string term_window = first_line(run("xdotool", {"search", "--name", "^ax-terminal$"}));
  ASSERT_FALSE(term_window.empty());
  auto rows = linux_ax::on_world_thread(*world_, [&] { return world_->window_list(false, 0); });
  ASSERT_TRUE(rows);
  ASSERT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const auto& r) {
    return r.owner_pid == term && std::to_string(r.number) == term_window;
  }));

  // The caret of an empty terminal is in its first cell: at the client area's top-left corner.
  CaretPosition start;
  ASSERT_TRUE(spin_until([&] { return (start = caret()).valid; }))
      << "no caret reported: " << (capture.sink().lines().empty() ? "" : capture.sink().lines().back());
  const auto area = client_area(term_window);
  ASSERT_TRUE(area);
  const auto [ax, ay, aw, ah] = *area;
  EXPECT_GE(start.x, ax);
  EXPECT_LT(start.x, ax + 20);
  EXPECT_GE(start.y, ay);
  EXPECT_LT(start.y, ay + 30);
  EXPECT_GT(start.height, 5);
  EXPECT_LT(start.y + start.height, ay + ah);

  std::string why;
  Shim shim;
  ASSERT_TRUE(shim.connect(remote_socket_, &why)) << why;
  ASSERT_FALSE(popup_visible());

  std::string popup_window, last_seen;
  // What the application logged, for a failure's message.
  auto trail = [&] {
    std::string out;
    for (const auto& l : capture.sink().lines()) {
      if (l.find("remote") == std::string::npos && l.find("send_message") == std::string::npos)
        out += l.substr(0, 300) + "\n";
    }
    return out;
  };
  // Where the popup is on the root window, read with xdotool: beside `c`, below it or above it.
  auto beside = [&](const CaretPosition& c, bool above) {
    if (popup_window.empty())
      popup_window = first_line(run("xdotool", {"search", "--name", "^Yeb Autocomplete$"}));
    if (popup_window.empty()) return false;
    auto p = geometry(popup_window);
    last_seen = "popup";
    for (const auto& [k, v] : p) last_seen += " " + k + "=" + std::to_string(v);
    last_seen +=
        " caret " + std::to_string(c.x) + "," + std::to_string(c.y) + " h " + std::to_string(c.height);
    if (!p.count("X") || p.at("WIDTH") != 240 || p.at("HEIGHT") != 120) return false;
    const double want_y = above ? c.y - 120 : c.y + c.height;
    return std::abs(p.at("X") - c.x) <= 3 && std::abs(p.at("Y") - want_y) <= 3;
  };

  // Typed text moves the caret a cell per character; one character gives the cell's width, so the
  // test knows where the caret ends before the shim reports the line.
  auto caret_at = [&](double x) {
    CaretPosition c;
    return spin_until([&] {
      c = caret();
      return c.valid && std::abs(c.x - x) < 1;
    });
  };
  ASSERT_EQ(run("xdotool", {"type", "h"}), "");
  CaretPosition one;
  ASSERT_TRUE(spin_until([&] {
    one = caret();
    return one.valid && one.x > start.x;
  })) << "caret did not follow the typing";
  EXPECT_NEAR(one.y, start.y, 1);
  const double cell = one.x - start.x;
  ASSERT_EQ(run("xdotool", {"type", "--delay", "30", "ello"}), "");
  ASSERT_TRUE(caret_at(start.x + 5 * cell));
  CaretPosition typed = caret();

  // The shim reports what was typed: the popup shows beside the caret, and the terminal keeps the focus.
  ASSERT_TRUE(shim.edit_buffer("hello"));
  ASSERT_TRUE(spin_until([&] { return popup_visible() && beside(typed, false); }))
      << "popup not below the caret: " << last_seen << "\n"
      << trail();
  EXPECT_EQ(frontmost()->pid, term);

  const auto shots = fs::path(TORVO_BINARY_DIR) / "test-artifacts" / "gui_ax";
  fs::create_directories(shots);
  if (!gui_ax::which("import").empty())
    run("import", {"-window", "root", (shots / "caret_popup.png").string()});

  // More typing moves the caret, and the next report moves the popup with it.
  ASSERT_EQ(run("xdotool", {"type", "--delay", "30", " world"}), "");
  ASSERT_TRUE(caret_at(start.x + 11 * cell));
  CaretPosition further = caret();
  ASSERT_TRUE(shim.edit_buffer("hello world"));
  ASSERT_TRUE(spin_until([&] { return beside(further, false); }))
      << "popup did not follow the caret: " << last_seen;

  // Lines down to near the terminal's bottom: no room below within it, so the popup goes above.
  const auto frame = app_->windows().platform().get_active_window();
  ASSERT_TRUE(frame);
  const double bottom = frame->rect.y + frame->rect.height;
  CaretPosition low;
  for (int i = 0; i < 30 && low.y + low.height + 140 <= bottom; ++i) {
    ASSERT_EQ(run("xdotool", {"key", "Return"}), "");
    ASSERT_TRUE(spin_until([&] {
      auto c = caret();
      if (!c.valid || c.y <= low.y) return false;
      low = c;
      return true;
    }));
  }
  ASSERT_GT(low.y + low.height + 140, bottom);
  ASSERT_TRUE(shim.edit_buffer("x"));
  ASSERT_TRUE(spin_until([&] { return beside(low, true); })) << "popup not above the caret: " << last_seen;

  // A blank buffer hides it.
  ASSERT_TRUE(shim.edit_buffer(" "));
  ASSERT_TRUE(spin_until([&] { return !popup_visible(); }));
  ASSERT_TRUE(shim.edit_buffer("y"));
  ASSERT_TRUE(spin_until([&] { return popup_visible(); }));

  // Focus moves to another application's window: the platform layer follows it and the popup hides.
  const int other = start_terminal("ax-other", 700, 400);
  ASSERT_GT(other, 0);
  // The user moves to it (the window manager may keep a new window from taking the focus from
  // one the user was typing in).
  std::string other_window;
  ASSERT_TRUE(spin_until([&] {
    return !(other_window = first_line(run("xdotool", {"search", "--name", "^ax-other$"}))).empty();
  }));
  ASSERT_EQ(run("xdotool", {"windowactivate", other_window}), "");
  ASSERT_TRUE(spin_until([&] { return active_is(other); })) << "no focus change for the new window\n"
                                                            << trail();
  ASSERT_TRUE(spin_until([&] {
    return !popup_visible() &&
           run("xdotool", {"search", "--onlyvisible", "--name", "^Yeb Autocomplete$"}).empty();
  }));
  // An application it does not know: the popup is disabled there, and enabled again back in the
  // terminal.
  ASSERT_TRUE(spin_until([&] { return !popup()->enabled(); }));
  ASSERT_EQ(run("xdotool", {"windowactivate", term_window}), "");
  ASSERT_TRUE(spin_until([&] { return active_is(term) && popup()->enabled(); }));
}

}  // namespace
