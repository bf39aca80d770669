/*
 * Sends events to the running window manager through its proxy and checks what comes of them in
 * GTK's window state, in the test pages' scripts, in the log and in pixels on the screen. Nearly
 * everything takes effect later on the main loop, so results are polled with spin_until instead of
 * being read right after a send. One manager and its two windows serve the whole suite, so a test
 * must set up the visibility it relies on, empty window.replies before counting, and drop
 * subscriptions it leaves behind.
 */
#include "base/log.h"
#include "wm_fixture.h"

namespace {

using namespace gui_wm;

TEST_F(WindowManager, WindowsAreBuiltAsTheirRolesNeed) {
  GtkWindow* dash = dashboard_->window();
  EXPECT_STREQ(gtk_window_get_title(dash), "Torvo CLI");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dash)));
  // The size is read from the GdkWindow, which does not exist until the widget is realized, hence
  // the null check. It is polled because a new window may take its final size only after the
  // window manager has dealt with it.
  ASSERT_TRUE(spin_until([&] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(dash));
    return w && gdk_window_get_width(w) == 960 && gdk_window_get_height(w) == 720;
  }));
  EXPECT_EQ(eval(dashboard_->webview(), "document.title"), "Dashboard test page");
  // The settings at start ask for the dark appearance.
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  EXPECT_TRUE(dark);

  GtkWindow* popup = autocomplete_->window();
  EXPECT_STREQ(gtk_window_get_title(popup), "Yeb Autocomplete");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popup)));
  EXPECT_FALSE(gtk_window_get_decorated(popup));
  // A popup that declines the focus leaves the keyboard with the window that had it.
  EXPECT_FALSE(gtk_window_get_accept_focus(popup));
  EXPECT_EQ(eval(autocomplete_->webview(), "document.title"), "Autocomplete test page");
  // Shown, it is kept above other windows.
  send(autocomplete_id(), we::Show{});
  // The ABOVE bit is reported back by the window manager after the popup is mapped, so it can lag
  // behind visibility.
  ASSERT_TRUE(spin_until([&] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(popup));
    return w && gtk_widget_get_visible(GTK_WIDGET(popup)) &&
           (gdk_window_get_state(w) & GDK_WINDOW_STATE_ABOVE);
  }));
  // The popup is shared, and this test itself expects to find it hidden.
  send(autocomplete_id(), we::Hide{});
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup)); }));
}

TEST_F(WindowManager, ThemeEventsSetTheAppearanceOrFollowTheDesktop) {
  auto dark = [] {
    gboolean on = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &on, nullptr);
    return on == TRUE;
  };
  // Light comes before Auto and before the absent theme, so each of those has to turn the setting
  // back on by itself. Both follow the desktop, which the fixture's settings.ini makes dark. The
  // last case leaves the appearance dark.
  const std::pair<std::optional<core::event::Theme>, bool> cases[] = {
      {core::event::Theme::Light, false}, {core::event::Theme::Auto, true},
      {core::event::Theme::Light, false}, {std::nullopt, true},
      {core::event::Theme::Dark, true},
  };
  for (const auto& [theme, want] : cases) {
    // The event is addressed to all windows, while the result is a single GTK setting for the
    // whole process.
    ASSERT_TRUE(manager_->proxy().send_event(core::event::Event::all(we::SetTheme{theme})));
    EXPECT_TRUE(spin_until([&] { return dark() == want; })) << base::debug(theme);
  }
}

TEST_F(WindowManager, PageRequestIsAnsweredToItsWindowOnly) {
  // The list is emptied in the same script that sends the request, so the one reply counted below
  // can only be newer than it. The reply must repeat the id 7.
  eval(dashboard_->webview(), "window.replies = []; ping(7); 'sent'");
  ASSERT_TRUE(spin_until([&] { return eval(dashboard_->webview(), "window.replies.length") == "1"; }));
  EXPECT_EQ(eval(dashboard_->webview(), "JSON.stringify(window.replies[0])"), R"({"id":7,"fields":[119]})");
  EXPECT_EQ(eval(autocomplete_->webview(), "window.replies.length"), "0");
}

