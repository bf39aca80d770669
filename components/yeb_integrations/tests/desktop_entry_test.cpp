/*
 * Checks how desktop entries, the autostart link and the link handler are written, recognised and
 * removed. The plain tests compare text in and text out; the fixture tests run the integrations on
 * real files under a sandbox home and compare whole files, so order and line ends count too. Two
 * of them also hand the written entry to desktop-file-validate, which must be present under
 * /usr/bin. Steps within a fixture test build on each other: most start from the files the
 * previous step left.
 */
#include "yeb_integrations/desktop_entry.h"

#include <gtest/gtest.h>

#include "support.h"
#include "torvo_test_harness/child.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;

TEST(EntryContents, ParseAndSet) {
  // Carriage returns are dropped and text() joins the lines without a closing line end, so three
  // CRLF lines come back with two line ends.
  EntryContents crlf("[Desktop Entry]\r\nName=A\r\nExec=x\r\n");
  EXPECT_EQ(crlf.text(), "[Desktop Entry]\nName=A\nExec=x");
  EXPECT_EQ(crlf.get_field("Exec"), "x");

  // Keys of an action group never stand for the entry's own.
  EntryContents actions("[Desktop Entry]\nExec=main\n\n[Desktop Action New]\nExec=action\n");
  EXPECT_EQ(actions.get_field("Exec"), "main");
  actions.set_field("Exec", "/new");
  // The main group has no Icon, so the line goes directly above the next group header, below the
  // blank line. At the end of the text it would belong to the action group.
  actions.set_field("Icon", "/i.png");
  EXPECT_EQ(actions.text(), "[Desktop Entry]\nExec=/new\n\nIcon=/i.png\n[Desktop Action New]\nExec=action");

  // Keys are compared exactly: case, a leading space and a space before the equals sign all make a
  // different key. Exec is therefore absent here, and setting it adds a line at the end, as no
  // other group follows.
  EntryContents odd("[Desktop Entry]\nexec=lower\n Exec=space\nName[de]=B\nName =C\n");
  EXPECT_EQ(odd.get_field("Exec"), std::nullopt);
  EXPECT_EQ(odd.get_field("Name[de]"), "B");
  EXPECT_EQ(odd.get_field("Name "), "C");
  odd.set_field("Exec", "e");
  EXPECT_EQ(odd.text(), "[Desktop Entry]\nexec=lower\n Exec=space\nName[de]=B\nName =C\nExec=e");
}

// A value passes two layers of escaping. Quoting puts a backslash before a dollar sign, backtick,
// quote or backslash, and the string layer then doubles each backslash, so one backslash in the
// path ends up as four. A percent sign is doubled because a single one starts a field code.
TEST(EntryContents, ExecValueQuotesOnlyWhenNeeded) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/Torvo_CLI-1.2.3-x86_64.AppImage", "/opt/Torvo_CLI-1.2.3-x86_64.AppImage"},
      {"/home/me/My Apps/t.AppImage", "\"/home/me/My Apps/t.AppImage\""},
      {"/a/$b`c\"d", "\"/a/\\\\$b\\\\`c\\\\\"d\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/t", "\"/100%%/t\""},
  };
  for (const auto& [path, value] : cases) EXPECT_EQ(exec_value(path), value) << path;
}

// Sandbox with a template entry, an icon and a program whose path contains a space, which forces
// the quoted form of Exec. APPIMAGE is cleared because it changes which entry the autostart link
// points to.
class Desktop : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    ::unsetenv("APPIMAGE");
    write_file(
        box_.root() / "ship/entry.desktop",
        "[Desktop Entry]\nType=Application\nName=Template\nExec=old\nIcon=old\nCategories=Development;\n"
        "Actions=New;\n\n[Desktop Action New]\nName=New window\nExec=old --new\n");
    write_file(box_.root() / "ship/icon.png", "png");
    write_file(box_.root() / "apps/Torvo CLI.AppImage", "elf");
  }
  // Without exec the integration can only confirm what is already installed; a first install then
  // fails.
  DesktopEntryIntegration entry(std::optional<Path> exec) {
    return DesktopEntryIntegration(yeb_os_shim::Context::new_(), box_.root() / "ship/entry.desktop",
                                   box_.root() / "ship/icon.png", std::move(exec));
  }
};

