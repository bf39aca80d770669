// The accessibility world on a real desktop of its own: Xvfb, openbox and a session bus (so a
// private accessibility bus) started for this test alone, a VTE terminal that gets the focus, text
// typed with xdotool. The caret that AT-SPI reports must lie in the terminal's window and follow the
// typing; a popup placed from it must sit where it was put without taking the focus; and focus moving
// to another window must reach the window-server observer. A screenshot goes to the test artifacts.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/log.h"
#include "gui_ax/private_desktop.h"
#include "linux_ax/atspi_world.h"
#include "macos_utils/caret_position.h"
#include "macos_utils/window_server/window_server.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/glib_wait.h"
#include "torvo_test_harness/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gui_ax::run;
using torvo_test_harness::spin_context_until;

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

class CaretGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = gui_ax::PrivateDesktop::missing(); !missing.empty()) {
      GTEST_SKIP() << missing << " is not installed";
    }
    std::string why;
    ASSERT_TRUE(desktop_.start(&why)) << why;
    // This process only reads other applications; it does not offer its own tree.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void TearDown() override {
    if (popup_) gtk_widget_destroy(popup_);
    server_.reset();
    world_.reset();
  }

  int start_terminal(const std::string& title, int x, int y) {
    std::string why;
    const int pid = desktop_.start_terminal(title, x, y, &why);
    EXPECT_GT(pid, 0) << why;
    return pid;
  }

  bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return spin_context_until(nullptr, done, limit);
  }

  void show_popup(const macos_utils::caret_position::CaretPosition& caret) {
    if (!popup_) {
      // As the autocomplete window is built: never takes the focus from the terminal.
      popup_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(popup_), "ax-test-popup");
      gtk_window_set_decorated(GTK_WINDOW(popup_), FALSE);
      gtk_window_set_accept_focus(GTK_WINDOW(popup_), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(popup_), FALSE);
      gtk_window_set_type_hint(GTK_WINDOW(popup_), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_keep_above(GTK_WINDOW(popup_), TRUE);
      gtk_window_set_default_size(GTK_WINDOW(popup_), 220, 120);
      GtkWidget* label = gtk_label_new("autocomplete");
      gtk_container_add(GTK_CONTAINER(popup_), label);
      gtk_widget_show(label);
      g_signal_connect(popup_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer drawn) -> gboolean {
                         ++*static_cast<int*>(drawn);
                         return FALSE;
                       }),
                       &drawn_);
    }
    gtk_window_move(GTK_WINDOW(popup_), static_cast<int>(caret.x), static_cast<int>(caret.y + caret.height));
    gtk_widget_show(popup_);
  }

  std::string popup_id() { return first_line(run("xdotool", {"search", "--name", "^ax-test-popup$"})); }

  gui_ax::PrivateDesktop desktop_;
  std::unique_ptr<linux_ax::AxWorld> world_;
  std::unique_ptr<macos_utils::window_server::WindowServer> server_;
  GtkWidget* popup_ = nullptr;
  int drawn_ = 0;
};

