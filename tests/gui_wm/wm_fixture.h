#pragma once
// A started window manager with both windows on the project's test pages, in a home of its own;
// the tests skip when no display is set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/webview_wait.h"
#include "yeb_desktop/startup/app.h"

namespace gui_wm {

using namespace yeb_desktop;
using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::window_manager::webview;
namespace we = core::event::window_event;

inline const std::filesystem::path ARTIFACTS =
    std::filesystem::path(TORVO_BINARY_DIR) / "test-artifacts" / "gui_wm";

using torvo_test_harness::gui::eval;
using torvo_test_harness::gui::spin_for;
using torvo_test_harness::gui::spin_until;

// Captures `w` until the pixel at (x, y) is within 8 of `rgb` or five seconds pass, and returns the
// last capture: the compositor paints some time after a page changes, and a fixed wait is a guess.
inline GdkPixbuf* capture_when(GdkWindow* w, int x, int y, const int (&rgb)[3]) {
  GdkPixbuf* shot = nullptr;
  spin_until(
      [&] {
        if (shot) g_object_unref(shot);
        shot = gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
        if (!shot) return false;
        const guchar* px = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                           x * gdk_pixbuf_get_n_channels(shot);
        for (int i = 0; i < 3; ++i) {
          if (std::abs(px[i] - rgb[i]) > 8) return false;
        }
        return true;
      },
      std::chrono::seconds(5));
  return shot;
}

class WindowManager : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // The process runs in a sandbox of its own (HOME, TMPDIR and the runtime folder, where the
    // sockets go); the settings file is this test's.
    // The desktop's own appearance is dark, so following it differs from asking for light.
    const auto gtk_config = torvo_test_harness::process_sandbox()->home() / ".config" / "gtk-3.0";
    std::filesystem::create_directories(gtk_config);
    std::ofstream(gtk_config / "settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
    if (!torvo_test_harness::gui::init_display()) return;
    home_ = new std::filesystem::path(torvo_test_harness::process_sandbox()->home());
    std::filesystem::create_directories(*home_ / ".torvo" / "settings");
    std::ofstream(*home_ / ".torvo" / "settings" / "cli.json") << R"({"app.theme": "dark"})";
    unsetenv("DASHBOARD_URL");
    unsetenv("AUTOCOMPLETE_URL");
    std::filesystem::create_directories(ARTIFACTS);
    runtime_ = new std::shared_ptr<base::Runtime>(base::Runtime::build().value());
    startup::AppOptions options;
    options.windows.resources_dir = std::filesystem::path(TORVO_SOURCE_DIR) / "resources";
    options.windows.data_dir = *home_ / "data";
    app_ =
        startup::App::create(*runtime_, core::services::Services::stand_ins(), std::move(options)).release();
    manager_ = &app_->windows();
  }
  static void TearDownTestSuite() {
    manager_ = nullptr;
    delete app_;
    if (runtime_) (*runtime_)->shutdown();
    delete runtime_;
    delete home_;
  }

 protected:
  void SetUp() override {
    if (!manager_) GTEST_SKIP() << "no display";
    dashboard_ = manager_->window(dashboard_id());
    autocomplete_ = manager_->window(autocomplete_id());
    for (auto* w : {dashboard_.get(), autocomplete_.get()}) {
      ASSERT_TRUE(spin_until([&] {
        return eval(w->webview(), "typeof window.ping + document.readyState") == "functioncomplete";
      })) << w->window_id().text();
    }
  }
  void send(const WindowId& id, core::event::WindowEvent e) {
    ASSERT_TRUE(manager_->proxy().send_event(core::event::Event::window(id, std::move(e))));
  }

  static inline startup::App* app_ = nullptr;
  static inline WebviewManager* manager_ = nullptr;
  static inline std::shared_ptr<base::Runtime>* runtime_ = nullptr;
  static inline std::filesystem::path* home_ = nullptr;
  std::shared_ptr<WindowState> dashboard_;
  std::shared_ptr<WindowState> autocomplete_;
};

}  // namespace gui_wm