TEST_F(Desktop, InstallValidateMoveUninstall) {
  auto ctx = yeb_os_shim::Context::new_();
  const Path exec = box_.root() / "apps/Torvo CLI.AppImage";
  EXPECT_EQ(entry(std::nullopt).install().error().display(),
            "entry, icon, and exec paths are required for installation");
  ASSERT_TRUE(entry(exec).install());
  const Path local = local_entry_path(ctx).value();
  EXPECT_EQ(local, home() / ".local/share/applications/torvo-cli.desktop");
  // Name, Exec and Icon are replaced in the main group only: the action keeps its own Name and
  // Exec=old --new. The icon path names the copy in the data folder, not the shipped file.
  EXPECT_EQ(read_file(local), "[Desktop Entry]\nType=Application\nName=Torvo CLI\nExec=\"" + exec.string() +
                                  "\"\nIcon=" + (data() / "torvo_cli_desktop.png").string() +
                                  "\nCategories=Development;\nActions=New;\n\n[Desktop Action New]\nName=New "
                                  "window\nExec=old --new");
  EXPECT_EQ(read_file(data() / "torvo_cli_desktop.png"), "png");
  EXPECT_TRUE(entry(exec).is_installed());
  EXPECT_TRUE(entry(std::nullopt).install());  // already installed

  std::string error;
  auto v = torvo_test_harness::Child::start("/usr/bin/desktop-file-validate", {local.string()}, box_.env(),
                                            &error);
  ASSERT_TRUE(v) << error;
  auto status = v->wait();
  EXPECT_TRUE(status.success()) << v->out() << v->err();
  // The validator can print a warning and still exit with success, so its output has to be empty
  // as well.
  EXPECT_EQ(v->out(), "");

  // This path has no space, so it is expected bare while the value found is still the quoted old
  // one. No file is created there: install does not need the program to exist.
  const Path moved = box_.root() / "apps/t.AppImage";
  EXPECT_EQ(entry(moved).is_installed().error().display(),
            "Improper integration installation: Invalid field: Exec. Expected " + moved.string() +
                ", found \"" + exec.string() + "\"");
  ASSERT_TRUE(entry(moved).install());
  EXPECT_TRUE(entry(moved).is_installed());

  ASSERT_TRUE(entry(moved).uninstall());
  EXPECT_FALSE(stdfs::exists(local));
  EXPECT_FALSE(stdfs::exists(data() / "torvo_cli_desktop.png"));
  // Uninstalling when nothing is left counts as success.
  EXPECT_TRUE(entry(moved).uninstall());
}

TEST_F(Desktop, AutostartLink) {
  auto ctx = yeb_os_shim::Context::new_();
  const Path link = home() / ".config/autostart/torvo-cli.desktop";
  EXPECT_EQ(AutostartIntegration::new_(ctx).value().target(), "/usr/share/applications/torvo-cli.desktop");
  ::setenv("APPIMAGE", "/x.AppImage", 1);
  // The variable matters only while new_ runs: target() is read after it has been unset and still
  // names the entry under the home folder.
  auto a = AutostartIntegration::new_(ctx).value();
  ::unsetenv("APPIMAGE");
  EXPECT_EQ(a.target(), home() / ".local/share/applications/torvo-cli.desktop");
  // The link is right but its entry is missing.
  ASSERT_TRUE(a.install());
  EXPECT_EQ(stdfs::read_symlink(link), a.target());
  EXPECT_TRUE(a.is_installed().error().is<ErrorCases::FileDoesNotExist>());
  // This puts the missing entry at the link's target, so the same link becomes a complete
  // installation without being made again.
  ASSERT_TRUE(entry(box_.root() / "apps/t.AppImage").install());
  EXPECT_TRUE(a.is_installed());
  ASSERT_TRUE(a.uninstall());
  EXPECT_FALSE(stdfs::is_symlink(link));
  // A regular file in the link's place belongs to the user: install refuses to replace it, and
  // uninstall succeeds but leaves it alone.
  write_file(link, "regular");
  EXPECT_FALSE(a.install());
  ASSERT_TRUE(a.uninstall());
  EXPECT_EQ(read_file(link), "regular");
}