TEST_F(CaretGuiTest, PopupFollowsTheTerminalCaretAndFocus) {
  world_ = linux_ax::make_atspi_world();
  ASSERT_TRUE(world_) << "no accessibility world on the private desktop";
  EXPECT_FALSE(world_->is_trusted());
  // The user's grant: the desktop's accessibility switch; its change is announced.
  bool announced = false;
  world_->observe(linux_ax::notification::kAccessibilityApi, [&] { announced = true; });
  ASSERT_TRUE(world_->request_trust());
  ASSERT_TRUE(wait([&] { return announced && world_->is_trusted(); }));
  world_->set_messaging_timeout(0.25);

  std::vector<macos_utils::window_server::WindowServerEvent> events;
  server_ = std::make_unique<macos_utils::window_server::WindowServer>(*world_, [&](auto e) {
    events.push_back(std::move(e));
    return true;
  });

  const int term = start_terminal("ax-terminal", 60, 60);
  ASSERT_GT(term, 0);
  ASSERT_TRUE(wait([&] {
    auto front = world_->frontmost();
    return front && front->pid == term;
  }));
  const auto front = world_->frontmost();
  EXPECT_EQ(front->bundle_id, std::optional<std::string>("Ax_test_terminal"));  // its window class
  const std::string term_window = first_line(run("xdotool", {"search", "--name", "^ax-terminal$"}));
  ASSERT_FALSE(term_window.empty());
  auto rows = world_->window_list(false, 0);
  ASSERT_TRUE(rows);
  ASSERT_TRUE(std::any_of(rows->begin(), rows->end(), [&](const auto& r) {
    return r.owner_pid == term && std::to_string(r.number) == term_window;
  }));

  using macos_utils::caret_position::CaretPosition;
  using macos_utils::caret_position::get_caret_position;
  CaretPosition start;
  base::log::ScopedCapture capture(base::log::Level::Trace);
  ASSERT_TRUE(wait([&] { return (start = get_caret_position(*world_, true)).valid; }))
      << "no caret reported: " << (capture.sink().lines().empty() ? "" : capture.sink().lines().back());
  // The caret of an empty terminal is in its first cell: at the client area's top-left corner.
  const auto area = client_area(term_window);
  ASSERT_TRUE(area);
  const auto [ax, ay, aw, ah] = *area;
  EXPECT_GE(start.x, ax);
  EXPECT_LT(start.x, ax + 20);
  EXPECT_GE(start.y, ay);
  EXPECT_LT(start.y, ay + 30);
  EXPECT_GT(start.height, 5);
  EXPECT_LT(start.y + start.height, ay + ah);

  show_popup(start);
  std::string popup;
  ASSERT_TRUE(wait([&] { return !(popup = popup_id()).empty(); }));
  auto near = [&](const CaretPosition& c) {
    auto p = geometry(popup);
    return p.count("X") && std::abs(p.at("X") - c.x) <= 3 && std::abs(p.at("Y") - (c.y + c.height)) <= 3;
  };
  ASSERT_TRUE(wait([&] { return near(start); })) << "popup not beside the caret";
  // Showing it left the focus where it was.
  EXPECT_EQ(world_->frontmost()->pid, term);

  // Typing moves the caret right by the typed characters, and the popup follows.
  ASSERT_EQ(run("xdotool", {"type", "--delay", "30", "hello"}), "");
  CaretPosition typed;
  ASSERT_TRUE(wait([&] {
    typed = get_caret_position(*world_, true);
    return typed.valid && typed.x > start.x + 3 * 4;
  })) << "caret did not follow the typing";
  EXPECT_NEAR(typed.y, start.y, 1);
  show_popup(typed);
  ASSERT_TRUE(wait([&] { return near(typed); })) << "popup did not follow the caret";
  const int drawn = drawn_;
  ASSERT_TRUE(wait([&] { return drawn_ > drawn; }));

  const auto shots = fs::path(TORVO_BINARY_DIR) / "test-artifacts" / "gui_ax";
  fs::create_directories(shots);
  if (!gui_ax::which("import").empty())
    run("import", {"-window", "root", (shots / "caret_popup.png").string()});

  // Focus moves to another application's window: the observer reports it, and the popup hides.
  events.clear();
  const int other = start_terminal("ax-other", 700, 400);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(wait([&] {
    for (const auto& e : events) {
      auto* f = std::get_if<macos_utils::window_server::event::FocusChanged>(&e);
      if (f && f->app.pid == other) return true;
    }
    return false;
  })) << "no focus change for the new window";
  gtk_widget_hide(popup_);
  ASSERT_TRUE(wait([&] {
    return run("xdotool", {"search", "--onlyvisible", "--name", "^ax-test-popup$"}).empty();
  }));
}

}  // namespace
