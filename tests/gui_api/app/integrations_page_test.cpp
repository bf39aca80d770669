// The real application binary in a sandboxed home with the user's own start-up files: its
// dashboard page installs the shells' hooks, then the page's uninstall takes away everything the
// product put there. The user's shells start without a word before, in between and after.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "torvo_test_harness/app_run.h"
#include "torvo_test_harness/kept_lines.h"

namespace {

namespace fs = std::filesystem;
using torvo_test_harness::Child;
using torvo_test_harness::lines_kept;
using torvo_test_harness::Sandbox;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// An empty line, a marker or a sourcing line of the product's blocks.
bool product_line(const std::string& line) {
  return line.empty() || line.starts_with("# Torvo CLI ") ||
         line.find("/Library/Application Support/torvo-cli/shell/") != std::string::npos;
}

// Every file under `dir` (links included), relative to it.
std::set<std::string> files_under(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

class IntegrationsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    for (const char* shell : {"/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/bin/sh", "/usr/bin/script"}) {
      // CI installs every one of them; elsewhere a missing one is named.
      if (!fs::exists(shell)) {
        if (std::getenv("CI")) FAIL() << shell << " is not installed";
        GTEST_SKIP() << shell << " is not installed";
      }
    }
    torvo_test_harness::prepare_app_sandbox(sb_, "info");
    sb_.unset_env("AUTOCOMPLETE_URL");
    sb_.unset_env("ZDOTDIR");
    sb_.unset_env("__fish_config_dir");
  }

  // The page's run with `action`; returns the lines of its report.
  std::vector<std::string> run_page(const std::string& action, bool quits) {
    sb_.set_env("DASHBOARD_URL", "ycliresource://localhost/?integrations=" + action);
    fs::remove(home() / "integrations-report.txt");
    std::string error;
    auto app = torvo_test_harness::start_app(sb_, &error);
    EXPECT_TRUE(app) << error;
    if (!app) return {};
    auto report = torvo_test_harness::wait_for_lines(
        home() / "integrations-report.txt", torvo_test_harness::has_lines(1), std::chrono::seconds(120));
    EXPECT_TRUE(report) << app->out() << app->err();
    // The uninstall ends the application by itself; otherwise it is stopped.
    const auto status = quits ? app->wait(std::chrono::seconds(60)) : app->stop();
    EXPECT_EQ(status.describe(), "exit 0") << app->out() << app->err();
    return report ? *report : std::vector<std::string>{};
  }

  // What each shell wrote on its terminal while starting with the user's start-up files.
  std::map<std::string, std::string> shells() {
    std::map<std::string, std::string> out;
    for (const std::string command : {"bash -i -c true", "zsh -i -c true", "fish -c true", "sh -l -c true"}) {
      std::string error;
      // A terminal, as the user's shells have one: without it bash warns about job control.
      auto child = Child::start("/usr/bin/script", {"-qec", command, "/dev/null"}, sb_.env(), &error, home());
      EXPECT_TRUE(child) << error;
      if (!child) continue;
      EXPECT_TRUE(child->wait(std::chrono::seconds(60)).success()) << command;
      out[command] = child->out() + child->err();
    }
    return out;
  }

  fs::path home() const { return sb_.home(); }
  fs::path data() const { return home() / "Library/Application Support/torvo-cli"; }

  Sandbox sb_;
};

