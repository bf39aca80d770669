#include "yeb_desktop/window_manager/tray.h"

#include <gtest/gtest.h>

#include "yeb_desktop_testing/event_loop_fixture.h"

namespace {

using namespace yeb_desktop;
using window_manager::tray::MenuElement;

std::string first_rows(const std::vector<MenuElement>& m) {
  return base::debug(m[0]) + " " + base::debug(m[1]);
}

TEST(TrayMenu, FirstRowsFollowTheSignInState) {
  EXPECT_EQ(base::debug(window_manager::tray::context_menu(true, false)[0]),
            "Entry { text: \"Settings\", id: \"settings\" }");
  EXPECT_EQ(base::debug(window_manager::tray::context_menu(true, true)[1]), "Separator");
  EXPECT_EQ(first_rows(window_manager::tray::context_menu(false, true)),
            "Info { icon: Some(Icon { width: 36, height: 36 }), text: \"Your session has expired\" } Entry { "
            "text: \"Log back in\", id: "
            "\"onboarding\" }");
  EXPECT_EQ(first_rows(window_manager::tray::context_menu(false, false)),
            "Info { icon: Some(Icon { width: 36, height: 36 }), text: \"Torvo CLI hasn't been set up "
            "yet...\" } Entry { text: \"Get Started\", id: "
            "\"onboarding\" }");
  auto m = window_manager::tray::context_menu(true, false);
  std::vector<MenuElement> fixed(m.begin() + 1, m.end());
  EXPECT_EQ(
      base::debug(fixed),
      "[Separator, Entry { text: \"User Guide\", id: \"user-manual\" }, Entry { text: \"Torvo CLI not "
      "working?\", "
      "id: \"not-working\" }, Separator, Info { icon: None, text: \"Version: 1.27.0\" }, Entry { text: "
      "\"Check "
      "for updates...\", id: \"update\" }, Separator, Entry { text: \"Quit Torvo CLI\", id: \"quit\" }]");
}

TEST(TrayMenu, ClickTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"quit", "ControlFlow(ExitWithCode(0))"},
      {"settings",
       "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Batch([NavigateRelative { path: "
       "\"/autocomplete\" }, Show]) }"},
      {"onboarding",
       "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Batch([NavigateRelative { path: "
       "\"/\" }, "
       "Show]) }"},
      {"dashboard",
       "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Batch([NavigateRelative { path: "
       "\"/\" }, "
       "Show]) }"},
      {"not-working",
       "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Batch([NavigateRelative { path: "
       "\"/help\" }, "
       "Show]) }"},
      {"dashboard-devtools", "WindowEvent { window_id: WindowId(\"dashboard\"), window_event: Devtools }"},
      {"autocomplete-devtools",
       "WindowEvent { window_id: WindowId(\"autocomplete\"), window_event: Devtools }"},
      {"update", ""},
      {"uninstall", ""},
      {"user-manual", ""},
      {"dashboard-back", ""},
  };
  for (const auto& [id, expected] : cases) {
    CollectingLoop loop;
    auto proxy = loop.proxy();
    std::vector<std::string> started, reported;
    window_manager::tray::TrayHooks hooks;
    hooks.update = [&] { started.push_back("update"); };
    hooks.uninstall = [&] { started.push_back("uninstall"); };
    hooks.open_url = [&](std::string_view url) -> base::Result<void, yeb_util::open::Error> {
      started.push_back(std::string(url));
      return {};
    };
    hooks.menu_bar_actioned = [&](std::string_view i) { reported.push_back(std::string(i)); };
    window_manager::tray::handle_event(id, proxy, hooks);
    loop.run_for(std::chrono::milliseconds(5));
    SCOPED_TRACE(id);
    if (*expected) {
      ASSERT_EQ(loop.events.size(), 1u);
      EXPECT_EQ(loop.events[0], expected);
    } else {
      EXPECT_TRUE(loop.events.empty());
    }
    // Every click is reported, known or not.
    EXPECT_EQ(reported, std::vector<std::string>{id});
    if (std::string_view(id) == "update" || std::string_view(id) == "uninstall") {
      EXPECT_EQ(started, std::vector<std::string>{id});
    }
    if (std::string_view(id) == "user-manual") {
      EXPECT_EQ(started, std::vector<std::string>{std::string(window_manager::tray::USER_MANUAL_URL)});
    }
  }
}

}  // namespace
