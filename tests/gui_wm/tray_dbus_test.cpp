// The menu-bar icon as a tray host sees it: a fake status-notifier watcher on the session bus takes
// the icon's registration, then reads its menu and clicks items over the menu protocol.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "torvo_test_harness/glib_wait.h"
#include "torvo_test_harness/tray_host.h"
#include "yeb_desktop/window_manager/tray.h"

namespace {

using namespace yeb_desktop;
using torvo_test_harness::TrayHost;
using Row = TrayHost::Row;

bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return torvo_test_harness::spin_context_until(nullptr, done, limit);
}

class TrayOverDbus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no display or bus";
    setenv("GDK_BACKEND", "x11", 1);
    gtk_init(nullptr, nullptr);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Other test processes on the same bus may register icons of their own; only ours counts.
    host = std::make_unique<torvo_test_harness::TrayHost>(bus, true);
    ASSERT_TRUE(spin([&] { return host->ready(); }));
  }
  void TearDown() override {
    host.reset();
    if (bus) g_object_unref(bus);
  }

  std::vector<Row> read_menu() { return host->rows(); }
  void click(int32_t id) { host->click(id); }

  GDBusConnection* bus = nullptr;
  std::unique_ptr<torvo_test_harness::TrayHost> host;
};

std::vector<std::string> texts(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

TEST_F(TrayOverDbus, MenuPerSignInStateAndClicks) {
  std::vector<std::string> clicks;
  window_manager::tray::Tray icon(TORVO_SOURCE_DIR "/resources/icons",
                                  [&](std::string id) { clicks.push_back(std::move(id)); });
  icon.set_menu(window_manager::tray::context_menu(false, true));
  ASSERT_TRUE(spin([&] { return host->registered(); })) << "the icon never registered";
  std::vector<Row> rows;
  ASSERT_TRUE(spin([&] { return (rows = read_menu()).size() == 10; }));
  EXPECT_EQ(texts(rows),
            (std::vector<std::string>{"Your session has expired (off)", "Log back in", "-", "User Guide",
                                      "Torvo CLI not working?", "-", "Version: 1.27.0 (off)",
                                      "Check for updates...", "-", "Quit Torvo CLI"}));
  // The attention row carries the amber dot as its picture; no other row has one.
  EXPECT_EQ(TrayHost::picture(rows[0]), "36x36 centre 255,194,40,255 corner 0,0,0,0");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(TrayHost::picture(rows[i]), "none") << rows[i].text;
  click(rows[1].id);
  click(rows[9].id);
  ASSERT_TRUE(spin([&] { return clicks.size() == 2; }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"onboarding", "quit"}));

  icon.set_menu(window_manager::tray::context_menu(true, true));
  ASSERT_TRUE(spin([&] {
    rows = read_menu();
    return !rows.empty() && rows[0].text == "Settings";
  }));
  EXPECT_EQ(rows.size(), 9u);
  EXPECT_EQ(TrayHost::picture(rows[0]), "none");
  click(rows[0].id);
  ASSERT_TRUE(spin([&] { return clicks.size() == 3; }));
  EXPECT_EQ(clicks.back(), "settings");
}

// An icon whose pixels do not fill its size cannot be a picture: the row shows its text alone.
TEST_F(TrayOverDbus, AnIconThatIsNoPictureLeavesTheRowWithoutOne) {
  window_manager::tray::Tray icon(TORVO_SOURCE_DIR "/resources/icons", [](std::string) {});
  window_manager::tray::Icon short_of_pixels{std::vector<uint8_t>(36 * 36 * 4 - 1, 0xff), 36, 36};
  icon.set_menu({window_manager::tray::MenuElement::info("Your session has expired", short_of_pixels),
                 window_manager::tray::MenuElement::entry("Log back in", "onboarding")});
  ASSERT_TRUE(spin([&] { return host->registered(); })) << "the icon never registered";
  std::vector<Row> rows;
  ASSERT_TRUE(spin([&] { return (rows = read_menu()).size() == 2; }));
  EXPECT_EQ(texts(rows), (std::vector<std::string>{"Your session has expired (off)", "Log back in"}));
  EXPECT_EQ(TrayHost::picture(rows[0]), "none");
}

}  // namespace
