// The user's own start-up files through a start, an install and an uninstall, edited by an
// ordinary user: every line that is not the product's stays byte for byte, in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "base/log.h"
#include "support.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/kept_lines.h"
#include "yeb_integrations/shell.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;
using torvo_test_harness::Child;

constexpr uid_t USER = 65534;
constexpr gid_t GROUP = 65534;

// A home the ordinary user owns, under the system's temporary folder: a private TMPDIR around a
// sandbox need not be open to that user, this folder is.
class UserHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::string(P_tmpdir) + "/torvo-user-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (const char* n : {"ZDOTDIR", "Y_ZDOTDIR", "__fish_config_dir", "XDG_CONFIG_HOME"}) env_.unset(n);
    env_.set("HOME", home());
    env_.set("TMPDIR", root_ / "tmp");
    env_.set("XDG_RUNTIME_DIR", root_ / "run");
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  stdfs::path home() const { return root_ / "home"; }

  void fresh_home() {
    std::error_code ec;
    for (const char* d : {"home", "tmp", "run"}) {
      stdfs::remove_all(root_ / d, ec);
      stdfs::create_directories(root_ / d);
      ::chmod((root_ / d).c_str(), 0700);
    }
    // The command-line tool the generated scripts call: it prints the code the shell evaluates.
    const stdfs::path cli = home() / ".local/bin/torvo-cli";
    write_file(cli, "#!/bin/sh\necho \"echo ran $2 $3\"\n");
    ::chmod(cli.c_str(), 0755);
  }
  // Everything in the sandbox belongs to the ordinary user (links themselves included).
  void give_to_user() {
    if (::geteuid() != 0) return;
    for (const char* d : {"home", "tmp", "run"}) {
      ASSERT_EQ(::lchown((root_ / d).c_str(), USER, GROUP), 0);
      for (auto& e : stdfs::recursive_directory_iterator(root_ / d)) {
        ASSERT_EQ(::lchown(e.path().c_str(), USER, GROUP), 0) << e.path();
      }
    }
  }
  // `fn` in a child process as the ordinary user (as this one when it is not root).
  static int as_user(const std::function<int()>& fn) {
    if (::geteuid() == 0) return as_nobody(fn);
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
  }
  // `sh -l` as the ordinary user: what it printed on each stream.
  std::pair<std::string, std::string> login_sh() {
    std::vector<std::string> env{"HOME=" + home().string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    std::vector<std::string> args{"-l", "-c", "true"};
    stdfs::path program = "/bin/sh";
    if (::geteuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/sh"});
      program = "/usr/bin/setpriv";
    }
    std::string error;
    auto child = Child::start(program, args, env, &error, home());
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    EXPECT_TRUE(child->wait().success());
    return {child->out(), child->err()};
  }

  stdfs::path root_;
  torvo_test_harness::ScopedEnv env_;
};

const Shell SHELLS[] = {Shell::Bash, Shell::Zsh, Shell::Fish};

// What a start does with start-up files: writes the generated scripts and migrates former blocks.
int start() {
  for (Shell s : {Shell::Bash, Shell::Zsh, Shell::Fish, Shell::Nu}) {
    auto scripts = get_script_integrations(s);
    auto hooks = get_shell_integrations(s, yeb_os_shim::Context::new_());
    if (!scripts || !hooks) return 11;
    for (const auto& i : *scripts) {
      if (!i.install()) return 10;
    }
    for (const auto& i : *hooks) (void)i->migrate();
  }
  return 0;
}

// The onboarding's installation script.
int install() {
  for (Shell s : SHELLS) {
    auto hooks = get_shell_integrations(s, yeb_os_shim::Context::new_());
    if (!hooks) return 21;
    for (const auto& i : *hooks) {
      if (auto r = i->install(); !r) {
        std::fprintf(stderr, "%s: %s\n", i->display().c_str(), r.error().display().c_str());
        return 20;
      }
    }
  }
  return 0;
}

