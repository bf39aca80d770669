#include "yeb_desktop/setup/update_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/async/mpsc.h"
#include "base/log.h"
#include "gui_ax/private_desktop.h"
#include "torvo_test_harness/fake_update_service.h"
#include "torvo_test_harness/webview_wait.h"
#include "yeb_desktop/setup/update_check.h"

namespace {

using namespace yeb_desktop::setup::update;
using Kind = UpdateStatus::Kind;
using Sender = base::mpsc::Sender<UpdateStatus>;

const std::filesystem::path ARTIFACTS =
    std::filesystem::path(TORVO_BINARY_DIR) / "test-artifacts" / "gui_update";

using torvo_test_harness::gui::eval;
using torvo_test_harness::gui::spin_for;
using torvo_test_harness::gui::spin_until;

struct Point {
  int x, y;
  int rgb[3];
};
using Points = std::vector<Point>;

// The points whose colour is off by more than 8 in a channel, as "x,y=r,g,b" texts.
std::string mismatches(GdkPixbuf* shot, const Points& points) {
  std::string out;
  for (const auto& p : points) {
    const guchar* px = gdk_pixbuf_get_pixels(shot) + p.y * gdk_pixbuf_get_rowstride(shot) +
                       p.x * gdk_pixbuf_get_n_channels(shot);
    bool off = false;
    for (int i = 0; i < 3; ++i) off = off || std::abs(px[i] - p.rgb[i]) > 8;
    if (off) {
      out += std::to_string(p.x) + "," + std::to_string(p.y) + "=" + std::to_string(px[0]) + "," +
             std::to_string(px[1]) + "," + std::to_string(px[2]) + " ";
    }
  }
  return out;
}

// Draws the window until every point has its colour and returns the last drawing. The page's last
// frame reaches the window a moment after the page rendered it. Drawn rather than read off the
// screen: other tests' windows may lie above it there.
GdkPixbuf* draw_when(GtkWindow* w, const Points& points) {
  GdkPixbuf* shot = nullptr;
  torvo_test_harness::gui::spin_until([&] {
    if (shot) g_object_unref(shot);
    shot = torvo_test_harness::gui::draw_window(GTK_WIDGET(w));
    return shot && mismatches(shot, points).empty();
  });
  return shot;
}

// The update window on screen, or null.
GtkWindow* shown_update_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && g_strcmp0(gtk_window_get_title(w), "Torvo CLI") == 0)
      found = w;
  }
  g_list_free(all);
  return found;
}

struct Shown {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Runs the progress window on this thread and `probe` inside its loop once the window is up;
// returns when the window returns.
void with_window(base::mpsc::Receiver<UpdateStatus> rx, std::function<bool()> swapping,
                 std::function<void(Shown)> probe) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* p = static_cast<std::function<void(Shown)>*>(data);
        Shown shown;
        shown.window = shown_update_window();
        if (shown.window) shown.view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shown.window)));
        (*p)(shown);
        return G_SOURCE_REMOVE;
      },
      &probe);
  run_progress_window(std::move(rx), std::move(swapping));
}

std::string message(WebKitWebView* view) {
  return eval(view, "document.getElementById('message').textContent");
}

class UpdateWindowGui : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // A display of this test alone where one can be had: the drag test drives the pointer and the
    // window manager, which other tests' windows on a shared display would get in the way of.
    if (gui_ax::PrivateDesktop::missing().empty()) {
      desktop_ = std::make_unique<gui_ax::PrivateDesktop>();
      std::string why;
      if (!desktop_->start(&why)) {
        ADD_FAILURE() << "private desktop: " << why;
        return;
      }
    }
    ready_ = torvo_test_harness::gui::init_display();
    if (ready_) std::filesystem::create_directories(ARTIFACTS);
  }

 protected:
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no display";
  }
  static bool ready_;
  static std::unique_ptr<gui_ax::PrivateDesktop> desktop_;
};
bool UpdateWindowGui::ready_ = false;
std::unique_ptr<gui_ax::PrivateDesktop> UpdateWindowGui::desktop_;