TEST_F(IntegrationsPage, UninstallTakesAwayWhatTheProductPutThereAndNothingElse) {
  // The user's own files: a linked .bashrc without a final line feed, UTF-8 and a tab-indented line,
  // a comment naming "yeb" and "var", a login file, fish's own file and an SSH configuration with
  // CRLF lines.
  write(home() / "dotfiles/bashrc", "# Grüße ✓ mein bash\nalias ll='ls -l'\n\texport PAGER=less",
        fs::perms(0600));
  fs::create_symlink("dotfiles/bashrc", home() / ".bashrc");
  write(home() / ".zshrc", "# notes: removed the old yeb app; my own env vars follow\nexport A=1\n");
  write(home() / ".profile", "PATH=\"$HOME/bin:$PATH\"\n");
  write(home() / ".config/fish/config.fish", "set -gx EDITOR vi\n");
  write(home() / ".ssh/config", "Host a\r\n  User b\r\n", fs::perms(0600));
  // The command-line tool the hooks call records each call and prints nothing.
  write(home() / ".local/bin/torvo-cli", "#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\n", fs::perms(0755));

  // Configuration the terminal integrations once edited, with the user's own entries around them.
  write(home() / ".hyper.js",
        "module.exports = {\n  plugins: [\"yeb-hyper-integration\", \"hyper-mine\"],\n};\n");
  write(home() / ".config/kitty/kitty.conf",
        "font_size 12\nwatcher ${HOME}/.yeb/tools/kitty-integration.py\nmap ctrl+c copy\n");
  const auto home_before = files_under(home());

  const std::vector<std::string> start_up = {".bashrc", ".zshrc", ".zprofile", ".profile",
                                             ".config/fish/config.fish"};
  std::map<std::string, std::string> before;
  for (const auto& f : start_up) before[f] = fs::exists(home() / f) ? read(home() / f) : "";
  const std::string ssh = read(home() / ".ssh/config");
  const auto bin = files_under(home() / ".local/bin");
  const std::map<std::string, std::string> quiet = {
      {"bash -i -c true", ""}, {"fish -c true", ""}, {"sh -l -c true", ""}, {"zsh -i -c true", ""}};
  EXPECT_EQ(shells(), quiet);

  // The dashboard installs the shells' hooks.
  EXPECT_EQ(run_page("install", false),
            (std::vector<std::string>{"status: status 1", "install: id=31 3", "status: status 0"}));
  EXPECT_NE(read(home() / "dotfiles/bashrc").find("# Torvo CLI pre block"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(home() / ".bashrc"));
  EXPECT_EQ(fs::status(home() / "dotfiles/bashrc").permissions(), fs::perms(0600));
  for (const auto& f : start_up) EXPECT_EQ(lines_kept(read(home() / f), before[f], product_line), "") << f;
  EXPECT_EQ(shells(), quiet);
  // Each shell really ran its hooks, sh through .profile included.
  const std::string calls = read(home() / "calls");
  for (const char* call : {"init bash pre --rcfile bashrc\n", "init bash post --rcfile bashrc\n",
                           "init zsh pre --rcfile zshrc\n", "init fish pre --rcfile 00_yeb_pre\n",
                           "init bash pre --rcfile profile\n", "init bash post --rcfile profile\n"}) {
    EXPECT_NE(calls.find(call), std::string::npos) << call << calls;
  }
  EXPECT_FALSE(files_under(data() / "shell").empty());

  // The page's uninstall: every block and file of the product goes, every user line stays.
  EXPECT_EQ(run_page("uninstall", true), (std::vector<std::string>{"status: status 0"}));
  // Byte for byte, but for the final line feed that install's clean-up gives a file without one.
  for (const auto& f : start_up) {
    const std::string& was = before[f];
    EXPECT_EQ(read(home() / f), was.empty() || was.ends_with('\n') ? was : was + "\n") << f;
  }
  EXPECT_TRUE(fs::is_symlink(home() / ".bashrc"));
  EXPECT_EQ(fs::status(home() / "dotfiles/bashrc").permissions(), fs::perms(0600));
  EXPECT_EQ(read(home() / ".ssh/config"), ssh);
  EXPECT_EQ(files_under(data() / "shell"), std::set<std::string>{});
  EXPECT_FALSE(fs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  EXPECT_FALSE(fs::exists(home() / ".config/fish/conf.d/99_yeb_post.fish"));
  EXPECT_EQ(files_under(home() / ".local/bin"), bin);
  EXPECT_EQ(read(home() / ".hyper.js"), "module.exports = {\n  plugins: [ \"hyper-mine\"],\n};\n");
  EXPECT_EQ(read(home() / ".config/kitty/kitty.conf"), "font_size 12\n\nmap ctrl+c copy\n");
  // Of all that the start-up install and the page put there, only the backups of the user's files
  // taken before each edit remain: the start-up file and the folder the install created are gone.
  EXPECT_FALSE(fs::exists(home() / ".zprofile"));
  EXPECT_FALSE(fs::exists(home() / ".config/fish/conf.d"));
  std::set<std::string> left;
  for (const auto& f : files_under(home())) {
    if (home_before.contains(f) || f.starts_with(".belvane-y.dotfiles.bak/")) continue;
    // The page's web engine may write its storage again while the application is ending.
    if (f.starts_with("Library/Application Support/torvo-cli/webcontexts/")) continue;
    if (f != "calls" && f != "integrations-report.txt") left.insert(f);
  }
  std::string listed;
  for (const auto& f : left) listed += f + "\n";
  EXPECT_TRUE(left.empty()) << listed;
  fs::remove(home() / "calls");
  EXPECT_EQ(shells(), quiet);
  EXPECT_FALSE(fs::exists(home() / "calls"));
}

}  // namespace