// The product's uninstall of the shells' hooks: the start-up files' blocks and every script.
int uninstall() {
  for (Shell s : SHELLS) {
    auto hooks = get_shell_integrations(s, yeb_os_shim::Context::new_());
    auto scripts = get_script_integrations(s);
    if (!hooks || !scripts) return 32;
    for (const auto& i : *hooks) {
      if (!i->uninstall()) return 30;
    }
    for (const auto& i : *scripts) {
      if (!i.uninstall()) return 31;
    }
  }
  return 0;
}

// Empty when `actual` holds the user's lines byte for byte and in order, with only lines of
// `extra` between them; else what went wrong.
std::string lines_kept(const std::string& actual, const std::string& user,
                       const std::set<std::string>& extra) {
  auto problem =
      torvo_test_harness::lines_kept(actual, user, [&](const std::string& l) { return extra.contains(l); });
  return problem.empty() ? problem : problem + "\nin " + debug_quoted(actual);
}

// Every line the product writes into a start-up file.
std::set<std::string> product_lines() {
  std::set<std::string> out{"", "# Torvo CLI pre block. Keep at the top of this file.",
                            "# Torvo CLI post block. Keep at the bottom of this file."};
  for (Shell s : {Shell::Bash, Shell::Zsh}) {
    auto hooks = get_shell_integrations(s, yeb_os_shim::Context::new_());
    for (const auto& i : *hooks) {
      auto* d = dynamic_cast<const DotfileShellIntegration*>(i.get());
      for (When w : {When::Pre, When::Post}) out.insert(d->source_text(w).value());
    }
  }
  return out;
}

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
  return buf;
}

std::string mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "missing";
  return octal(st.st_mode);
}

// The former name's blocks, with the comment lines it wrote around them.
const std::string FORMER_PRE =
    "# Yeb env vars. Please make sure this block is at the start of this file.\n"
    "[ -s ~/.yeb/shell/pre.sh ] && source ~/.yeb/shell/pre.sh\n";
const std::string FORMER_POST =
    "# Yeb var block. Please make sure this block is at the end of this file.\n"
    "[ -s ~/.yeb/yeb.sh ] && source ~/.yeb/yeb.sh\n";
// The former assistant's pre block of .bashrc.
const std::string FORMER_ASSISTANT = [] {
  const std::string p = "\"${HOME}/Library/Application Support/belvane-y/shell/bashrc.pre.bash\"";
  return "# Belvane Y pre block. Keep at the top of this file.\n[[ -f " + p + " ]] && builtin source " + p +
         "\n";
}();
// What earlier versions wrote into .profile: the bash form.
const std::pair<std::string, std::string> EARLIER_PROFILE = [] {
  auto block = [](const std::string& w, const std::string& where) {
    const std::string p = "\"${HOME}/Library/Application Support/torvo-cli/shell/profile." + w + ".bash\"";
    return "# Torvo CLI " + w + " block. Keep at the " + where + " of this file.\n[[ -f " + p +
           " ]] && builtin source " + p + "\n";
  };
  return std::pair{"\n" + block("pre", "top") + "\n", "\n\n" + block("post", "bottom")};
}();