TEST_F(UpdateWindowGui, ShowsTheStatusesThenAnErrorAndLetsStartUpGoOn) {
  auto [tx, rx] = base::mpsc::channel<UpdateStatus>(16);
  std::optional<Sender> sender(std::move(tx));
  // Sent before the relay starts: they wait in the channel and arrive in order.
  ASSERT_TRUE(sender->blocking_send({Kind::Message, 0, "Starting Update..."}).has_value());
  ASSERT_TRUE(sender->blocking_send({Kind::Percent, 37.8f, ""}).has_value());
  ASSERT_TRUE(sender->blocking_send({Kind::Percent, 100, ""}).has_value());
  const std::string failure = "Can't write \"/Applications\"\\ <b>now</b>\nretry";

  Shown seen;
  with_window(
      std::move(rx), [] { return false; },
      [&](Shown w) {
        seen = w;
        // However the probe ends, the update work then gives up and the window returns.
        struct Close {
          std::optional<Sender>& s;
          ~Close() { s.reset(); }
        } close{sender};
        ASSERT_TRUE(w.window && w.view);
        EXPECT_FALSE(gtk_window_get_resizable(w.window));
        EXPECT_FALSE(gtk_window_get_decorated(w.window));
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        ASSERT_TRUE(
            spin_until([&] { return gdk_window_get_width(gw) == 350 && gdk_window_get_height(gw) == 350; }));

        ASSERT_TRUE(spin_until([&] { return message(w.view) == "Starting Update..."; })) << message(w.view);
        ASSERT_TRUE(spin_until(
            [&] { return eval(w.view, "document.getElementById('progress-bar').style.width") == "100%"; }));
        // Nothing was fetched: the page is whole by itself.
        EXPECT_EQ(eval(w.view, "performance.getEntriesByType('resource').length"), "0");

        // Once the bar's animation is over it spans the track's inner width.
        const std::string track =
            eval(w.view, "document.querySelector('.progress-bar-container').clientWidth");
        const std::string bar =
            "(() => { const r = document.getElementById('progress-bar').getBoundingClientRect();"
            " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2) + ',' + "
            "r.width; "
            "})()";
        int bx = 0, by = 0;
        double bw = 0;
        EXPECT_TRUE(spin_until([&] {
          return std::sscanf(eval(w.view, bar).c_str(), "%d,%d,%lf", &bx, &by, &bw) == 3 &&
                 std::abs(bw - std::stod(track)) < 0.5;
        })) << bw
            << " " << track;

        // Colours that cannot drift: the window border, the page background, the full bar.
        const Points points = {{0, 175, {0xe1, 0xe1, 0xe1}},
                               {6, 6, {0xff, 0xff, 0xff}},
                               {bx, by, {0x00, 0x7a, 0xff}},
                               {bx - static_cast<int>(bw / 2) + 8, by, {0x00, 0x7a, 0xff}}};
        ASSERT_TRUE(torvo_test_harness::gui::wait_for_frame(w.view));
        GdkPixbuf* shot = draw_when(w.window, points);
        ASSERT_TRUE(shot);
        gdk_pixbuf_save(shot, (ARTIFACTS / "update_window.png").c_str(), "png", nullptr, nullptr);
        EXPECT_EQ(mismatches(shot, points), "");
        g_object_unref(shot);

        // An error is shown as text, exactly as sent; then the update work gives up.
        ASSERT_TRUE(sender->blocking_send({Kind::Error, 0, failure}).has_value());
        EXPECT_TRUE(spin_until([&] { return message(w.view) == failure; })) << message(w.view);
        EXPECT_EQ(eval(w.view, "document.querySelectorAll('#message *').length"), "0");
      });
  // Returned, so start-up goes on; the window still shows the error.
  ASSERT_TRUE(seen.window);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(seen.window)));
  EXPECT_EQ(message(seen.view), failure);
  gtk_widget_hide(GTK_WIDGET(seen.window));  // kept: the window lives as long as the process
}

// The update at start, as start-up runs it: the update runs on the runtime while this thread opens
// its window; when the update fails the window returns and the step completes.
TEST_F(UpdateWindowGui, UpdateAtStartOpensTheWindowOnThisThreadAndGoesOnAfterAFailure) {
  auto fake = std::make_shared<yeb_desktop::setup::update::testing::FakeUpdateService>();
  fake->statuses = {{Kind::Message, 0, "Starting Update..."},
                    {Kind::Error, 0, "failed to update: `disk full`"}};
  const auto services = yeb_desktop::setup::update::update_at_start(fake);
  auto rt = base::Runtime::build().value();
  const auto self = std::this_thread::get_id();
  std::atomic<bool> seen_here = false;
  auto watch = [&] {
    if (shown_update_window()) seen_here = std::this_thread::get_id() == self;
    return G_SOURCE_CONTINUE;
  };
  const guint source = g_timeout_add(
      20, [](gpointer f) -> gboolean { return (*static_cast<decltype(watch)*>(f))(); }, &watch);
  base::log::ScopedCapture capture(base::log::Level::Error);
  block_on_with_progress_window(*rt, services->check_for_update());
  g_source_remove(source);
  EXPECT_TRUE(seen_here);
  EXPECT_TRUE(fake->work_done->load());
  EXPECT_EQ(capture.sink().lines(),
            std::vector<std::string>{
                "ERROR yeb_desktop::update: Failed to update err=failed to update: `disk full`"});
  gtk_widget_hide(GTK_WIDGET(shown_update_window()));  // kept: the window lives as long as the process
}