TEST_F(WindowManager, NotificationReachesOnlyTheSubscribedWindow) {
  // Subscribes the dashboard alone, with 5 as the id its events must carry.
  manager_->notifications()->window(dashboard_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT, 5);
  eval(dashboard_->webview(), "window.replies = []; 'ok'");
  eval(autocomplete_->webview(), "window.replies = []; 'ok'");
  ::yeb::Notification n;
  // Calling the mutable accessor is what marks this notification as the one set, even though no
  // field of it is filled in.
  n.mutable_shell_prompt_returned_notification();
  auto proxy = manager_->proxy();
  ASSERT_TRUE(manager_->notifications()->broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_PROMPT,
                                                                    n, proxy));
  ASSERT_TRUE(spin_until([&] { return eval(dashboard_->webview(), "window.replies.length") == "1"; }));
  EXPECT_EQ(eval(dashboard_->webview(), "JSON.stringify(window.replies[0])"), R"({"id":5,"fields":[1000]})");
  // Then one the popup subscribes to: once it has arrived, the first would have arrived before it.
  manager_->notifications()->window(autocomplete_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 6);
  ASSERT_TRUE(manager_->notifications()->broadcast_notification_all(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT,
                                                                    n, proxy));
  ASSERT_TRUE(spin_until([&] { return eval(autocomplete_->webview(), "window.replies.length") != "0"; }));
  // Joining the ids shows exactly what arrived: a prompt notification that reached the popup as
  // well would add an entry beside the 6.
  EXPECT_EQ(eval(autocomplete_->webview(), "window.replies.map(r => r.id).join()"), "6");
  // Subscriptions live in the shared manager, so later broadcasts would otherwise still put
  // replies into these pages.
  manager_->notifications()->window(dashboard_id())->clear();
  manager_->notifications()->window(autocomplete_id())->clear();
}

TEST_F(WindowManager, PopupIsPlacedBesideTheCaret) {
  // The dashboard gaining the focus hides the popup, and the window manager may hand it the focus
  // at any time while other windows come and go.
  send(dashboard_id(), we::Hide{});
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(dashboard_->window())); }));
  auto [tx, rx] = base::mpsc::unbounded_channel<core::event::WindowGeometryResult>();
  // In place before the event is sent, so that no log line of the placement is missed.
  base::log::ScopedCapture capture;
  // The caret's top left corner is at 300,200 and it is 2 by 20, so its lower edge is at 220. A
  // popup placed below it starts at 300,220. The batch places the popup before showing it.
  send(autocomplete_id(),
       we::Batch{{we::UpdateWindowGeometry{
                      WindowPosition{RelativeToCaret{LogicalPosition{300, 200}, LogicalSize{2, 20},
                                                     CaretOrigin::TopLeft}},
                      LogicalSize{240, 120}, LogicalSize{0, 0}, false, tx},
                  we::Show{}}});
  std::optional<core::event::WindowGeometryResult> result;
  ASSERT_TRUE(spin_until([&] {
    if (auto r = rx.try_recv()) result = *r;
    return result.has_value();
  }));
  EXPECT_FALSE(result->is_above);
  EXPECT_FALSE(result->is_clipped);
  // Both moves are logged inside the placement's span, which names what it was asked.
  int in_span = 0;
  for (const auto& e : capture.sink().events()) {
    // Other lines may be logged meanwhile; only those reporting a move are examined.
    if (!e.message.starts_with("updated window geometry: ")) continue;
    const std::string* span = e.field("span");
    ASSERT_NE(span, nullptr) << e.line();
    EXPECT_NE(span->find("update_window_geometry{position=Some(RelativeToCaret {"), std::string::npos)
        << *span;
    EXPECT_NE(span->find(" size=Some(LogicalSize { width: 240.0, height: 120.0 })"), std::string::npos)
        << *span;
    EXPECT_NE(span->find(" dry_run=false}"), std::string::npos) << *span;
    ++in_span;
  }
  EXPECT_EQ(in_span, 2);
  GtkWidget* popup = GTK_WIDGET(autocomplete_->window());
  // Keeps the latest geometry seen, so a timeout can say where the popup was.
  std::string last;
  ASSERT_TRUE(spin_until(
      [&] {
        GdkWindow* w = gtk_widget_get_window(popup);
        if (!w || !gtk_widget_get_visible(popup)) return false;
        int x = 0, y = 0;
        // The origin is in root window coordinates, the same space as the caret position. Without
        // a window manager frame around it, the popup's own corner is what gets compared.
        gdk_window_get_origin(w, &x, &y);
        last = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(gdk_window_get_width(w)) +
               "x" + std::to_string(gdk_window_get_height(w));
        return x == 300 && y == 220 && gdk_window_get_width(w) == 240 && gdk_window_get_height(w) == 120;
      },
      std::chrono::seconds(5)))
      << last;
  // The screen at the popup shows the popup's page colour.
  GdkPixbuf* shot = capture_when(gdk_get_default_root_window(), 420, 280, {192, 64, 32});
  // capture_when returns its last capture even if the colour never came, so a picture alone proves
  // nothing and the colour is checked again below.
  ASSERT_NE(shot, nullptr);
  // Saved ahead of the colour checks, so the picture is there to look at when they fail.
  gdk_pixbuf_save(shot, (ARTIFACTS / "popup_beside_caret.png").c_str(), "png", nullptr, nullptr);
  // The pixel is the popup's centre: 300 + 240/2 = 420 and 220 + 120/2 = 280. Rows are stepped by
  // the rowstride because they may be padded, and pixels by the channel count because there may be
  // an alpha byte.
  const guchar* px = gdk_pixbuf_get_pixels(shot) + 280 * gdk_pixbuf_get_rowstride(shot) +
                     420 * gdk_pixbuf_get_n_channels(shot);
  EXPECT_NEAR(px[0], 192, 8);
  EXPECT_NEAR(px[1], 64, 8);
  EXPECT_NEAR(px[2], 32, 8);
  // The caller owns the capture.
  g_object_unref(shot);
  send(autocomplete_id(), we::Hide{});
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(popup); }));
}