TEST_F(UserHome, EveryLineOfTheUserSurvivesStartInstallAndUninstall) {
  struct Case {
    const char* name;
    std::string file;    // relative to the home
    std::string text;    // as the user left it
    std::string user;    // the user's own lines in it
    bool link = false;   // the file is a link into a dotfiles folder
    mode_t mode = 0644;  // of the file (its target for a link)
  };
  const std::string notes = "# notes: removed the old yeb app; my own env vars follow\nexport A=1\n";
  const std::string utf8 = "# Grüße aus 東京 — mein Prompt ✓\nexport LANG=de_DE.UTF-8\n";
  const std::string crlf_post =
      "# Yeb var block. Please make sure this block is at the end of this file.\r\n"
      "[ -s ~/.yeb/yeb.sh ] && source ~/.yeb/yeb.sh\r\n";
  const auto& [profile_pre, profile_post] = EARLIER_PROFILE;
  const Case cases[] = {
      {"comment naming yeb and var outside any block", ".zshrc", FORMER_PRE + "x=1\n" + notes + FORMER_POST,
       "x=1\n" + notes},
      {"tab-indented line after a former block", ".bashrc", FORMER_ASSISTANT + "\texport PAGER=less\n\nx=1\n",
       "\texport PAGER=less\n\nx=1\n"},
      {"profile read by sh", ".profile", profile_pre + "PATH=\"$HOME/bin:$PATH\"\n" + profile_post,
       "PATH=\"$HOME/bin:$PATH\"\n"},
      {"read-only bashrc", ".bashrc", FORMER_PRE + "alias a=b\n", FORMER_PRE + "alias a=b\n", false, 0444},
      {"link into a dotfiles folder", ".bashrc", FORMER_PRE + "alias ll='ls -l'\n" + FORMER_POST,
       "alias ll='ls -l'\n", true, 0600},
      {"CRLF lines", ".zshrc", FORMER_PRE + "export A=1\r\n" + crlf_post + "alias b=c\r\n",
       "export A=1\r\nalias b=c\r\n"},
      {"no final line feed", ".zshrc", FORMER_PRE + "export A=1\nalias b=c", "export A=1\nalias b=c"},
      {"UTF-8 comments", ".bashrc", FORMER_PRE + utf8 + FORMER_POST, utf8},
      {"fish's own file", ".config/fish/config.fish", "set -gx EDITOR vi\r\n# yeb var\n",
       "set -gx EDITOR vi\r\n# yeb var\n"},
  };
  const bool as_root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_home();
    const stdfs::path file = home() / c.file;
    const stdfs::path target = c.link ? home() / "dotfiles" / c.file.substr(1) : file;
    write_file(target, c.text);
    if (c.link) stdfs::create_symlink("dotfiles/" + c.file.substr(1), file);
    ::chmod(target.c_str(), c.mode);
    give_to_user();
    const auto extra = product_lines();
    const bool read_only = (c.mode & 0222) == 0;
    const bool former = c.text != c.user;  // a start rewrites only files with former blocks

    // Start, install, uninstall; after each the user's lines are there, byte for byte.
    struct Phase {
      const char* name;
      std::function<int()> run;
    };
    const Phase phases[] = {{"start", start}, {"install", install}, {"uninstall", uninstall}};
    for (const auto& phase : phases) {
      SCOPED_TRACE(phase.name);
      const std::string before = read_file(file);
      const bool last = std::string(phase.name) == "uninstall";
      int rc = as_user([&] {
        base::log::ScopedCapture capture(base::log::Level::Warn);
        if (int r = phase.run()) return r;
        // An install or uninstall skips the file with a warning; a start's migrate fails on it
        // instead, and its caller logs that.
        const bool warned = capture.sink().contains("Skipped read-only start-up file");
        if (read_only && warned != (std::string(phase.name) != "start")) return 40;
        return 0;
      });
      ASSERT_EQ(rc, 0);
      const std::string now = read_file(file);
      if (read_only || c.file.ends_with(".fish")) {
        EXPECT_EQ(now, c.text);  // never touched
      } else if (std::string(phase.name) == "start" && !former) {
        EXPECT_EQ(now, before);
      } else {
        EXPECT_EQ(lines_kept(now, c.user, last ? std::set<std::string>{""} : extra), "");
      }
      EXPECT_EQ(stdfs::is_symlink(file), c.link);
      EXPECT_EQ(mode_of(target), octal(c.mode));
      if (as_root) {
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, USER);
      }
      if (c.file == ".profile") {
        auto [out, err] = login_sh();
        EXPECT_EQ(err, "");
        // sh really runs the hooks of the file, pre before post; none once uninstalled.
        EXPECT_EQ(out, last ? "" : "ran bash pre\nran bash post\n");
      }
    }
    EXPECT_FALSE(stdfs::exists(home() / "Library/Application Support/torvo-cli/shell/bashrc.pre.bash"));
    EXPECT_FALSE(stdfs::exists(home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  }
}

}  // namespace
