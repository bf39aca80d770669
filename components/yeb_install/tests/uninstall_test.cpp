/*
 * Checks what an uninstall deletes, edits and leaves, from single text edits up to a whole run
 * over a home folder. The first tests compare strings alone; the later ones lay out real files,
 * call the uninstall code and then compare folder listings and bytes. The last test runs the
 * uninstall twice over the same home, first with APPIMAGE set and then without it, and its second
 * half builds on what the first run removed.
 */
#include "yeb_install/uninstall.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "base/log.h"
#include "yeb_settings/state.h"
#include "yeb_util/directories.h"

namespace {

namespace fs = std::filesystem;
namespace un = yeb_install::uninstall;

// A file that cannot be opened reads as an empty string, so a check against non-empty text also
// fails when the file is gone.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the missing parent folders first, because an ofstream does not; an existing file is
// truncated.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Looks one level deep and lists folders and links by their own names. The set makes the
// comparison independent of the order in which the directory is read.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(UninstallText, ConfigurationRemovals) {
  struct Case {
    const char* name;
    std::string in;
    std::span<const std::string_view> removals;
    std::string out;
  };
  // An entry goes together with the comma after it, but the space after that comma stays, hence `[
  // "other"]`. A last entry has no comma after it, so the one before it remains, as in `["a", ]`.
  // With three equal entries, the first two go with their commas and the third without, which
  // leaves `[]`.
  const Case cases[] = {
      {"hyper, an entry before another", R"(plugins: ["yeb-hyper-integration", "other"],)",
       un::HYPER_PLUGIN_REMOVALS, R"(plugins: [ "other"],)"},
      {"hyper, the last entry", R"(plugins: ["a", "yeb-hyper-integration"])", un::HYPER_PLUGIN_REMOVALS,
       R"(plugins: ["a", ])"},
      {"hyper, twice", "[\"yeb-hyper-integration\",\"yeb-hyper-integration\",\"yeb-hyper-integration\"]",
       un::HYPER_PLUGIN_REMOVALS, "[]"},
      {"hyper, absent", "module.exports = {};\n", un::HYPER_PLUGIN_REMOVALS, "module.exports = {};\n"},
      {"kitty, its line becomes empty",
       "font_size 12\nwatcher ${HOME}/.yeb/tools/kitty-integration.py\nmap ctrl+c copy\n", un::KITTY_REMOVALS,
       "font_size 12\n\nmap ctrl+c copy\n"},
      {"kitty, another watcher stays", "watcher ${HOME}/mine.py\n", un::KITTY_REMOVALS,
       "watcher ${HOME}/mine.py\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(un::without(c.in, c.removals), c.out) << c.name;
}

TEST(UninstallText, StateKeepsOnlyTheAnonymousId) {
  EXPECT_EQ(un::state_json("abc-123"), R"({"anonymousId":"abc-123"})");
  EXPECT_EQ(un::state_json(std::nullopt), R"({"anonymousId":null})");
  // The expected text is a raw string, so its \n is a backslash and a letter: the quote, the
  // backslash and the newline must each come out escaped.
  EXPECT_EQ(un::state_json("a\"b\\c\n"), R"({"anonymousId":"a\"b\\c\n"})");
}

TEST(Uninstall, PrefixRemovalTable) {
  const fs::path dir = fs::temp_directory_path() / "agents";
  fs::create_directories(dir / "com.belvane.driftquill.agent" / "inner");
  for (const char* f : {"com.belvane.driftquill.launcher.plist", "com.belvane.driftquill.daemon.plist",
                        "com.belvane.driftquillx.plist", "com.belvane.driftquill.\xff.plist", "other.plist"})
    write(dir / f, "x");
  // The predicate returns true for a name to keep. The launcher file and the agent folder, with
  // its nested folder, match the prefix and go. The daemon file is spared by the predicate, the
  // name with an x lacks the prefix's final dot, and the name with byte 0xff is not valid UTF-8
  // and stays although it begins with the prefix.
  un::remove_in_dir_with_prefix_unless(dir, "com.belvane.driftquill.", [](std::string_view name) {
    return name.find("daemon") != std::string_view::npos;
  });
  EXPECT_EQ(names_in(dir),
            (std::set<std::string>{"com.belvane.driftquill.daemon.plist", "com.belvane.driftquillx.plist",
                                   "com.belvane.driftquill.\xff.plist", "other.plist"}));
  un::remove_in_dir_with_prefix_unless(dir / "missing", "x", {});  // silently nothing
  fs::remove_all(dir);
}

// The edit lands in the file a link names, through a new file with the old one's mode, and
// nothing of the edit is left beside it.
TEST(Uninstall, ConfigurationIsReplacedWholeThroughItsLink) {
  const fs::path home = fs::temp_directory_path() / "edit-home";
  const fs::path real = home / "dotfiles" / "kitty.conf";
  // The last line has no newline, and the edit must not add one: the expected result is "a\n\nb".
  write(real, "a\nwatcher ${HOME}/.yeb/tools/kitty-integration.py\nb");
  fs::permissions(real, fs::perms(0600));
  fs::create_directories(home / ".config" / "kitty");
  // A relative target is resolved from the link's own folder, so two steps up from .config/kitty
  // lead back to the home folder.
  fs::create_symlink("../../dotfiles/kitty.conf", home / ".config" / "kitty" / "kitty.conf");
  struct stat before {};
  ASSERT_EQ(::stat(real.c_str(), &before), 0);

  un::edit_config(home / un::KITTY_CONFIG, un::KITTY_REMOVALS, "Kitty");
  EXPECT_TRUE(fs::is_symlink(home / un::KITTY_CONFIG));
  EXPECT_EQ(read(real), "a\n\nb");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms(0600));
  struct stat after {};
  ASSERT_EQ(::stat(real.c_str(), &after), 0);
  // Writing into the existing file would keep its inode, so a different number shows that another
  // file took its name.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(home / "dotfiles"), std::set<std::string>{"kitty.conf"});

