// The started window manager: its desktop socket, the application menu, deep links and the
// settings watcher, each seen from where a user or a peer meets it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <memory>

#include "base/async/timer.h"
#include "base/log.h"
#include "wm_fixture.h"
#include "yeb_desktop/core/notification_bus.h"
#include "yeb_util/directories.h"

namespace {

using namespace gui_wm;

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "<popen failed>";
  // Output longer than the buffer is appended in pieces: 300 bytes arrive as 256 and then 44, and
  // a count of 0 at the end of the stream stops the loop. The exit status from pclose is dropped,
  // so a caller judges a command by its text alone.
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Matches `part` anywhere inside a line, so a caller can leave out whatever a log line carries
// before or after it. An empty list gives false.
bool has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// Separators are listed as "-" rather than skipped, so a position in this list is also the index
// child_at takes. They are tested for first because a separator is itself a GtkMenuItem and would
// pass for an ordinary one.
std::vector<std::string> labels(GtkWidget* shell) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
      out.push_back("-");
    } else {
      out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    }
  }
  // Frees only the list cells; the widgets still belong to the menu.
  g_list_free(children);
  return out;
}

// The index counts separators too. Past the last child g_list_nth_data gives null, so callers must
// know the length first. The returned widget stays owned by its container, and the caller must not
// unref it.
GtkWidget* child_at(GtkWidget* shell, size_t i) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* w = static_cast<GtkWidget*>(g_list_nth_data(children, guint(i)));
  g_list_free(children);
  return w;
}

// The shortcuts that activate `item`, as its window's accelerator groups hold them.
std::vector<std::pair<guint, GdkModifierType>> shortcuts(GtkWidget* item) {
  std::vector<std::pair<guint, GdkModifierType>> out;
  // GTK hands over a new list here, but the closures in it stay its own, so only the list is freed
  // at the end.
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* l = closures; l; l = l->next) {
    auto* closure = static_cast<GClosure*>(l->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    // A closure that is not connected to any accelerator group has no key to report.
    if (!group) continue;
    // The group is searched by closure identity, since the closure does not reveal its key. The
    // callback is a plain C function pointer and so cannot capture, which is why the closure
    // travels in as the user data. The key found belongs to the group, so its two values are
    // copied out.
    GtkAccelKey* key = gtk_accel_group_find(
        group, [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; }, closure);
    if (key) out.emplace_back(key->accel_key, key->accel_mods);
  }
  g_list_free(closures);
  return out;
}

TEST_F(WindowManager, DesktopSocketAnswersCommandsOfThisUser) {
  const auto socket = yeb_util::directories::desktop_socket_path().value();
  // In this test's own sandbox, whatever TMPDIR the test was started with: no other test shares it.
  EXPECT_EQ(socket.string().rfind(torvo_test_harness::process_sandbox()->root().string() + "/", 0), 0u)
      << socket;
  ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(socket); }));
  struct stat st {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also holds. With 0700 on the folder and 0600
  // on the socket, the file modes alone already keep other ordinary users out.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string cli = (std::filesystem::path(TORVO_BINARY_DIR) / "bin" / "fake_cli").string();
  // An unknown command is enough here: the error comes back as a response, which shows that the
  // message went in and the answer came out over the same socket.
  EXPECT_EQ(
      run("'" + cli + "' --socket '" + socket.string() + "' --response restart"),
      "sent\nresponse CommandResponse { id: None, response: Some(Error(ErrorResponse { exit_code: None, "
      "message: Some(\"Unknown command\") })) }\n");
}