// Runs an X input command to its end beside the loop, which must keep handling the events it causes.
void xdotool(const std::string& args) {
  ASSERT_TRUE(torvo_test_harness::gui::run_beside_loop("xdotool " + args)) << "xdotool " << args;
}

TEST_F(UpdateWindowGui, DraggingThePageMovesTheWindow) {
  if (gchar* found = g_find_program_in_path("xdotool")) {
    g_free(found);
  } else {
    GTEST_SKIP() << "no xdotool";
  }
  auto [tx, rx] = base::mpsc::channel<UpdateStatus>(16);
  std::optional<Sender> sender(std::move(tx));
  with_window(
      std::move(rx), [] { return false; },
      [&](Shown w) {
        struct Close {
          std::optional<Sender>& s;
          ~Close() { s.reset(); }
        } close{sender};
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        ASSERT_TRUE(spin_until([&] { return gdk_window_get_width(gw) == 350; }));
        ASSERT_TRUE(spin_until([&] { return eval(w.view, "document.readyState") == "complete"; }));
        // Away from the screen's centre, where other tests' windows open, and above them.
        GdkRectangle screen{};
        gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_display_get_default(), gw), &screen);
        gtk_window_set_keep_above(w.window, TRUE);
        gtk_window_move(w.window, screen.x + screen.width - 360, screen.y + screen.height - 360);
        int x0 = 0, y0 = 0;
        ASSERT_TRUE(spin_until([&] {
          gdk_window_get_origin(gw, &x0, &y0);
          return x0 == screen.x + screen.width - 360;
        }));
        xdotool("mousemove --sync " + std::to_string(x0 + 175) + " " + std::to_string(y0 + 140) +
                " mousedown 1");
        // The window manager takes the pointer some time after the press asked it to move the window,
        // and only motions after that move the window. So each step moves the pointer to its point,
        // nudged a pixel aside on every other try, until the window has followed it there; none is lost
        // to the next.
        int x1 = 0, y1 = 0;
        for (const auto& [dx, dy] : {std::pair{-60, -40}, std::pair{-80, -60}}) {
          int tries = 0;
          EXPECT_TRUE(spin_until([&] {
            gdk_window_get_origin(gw, &x1, &y1);
            if (x1 == x0 + dx && y1 == y0 + dy) return true;
            const int nudge = tries++ % 2;
            xdotool("mousemove --sync " + std::to_string(x0 + 175 + dx + nudge) + " " +
                    std::to_string(y0 + 140 + dy));
            return false;
          })) << x0
              << "," << y0 << " -> " << x1 << "," << y1 << " (step " << dx << "," << dy << ")";
        }
        xdotool("mouseup 1");
      });
  gtk_widget_hide(GTK_WIDGET(shown_update_window()));  // kept: the window lives as long as the process
}

// Asks the window to end (by a close request or an Exit status) while the application's files are
// being replaced, reports on standard error whether it is still open, then ends the swap.
void end_during_swap(bool by_close) {
  std::atomic<bool> swapping = true;
  auto [tx, rx] = base::mpsc::channel<UpdateStatus>(16);
  std::optional<Sender> sender(std::move(tx));
  with_window(
      std::move(rx), [&] { return swapping.load(); },
      [&](Shown w) {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
        spin_until([&] { return gdk_window_get_width(gw) == 350; });
        // Each request is followed until it has been handled: the close request's emission has run
        // (its handlers with it), and a message sent after the Exit status shows on the page.
        if (by_close) {
          bool asked = false;
          const guint signal = g_signal_lookup("delete-event", GTK_TYPE_WIDGET);
          const gulong hook = g_signal_add_emission_hook(
              signal, 0,
              [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return TRUE;
              },
              &asked, nullptr);
          gtk_window_close(w.window);
          spin_until([&] { return asked; });
          g_signal_remove_emission_hook(signal, hook);
        } else {
          (void)sender->blocking_send({Kind::Exit, 0, ""});
          (void)sender->blocking_send({Kind::Message, 0, "after the exit"});
          spin_until([&] { return message(w.view) == "after the exit"; });
        }
        if (gtk_widget_get_visible(GTK_WIDGET(w.window))) std::fputs("open during the swap\n", stderr);
        std::fputs("swap finished\n", stderr);
        swapping = false;
        spin_for(std::chrono::seconds(30));  // the process ends long before, once it sees the swap over
        std::fputs("still running\n", stderr);
      });
  std::_Exit(3);
}

// The process ends with status 0, but only once the swap is over.
TEST_F(UpdateWindowGui, DoesNotEndTheProcessDuringTheBundleSwap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool by_close : {true, false}) {
    EXPECT_EXIT(end_during_swap(by_close), ::testing::ExitedWithCode(0),
                "open during the swap\nswap finished\n")
        << (by_close ? "close request" : "Exit status");
  }
}

}  // namespace