TEST(MimeApps, DefaultsAreSetInTheirGroupAndTheRestStays) {
  const std::string key = "x-scheme-handler/torvo-cli";
  // A value of nullopt asks for removal. The result ends in a line end even if the input did not,
  // as the "removed" case shows, and a newly added group is set off by a blank line unless the
  // text was empty.
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> value;
    std::string after;
  } cases[] = {
      {"no file yet", "", "h.desktop;", "[Default Applications]\nx-scheme-handler/torvo-cli=h.desktop;\n"},
      {"another group only", "[Added Associations]\ntext/plain=e.desktop;\n", "h.desktop;",
       "[Added Associations]\ntext/plain=e.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/torvo-cli=h.desktop;\n"},
      {"appended after the group's last entry",
       "[Default Applications]\ntext/plain=e.desktop;\n\n[Added Associations]\na/b=c;\n", "h.desktop;",
       "[Default Applications]\ntext/plain=e.desktop;\nx-scheme-handler/torvo-cli=h.desktop;\n\n"
       "[Added Associations]\na/b=c;\n"},
      {"replaced in place", "[Default Applications]\nx-scheme-handler/torvo-cli=other.desktop;\nz=y\n",
       "h.desktop;", "[Default Applications]\nx-scheme-handler/torvo-cli=h.desktop;\nz=y\n"},
      {"removed", "[Default Applications]\nx-scheme-handler/torvo-cli=h.desktop;\nz=y", std::nullopt,
       "[Default Applications]\nz=y\n"},
      {"nothing to remove", "[Default Applications]\nz=y\n", std::nullopt, "[Default Applications]\nz=y\n"},
  };
  for (const auto& c : cases) {
    const std::string after = with_default_application(c.before, key, c.value);
    EXPECT_EQ(after, c.after) << c.name;
    // Reading the result back must give the value just set, with its semicolon, or nullopt after a
    // removal.
    EXPECT_EQ(default_application(after, key), c.value) << c.name;
  }
}