TEST_F(WindowManager, DesktopSocketRefusesAnotherUser) {
  // Only a privileged process can switch to another user id, which setpriv does for the client
  // below.
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "setpriv or python3 is not installed";
  const auto socket = yeb_util::directories::desktop_socket_path().value();
  ASSERT_TRUE(spin_until([&] { return std::filesystem::exists(socket); }));
  // Let the other user reach the socket, so only the listener's own check stands in the way: the
  // client starts in the socket's folder and connects by the relative name, so the folders above it
  // (the sandbox, and a private TMPDIR around it) need not open to anyone.
  ::chmod(socket.parent_path().c_str(), 0755);
  ::chmod(socket.c_str(), 0666);

  // Installed before the client runs, because the refusal is logged while the client is
  // connecting.
  base::log::ScopedCapture capture(base::log::Level::Debug);
  // Connects and prints how much comes back before the close.
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "print('read', len(s.recv(100)))\n";
  // The script sits in double quotes for the shell, so it uses only single quotes itself. With
  // 2>&1 a Python traceback lands in `out`, and a failed connect then shows up in the comparison
  // below instead of as an empty string.
  const std::string out =
      run("cd '" + socket.parent_path().string() +
          "' && /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c \"" +
          client + "\" '" + socket.filename().string() + "' 2>&1");
  // A recv of zero bytes means that the connection was accepted and then closed without a word; a
  // connection refused by the file modes would have printed an error instead.
  EXPECT_EQ(out, "read 0\n");
  ASSERT_TRUE(spin_until([&] { return capture.sink().contains("Refusing connection from another user"); }));
  EXPECT_TRUE(has(capture.sink().lines(),
                  "WARN yeb_desktop::local_ipc: Refusing connection from another user uid=65534"))
      << ::testing::PrintToString(capture.sink().lines());
  // Refused before anything was read.
  EXPECT_FALSE(capture.sink().contains("Received local message"));
  // A failed receive would also mean that the listener had gone as far as reading from the refused
  // peer.
  EXPECT_FALSE(has(capture.sink().lines(), "Failed receiving local message"));
}

TEST_F(WindowManager, ApplicationMenuHoldsItsItemsAndShortcuts) {
  GtkWidget* bar = manager_->menu_bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(labels(bar), (std::vector<std::string>{"Torvo CLI", "Edit", "Window", "Help"}));
  // Indexes follow the bar's labels checked above: 0 is the application menu, 1 Edit, 2 Window and
  // 3 Help.
  auto submenu = [&](size_t i) { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(child_at(bar, i))); };
  EXPECT_EQ(labels(submenu(1)),
            (std::vector<std::string>{"Undo", "Redo", "-", "Copy", "Paste", "Cut", "Select All"}));
  EXPECT_EQ(labels(submenu(2)), (std::vector<std::string>{"Minimize"}));
  EXPECT_EQ(labels(submenu(3)), (std::vector<std::string>{}));

  // The modifier is not part of a row because each of these shortcuts is Control plus the key.
  struct Row {
    const char* label;
    guint key;
  };
  const Row rows[] = {{"Backward", GDK_KEY_bracketleft},
                      {"Forward", GDK_KEY_bracketright},
                      {"Reload", GDK_KEY_r},
                      {"Close Window", GDK_KEY_w},
                      {"Quit Torvo CLI (UI)", GDK_KEY_q}};
  GtkWidget* app = submenu(0);
  // Must stop the test on a mismatch: the loop indexes the menu by row, and child_at gives null
  // past the end.
  ASSERT_EQ(labels(app).size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    GtkWidget* item = child_at(app, i);
    // The std::string on the right makes this compare the text and not two pointers.
    EXPECT_EQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), std::string(rows[i].label));
    // Comparing the whole list also catches a second shortcut on the same item, not just a missing
    // one.
    EXPECT_EQ(shortcuts(item),
              (std::vector<std::pair<guint, GdkModifierType>>{{rows[i].key, GDK_CONTROL_MASK}}))
        << rows[i].label;
  }
}