TEST_F(WindowManager, DashboardScreenshotAndCloseHides) {
  GtkWidget* dash = GTK_WIDGET(dashboard_->window());
  // The dashboard may have been left hidden by an earlier test.
  send(dashboard_id(), we::Show{});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(dash); }));
  eval(dashboard_->webview(), "document.body.style.background = 'rgb(32, 64, 128)'; 'ok'");
  // Captured from the dashboard's own window, so the coordinates are relative to it: 480,360 is
  // the middle of 960 by 720.
  GdkPixbuf* shot = capture_when(gtk_widget_get_window(dash), 480, 360, {32, 64, 128});
  ASSERT_NE(shot, nullptr);
  gdk_pixbuf_save(shot, (ARTIFACTS / "dashboard.png").c_str(), "png", nullptr, nullptr);
  const guchar* px = gdk_pixbuf_get_pixels(shot) + 360 * gdk_pixbuf_get_rowstride(shot) +
                     480 * gdk_pixbuf_get_n_channels(shot);
  EXPECT_NEAR(px[0], 32, 8);
  EXPECT_NEAR(px[1], 64, 8);
  EXPECT_NEAR(px[2], 128, 8);
  g_object_unref(shot);

  // Asks the window to close the way its close button does. GTK destroys a window by default on
  // such a request, so the manager has to turn it into hiding; showing the same window again below
  // proves that it survived.
  gtk_window_close(dashboard_->window());
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(dash); }));
  send(dashboard_id(), we::Show{});
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_visible(dash); }));
}

TEST_F(WindowManager, MessageDialogReportsThePressedButton) {
  // One slot is enough, as a dialog gives one answer.
  auto [tx, rx] = base::mpsc::channel<core::event::DialogResult>(1);
  core::event::ShowMessageNotification m;
  m.title = "A new version is available";
  m.body = "Would you like to update now?";
  m.parent = dashboard_id();
  m.buttons = core::event::DialogButtons{core::event::DialogButtons::Kind::YesNo, {}};
  m.buttons_result = tx;
  ASSERT_TRUE(manager_->proxy().send_event(std::move(m)));
  GtkDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] {
    // The dialog is not handed back to the sender, so it is looked up among all toplevel windows
    // by type, visibility and title. The list is ours to free, the windows in it are not.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)) &&
          g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "A new version is available") == 0) {
        dialog = GTK_DIALOG(l->data);
      }
    }
    g_list_free(all);
    return dialog != nullptr;
  }));
  // The parent was given as a window id, which the manager has to resolve to the GTK window.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), dashboard_->window());
  // Emits the response that pressing Yes would. The dialog may be gone afterwards, so the pointer
  // is not used again.
  gtk_dialog_response(dialog, GTK_RESPONSE_YES);
  std::optional<core::event::DialogResult> result;
  ASSERT_TRUE(spin_until([&] {
    if (auto r = rx.try_recv()) result = *r;
    return result.has_value();
  }));
  EXPECT_EQ(base::debug(*result), "Yes");
}

TEST_F(WindowManager, ReloadedPageStartsWithoutSubscriptions) {
  // This handle is kept across the reload and refers to the manager's live set, so the clearing
  // can be seen through it.
  auto subs = manager_->notifications()->window(autocomplete_id());
  subs->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 11);
  send(autocomplete_id(), we::Reload{});
  // Waiting for this first matters: the reload is asynchronous, and the old page would answer
  // "complete" to the next check at once.
  ASSERT_TRUE(spin_until([&] { return !subs->contains(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT); }));
  ASSERT_TRUE(
      spin_until([&] { return eval(autocomplete_->webview(), "document.readyState") == "complete"; }));
  EXPECT_EQ(eval(autocomplete_->webview(), "document.title"), "Autocomplete test page");
}

}  // namespace