  // A file that is not text is left as it is, with the read message.
  write(home / ".hyper.js", "\xff\xfe");
  // Starts after the first edit, so the exact comparison below covers only what the second edit
  // logs.
  base::log::ScopedCapture capture;
  un::edit_config(home / un::HYPER_CONFIG, un::HYPER_PLUGIN_REMOVALS, "Hyper");
  EXPECT_EQ(read(home / ".hyper.js"), "\xff\xfe");
  EXPECT_EQ(capture.sink().lines(),
            std::vector<std::string>{
                "WARN yeb_install::macos: Could not read Hyper config: stream did not contain valid UTF-8"});
  fs::remove_all(home);
}

// The desktop application's files in a sandboxed home: what it owns goes, the user's own stays.
TEST(Uninstall, DesktopRemovesWhatTheApplicationOwns) {
  const fs::path home = yeb_util::directories::home_dir().value();
  const fs::path data = yeb_util::directories::yeb_data_dir().value();
  ASSERT_TRUE(yeb_settings::state::set_value("anonymousId", "anon-1"));
  write(data / "credentials.json", "{\"kept\":true}");
  // Replaces the state file with one that has an extra key, to show that the uninstall drops
  // everything but the id.
  write(data / "state.json", "{\"a\":1,\"anonymousId\":\"anon-1\"}");
  write(data / "logs" / "one.log", "x");
  write(home / "elsewhere" / "keep.txt", "mine");
  // A link inside the data folder to a folder outside it: the link itself must go, while keep.txt
  // behind it must survive.
  fs::create_directory_symlink(home / "elsewhere", data / "linked");
  for (std::string_view dir : un::EDITOR_EXTENSION_DIRS) {
    write(home / dir / "withyeb.yeb-1.0.0" / "package.json", "{}");
    write(home / dir / "someone.else-2.0" / "package.json", "{}");
  }
  const std::string hyper_before = "module.exports = { plugins: [\"yeb-hyper-integration\", \"mine\"] };\n";
  write(home / un::HYPER_CONFIG, hyper_before);
  write(home / un::KITTY_CONFIG, "# mine\nwatcher ${HOME}/.yeb/tools/kitty-integration.py\n");
  const fs::path appimage = home / "Applications" / "Torvo_CLI.AppImage";
  write(appimage, "#!/bin/sh\n");
  const fs::path old = yeb_util::directories::old_yeb_data_dir().value();
  fs::create_directories(old.parent_path());
  // The old data folder's name is a link to the current one here, so removing it must not empty
  // the folder it leads to.
  fs::create_directory_symlink(data, old);

  setenv("APPIMAGE", appimage.c_str(), 1);
  base::log::ScopedCapture capture;
  un::uninstall_desktop(yeb_os_shim::Context::new_());
  unsetenv("APPIMAGE");

  EXPECT_EQ(names_in(data), (std::set<std::string>{"credentials.json", "state.json"}));
  EXPECT_EQ(read(data / "credentials.json"), "{\"kept\":true}");
  EXPECT_EQ(read(data / "state.json"), R"({"anonymousId":"anon-1"})");
  EXPECT_EQ(read(home / "elsewhere" / "keep.txt"), "mine");
  for (std::string_view dir : un::EDITOR_EXTENSION_DIRS)
    EXPECT_EQ(names_in(home / dir), std::set<std::string>{"someone.else-2.0"}) << dir;
  EXPECT_EQ(read(home / un::HYPER_CONFIG), "module.exports = { plugins: [ \"mine\"] };\n");
  EXPECT_EQ(read(home / un::KITTY_CONFIG), "# mine\n\n");
  EXPECT_FALSE(fs::exists(appimage));
  // symlink_status looks at the name itself, so a link left behind would be noticed wherever it
  // points.
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_TRUE(fs::is_directory(data));
  // No iTerm2 here: each of its scripts is reported missing.
  std::string lines;
  // Gathered before the second uninstall, whose own warnings would otherwise be added to the
  // count.
  for (const auto& l : capture.sink().lines()) lines += l + "\n";
  EXPECT_EQ(count(lines, "WARN yeb_install::macos: Could not remove iTerm integration "), 3u) << lines;

  // A build that is not an AppImage keeps its files, and a real former data folder stays.
  const fs::path build = home / "src" / "torvo_cli_desktop";
  write(build, "binary");
  // The first run removed the link, so this makes a real folder under that name. Had the link
  // remained, this call would have accepted it, and the last check, which does not follow links,
  // would fail.
  fs::create_directories(old);
  un::uninstall_desktop(yeb_os_shim::Context::new_());
  EXPECT_EQ(read(build), "binary");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(old)));
}

}  // namespace