TEST_F(WindowManager, MenuClicksAndShortcutsCommandTheDashboard) {
  GtkWidget* dash = GTK_WIDGET(dashboard_->window());
  WebKitWebView* view = dashboard_->webview();
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(dash); }));
  // pushState adds a history entry without loading anything, which gives Backward and Forward two
  // places to move between, "/" and "/second".
  EXPECT_EQ(eval(view, "history.pushState({}, '', '/second'); location.pathname"), "/second");
  GtkWidget* app = gtk_menu_item_get_submenu(GTK_MENU_ITEM(child_at(manager_->menu_bar(), 0)));
  // Returns the action without running it, so the table below can hold clicks and key presses
  // alike. The index is captured by value because the parameter is gone by the time the action
  // runs.
  auto click = [&](size_t i) { return [&, i] { gtk_menu_item_activate(GTK_MENU_ITEM(child_at(app, i))); }; };
  auto keys = [&](guint key) {
    return [&, key] { gtk_accel_groups_activate(G_OBJECT(dash), key, GDK_CONTROL_MASK); };
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* path;  // where the page is afterwards
  };
  // The path alternates from the "/second" pushed above: back to "/", forward to "/second", and so
  // on. Each step therefore has to change the page's path, and one that did nothing would time
  // out. The order matters, since Forward has somewhere to go only after a Backward.
  const Step steps[] = {
      {"Backward clicked", click(0), "/"},        {"Ctrl+]", keys(GDK_KEY_bracketright), "/second"},
      {"Ctrl+[", keys(GDK_KEY_bracketleft), "/"}, {"Forward clicked", click(1), "/second"},
      {"Backward clicked again", click(0), "/"},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_TRUE(
        spin_until([&] { return eval(view, "location.pathname") == s.path; }, std::chrono::seconds(5)))
        << s.what;
  }

  // A reload gives the page a new global object, so the marker disappears. Waiting for "complete"
  // alone would not do, as the old page already reports it.
  eval(view, "window.marker = 1; 'ok'");
  keys(GDK_KEY_r)();
  EXPECT_TRUE(spin_until(
      [&] { return eval(view, "typeof window.marker + document.readyState") == "undefinedcomplete"; }));

  // Both close items hide the dashboard; the application keeps running.
  for (guint key : {GDK_KEY_w, GDK_KEY_q}) {
    keys(key)();
    EXPECT_TRUE(spin_until([&] { return !gtk_widget_get_visible(dash); })) << key;
    // Brought back so that the second shortcut also starts from a shown window, and so that the
    // dashboard is left visible.
    send(dashboard_id(), we::Show{});
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(dash); }));
  }
}

TEST_F(WindowManager, DeepLinksWhileRunningNavigateTheDashboardOnly) {
  GtkWidget* dash = GTK_WIDGET(dashboard_->window());
  // Hidden first, so that the check at the end can tell whether a link brought the window up.
  send(dashboard_id(), we::Hide{});
  ASSERT_TRUE(spin_until([&] { return !gtk_widget_get_visible(dash); }));
  // Subscribes the window directly, without a request from the page. The 9 is the id that the
  // delivered event must carry.
  manager_->notifications()->window(dashboard_id())->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_EVENT, 9);
  eval(dashboard_->webview(), "window.replies = []; 'ok'");

  base::log::ScopedCapture capture(base::log::Level::Debug);
  // Only the middle link has both the right scheme and a known target, so three links must give
  // one navigation and two complaints in the log.
  manager_->open_urls({"torvo-cli://elsewhere/x", "torvo-cli://dashboard/settings", "https://dashboard/y"});
  // One navigation, delivered to the page as its navigate event.
  ASSERT_TRUE(spin_until([&] { return eval(dashboard_->webview(), "window.replies.length") == "1"; }));
  EXPECT_EQ(eval(dashboard_->webview(), "JSON.stringify(window.replies[0])"), R"({"id":9,"fields":[1000]})");
  EXPECT_TRUE(capture.sink().contains("Invalid deep link"));
  EXPECT_TRUE(capture.sink().contains("Invalid scheme"));
  // One more link after them: once its navigation has arrived, anything the first ones caused has.
  manager_->open_urls({"torvo-cli://dashboard/later"});
  // Waits for any change from 1 and not for exactly 2, so that surplus navigations are reported by
  // the count below.
  ASSERT_TRUE(spin_until([&] { return eval(dashboard_->webview(), "window.replies.length") != "1"; }));
  EXPECT_FALSE(gtk_widget_get_visible(dash));
  EXPECT_EQ(eval(dashboard_->webview(), "window.replies.length"), "2");
}