// The desktop's handler of the product's links: an entry the desktop accepts, the user's default,
// and nothing of another handler or of the user's other defaults touched on the way out.
TEST_F(Desktop, LinkHandlerIsTheDefaultUntilUninstalled) {
  // With both variables unset the paths fall back to .local/share and .config under the sandbox
  // home, which the literals below rely on.
  env_.unset("XDG_DATA_HOME");
  env_.unset("XDG_CONFIG_HOME");
  auto ctx = yeb_os_shim::Context::new_();
  const Path exe = box_.root() / "apps/Torvo CLI/torvo_cli_desktop";
  UrlHandlerIntegration handler(ctx, exe);
  const Path entry = home() / ".local/share/applications/com.belvane.driftquill.desktop";
  const Path service = home() / ".local/share/dbus-1/services/com.belvane.driftquill.service";
  const Path list = home() / ".config/mimeapps.list";
  EXPECT_EQ(UrlHandlerIntegration::entry_path(ctx).value(), entry);
  write_file(list, "[Default Applications]\ntext/plain=editor.desktop;\n");
  EXPECT_FALSE(handler.is_installed());
  ASSERT_TRUE(handler.install());
  EXPECT_TRUE(handler.is_installed());
  EXPECT_EQ(
      read_file(entry),
      "[Desktop Entry]\nType=Application\nName=Torvo CLI\nExec=\"" + exe.string() +
          "\" "
          "%u\nMimeType=x-scheme-handler/torvo-cli;\nNoDisplay=true\nTerminal=false\nDBusActivatable=true\n");
  // D-Bus activation finds the service by the entry's file name without .desktop, so Name here
  // must match it. The service starts the program without %u, as the link arrives over the bus.
  EXPECT_EQ(read_file(service),
            "[D-BUS Service]\nName=com.belvane.driftquill\nExec=\"" + exe.string() + "\"\n");
  EXPECT_EQ(read_file(list),
            "[Default Applications]\ntext/plain=editor.desktop;\n"
            "x-scheme-handler/torvo-cli=com.belvane.driftquill.desktop;\n");
  std::string error;
  auto v = torvo_test_harness::Child::start("/usr/bin/desktop-file-validate", {entry.string()}, box_.env(),
                                            &error);
  ASSERT_TRUE(v) << error;
  EXPECT_TRUE(v->wait().success()) << v->out() << v->err();
  EXPECT_EQ(v->out(), "");

  // Moved: the entry starts the new place.
  const Path moved = box_.root() / "elsewhere/torvo_cli_desktop";
  // Both files still start the old place, so the handler for the new path does not count as
  // installed until install has rewritten them.
  EXPECT_FALSE(UrlHandlerIntegration(ctx, moved).is_installed());
  ASSERT_TRUE(UrlHandlerIntegration(ctx, moved).install());
  EXPECT_NE(read_file(entry).find("Exec=" + moved.string() + " %u"), std::string::npos);
  EXPECT_NE(read_file(service).find("Exec=" + moved.string() + "\n"), std::string::npos);
  // A service file that starts another program is no installation either.
  write_file(service, "[D-BUS Service]\nName=com.belvane.driftquill\nExec=/bin/true\n");
  EXPECT_FALSE(UrlHandlerIntegration(ctx, moved).is_installed());
  ASSERT_TRUE(UrlHandlerIntegration(ctx, moved).install());

  // This handler still holds the first path, while the files start the moved one. Removal
  // therefore does not depend on the program path.
  ASSERT_TRUE(handler.uninstall());
  EXPECT_FALSE(stdfs::exists(entry));
  EXPECT_FALSE(stdfs::exists(service));
  // The bus folders go because they are empty by now; the applications folder stays.
  EXPECT_FALSE(stdfs::exists(home() / ".local/share/dbus-1"));
  EXPECT_TRUE(stdfs::exists(home() / ".local/share/applications"));
  EXPECT_EQ(read_file(list), "[Default Applications]\ntext/plain=editor.desktop;\n");
  EXPECT_TRUE(handler.uninstall());
  // A bus folder that holds another service stays.
  write_file(home() / ".local/share/dbus-1/services/other.service", "[D-BUS Service]\nName=other\n");
  ASSERT_TRUE(handler.install());
  ASSERT_TRUE(handler.uninstall());
  EXPECT_TRUE(stdfs::exists(home() / ".local/share/dbus-1/services/other.service"));
  stdfs::remove_all(home() / ".local/share/dbus-1");
  // A list that held only this default goes with it.
  stdfs::remove(list);
  ASSERT_TRUE(handler.install());
  ASSERT_TRUE(handler.uninstall());
  EXPECT_FALSE(stdfs::exists(list));
  // Another program the user made the handler stays so.
  write_file(list, "[Default Applications]\nx-scheme-handler/torvo-cli=mine.desktop;\n");
  // The default is removed only if it names this handler's own entry, so the user's choice
  // survives.
  ASSERT_TRUE(handler.uninstall());
  EXPECT_EQ(read_file(list), "[Default Applications]\nx-scheme-handler/torvo-cli=mine.desktop;\n");

  // The entry an earlier release wrote, and its default, give way to this one; an uninstall after it
  // leaves neither.
  const Path former = home() / ".local/share/applications/torvo-cli-url-handler.desktop";
  // The install pass comes first, so the uninstall pass meets the current entry as well as the
  // former one. In that pass the list holds nothing but the former default, so the whole file
  // goes.
  for (bool through_uninstall : {false, true}) {
    write_file(former, "[Desktop Entry]\nType=Application\nName=Torvo CLI\nExec=old %u\n");
    write_file(list, "[Default Applications]\nx-scheme-handler/torvo-cli=torvo-cli-url-handler.desktop;\n");
    if (through_uninstall) {
      ASSERT_TRUE(handler.uninstall());
      EXPECT_FALSE(stdfs::exists(list));
    } else {
      ASSERT_TRUE(handler.install());
      EXPECT_EQ(read_file(list),
                "[Default Applications]\nx-scheme-handler/torvo-cli=com.belvane.driftquill.desktop;\n");
      EXPECT_TRUE(handler.is_installed());
    }
    EXPECT_FALSE(stdfs::exists(former));
  }
}

}  // namespace