TEST_F(WindowManager, SettingsChangeReachesSubscribedPagesAndTheBus) {
  manager_->notifications()
      ->window(dashboard_id())
      ->insert(::yeb::NOTIFICATION_TYPE_NOTIFY_ON_SETTINGS_CHANGE, 4);
  eval(dashboard_->webview(), "window.replies = []; 'ok'");
  // The popup's list is emptied too, because it must still be empty after the change.
  eval(autocomplete_->webview(), "window.replies = []; 'ok'");
  // Subscribed before the file is touched, so that the change cannot slip past unseen.
  auto rx = core::notification_bus::notification_bus().subscribe_settings("app.theme");

  // Saved the way editors do: a new file renamed over the old one.
  const auto dir = *home_ / ".torvo" / "settings";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file. The rename then puts complete contents in place in one step, and a reader never finds a
  // half-written file.
  std::ofstream(dir / "cli.json.tmp") << R"({"app.theme": "light"})";
  std::filesystem::rename(dir / "cli.json.tmp", dir / "cli.json");

  ASSERT_TRUE(spin_until([&] { return eval(dashboard_->webview(), "window.replies.length") == "1"; }));
  EXPECT_EQ(eval(dashboard_->webview(), "JSON.stringify(window.replies[0])"), R"({"id":4,"fields":[1000]})");
  EXPECT_EQ(eval(autocomplete_->webview(), "window.replies.length"), "0");
  // The time limit turns a missing notification into a failed assertion instead of a test that
  // hangs.
  auto item = base::block_on(**runtime_, base::timeout(base::Duration::from_secs(5), rx.recv()));
  ASSERT_TRUE(item && *item);
  // The old value is the "dark" that the fixture wrote before the start.
  EXPECT_EQ(base::debug(**item), base::debug(core::notification_bus::JsonNotification{
                                     core::notification_bus::JsonNotification::Changed{"dark", "light"}}));
  // The listener turns it into the windows' new appearance.
  EXPECT_TRUE(spin_until([] {
    // Starts as TRUE, so only a value really read as false ends the wait.
    gboolean dark = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return !dark;
  }));
}

TEST_F(WindowManager, PopupVisibilityReachesEveryTerminalSession) {
  using namespace yeb_remote_ipc::yebterm;
  // Holds the receiving ends beyond the loop that makes them; the ends of the other two channels
  // are dropped with each pass.
  std::vector<base::mpsc::Receiver<YebtermCommand>> commands;
  for (int i = 0; i < 2; ++i) {
    auto [cmd_tx, cmd_rx] = base::mpsc::unbounded_channel<YebtermCommand>();
    auto [out_tx, out_rx] = base::mpsc::unbounded_channel<Clientbound>();
    auto [stop_tx, stop_rx] = base::broadcast::channel<std::monostate>(1);
    // Each session gets a fresh random id, so the two stand side by side in the collection.
    manager_->yebterm()->insert(
        YebtermSession(SessionId::new_v4(), base::SecretString("s"), cmd_tx, out_tx, stop_tx));
    commands.push_back(std::move(cmd_rx));
  }
  for (bool visible : {true, false}) {
    if (visible) {
      send(autocomplete_id(), we::Show{});
    } else {
      send(autocomplete_id(), we::Hide{});
    }
    for (auto& rx : commands) {
      std::optional<YebtermCommand> got;
      // Each session has a channel of its own, so the command has to arrive once per receiver. It
      // is taken out here, before the next event is sent, so the second round cannot mistake the
      // first round's command for its own.
      ASSERT_TRUE(spin_until([&] {
        if (auto c = rx.try_recv()) got = std::move(*c);
        return got.has_value();
      }));
      // Gives null if the command is of another kind, so the first thing a session receives must
      // be the visibility.
      auto* v = std::get_if<YebtermCommand::SetVisible>(&got->v);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->visible, visible);
    }
  }
}

}  // namespace
