/*
 * Checks the generated shell scripts and the edits made to start-up files as exact text. Two tests
 * work on names and strings alone; the Dotfile tests use a sandboxed home, where an install writes
 * scripts to the data folder and puts blocks that source them at the top and bottom of the file. A
 * golden table takes each case through one operation and compares the error text and resulting
 * bytes; later tests cover links, modes, backups, failures and the files listed per shell.
 */
#include "yeb_integrations/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support.h"
#include "yeb_os_shim/context.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;

// ${HOME} is literal here, because the start-up file holds it unexpanded and the shell resolves it
// when sourcing.
const std::string DIR = "${HOME}/Library/Application Support/torvo-cli/shell/";
const std::string PRE_MARKER = "# Torvo CLI pre block. Keep at the top of this file.";
const std::string POST_MARKER = "# Torvo CLI post block. Keep at the bottom of this file.";

std::string src(const std::string& script) {
  const std::string p = "\"" + DIR + script + "\"";
  return "[[ -f " + p + " ]] && builtin source " + p;
}
const std::string PRE = PRE_MARKER + "\n" + src("zshrc.pre.zsh") + "\n";
const std::string POST = POST_MARKER + "\n" + src("zshrc.post.zsh") + "\n";
// One line feed follows the pre block and two precede the post block, so empty user text leaves
// three between them.
const std::string FRESH = "\n" + PRE + "\n\n\n" + POST;

TEST(ShellScripts, NamesAndTexts) {
  EXPECT_EQ(integration_file_name(".bashrc", When::Post, Shell::Bash), "bashrc.post.bash");
  EXPECT_EQ(integration_file_name(".profile", When::Pre, Shell::Bash), "profile.pre.bash");
  EXPECT_EQ(integration_file_name("config", When::Pre, Shell::Fish), "config.pre.fish");
  struct Case {
    std::string path;
    When when;
    Shell shell;
    std::string text;
  };
  // The --rcfile value is the part of the file name before the first dot: bashrc.pre.bash gives
  // bashrc and 99_yeb_post.fish gives 99_yeb_post. The path / has no file name, so the option is
  // left out, and Nu gets an empty script.
  const Case cases[] = {
      {"/d/bashrc.pre.bash", When::Pre, Shell::Bash,
       "[ -x ~/.local/bin/torvo-cli ] && eval \"$(~/.local/bin/torvo-cli init bash pre --rcfile bashrc)\""},
      {"/d/zshrc.post.zsh", When::Post, Shell::Zsh,
       "[ -x ~/.local/bin/torvo-cli ] && eval \"$(~/.local/bin/torvo-cli init zsh post --rcfile zshrc)\""},
      {"/d/99_yeb_post.fish", When::Post, Shell::Fish,
       "test -x ~/.local/bin/torvo-cli; and eval (~/.local/bin/torvo-cli init fish post --rcfile 99_yeb_post "
       "| "
       "string split0)"},
      {"/d/x.nu", When::Pre, Shell::Nu, ""},
      {"/", When::Pre, Shell::Bash,
       "[ -x ~/.local/bin/torvo-cli ] && eval \"$(~/.local/bin/torvo-cli init bash pre)\""},
  };
  for (const auto& c : cases) {
    ShellScriptShellIntegration s(c.path, c.when, c.shell);
    EXPECT_EQ(s.get_file_integration().contents(), c.text) << c.path;
  }
  EXPECT_EQ(ShellScriptShellIntegration("/", When::Pre, Shell::Bash).file_name(), "unknown_script");
  ShellScriptShellIntegration fish("/c/conf.d/00_yeb_pre.fish", When::Pre, Shell::Fish);
  EXPECT_EQ(fish.clone_box()->display(), "fish (/c/conf.d/00_yeb_pre.fish)");
  EXPECT_EQ(fish.describe(), "fish pre");
}

TEST(ShellScripts, SplitShebang) {
  EXPECT_EQ(split_shebang("#!/bin/zsh\nx").first, "#!/bin/zsh\n");
  // An interpreter line is split off only when it opens the text and a line feed ends it.
  EXPECT_EQ(split_shebang("#!/bin/zsh").first, "");
  EXPECT_EQ(split_shebang("x\n#!/bin/zsh\n").second, "x\n#!/bin/zsh\n");
}

using Dotfile = HomeTest;

enum class Op { Install, Uninstall, Migrate, Test };

// Input file (none = missing), operation, expected text (none = file absent) and expected error.
struct DotfileCase {
  const char* name;
  std::optional<std::string> input;
  Op op;
  std::optional<std::string> expected;
  std::string error;  // display text, empty for success
};

TEST_F(Dotfile, GoldenTable) {
  const std::string f = (home() / ".zshrc").string();
  const std::string legacy_pre =
      "export PATH=\"${PATH}:${HOME}/.local/bin\"\neval \"$(torvo-cli init zsh pre)\"\n";
  // In "moved line", taking out the source line leaves a, two blank lines and b, and fresh blocks
  // then go around that text. The user's own blank lines are kept, not collapsed.
  const DotfileCase cases[] = {
      {"fresh install", std::nullopt, Op::Install, FRESH, ""},
      {"shebang kept first", "#!/bin/zsh\nalias a=b\n", Op::Install,
       "#!/bin/zsh\n\n" + PRE + "\nalias a=b\n\n\n" + POST, ""},
      // The clean-up before writing ends the file with a LF, so the interpreter line stays first.
      {"shebang without LF", "#!/bin/zsh", Op::Install, "#!/bin/zsh\n\n" + PRE + "\n\n\n" + POST, ""},
      {"installed twice", FRESH, Op::Install, FRESH, ""},
      {"moved line", "a\n\n" + src("zshrc.pre.zsh") + "\n\nb\n", Op::Install,
       "\n" + PRE + "\na\n\n\nb\n\n\n" + POST, ""},
      {"legacy pre migrated", legacy_pre + "alias a=b\n", Op::Migrate,
       "\n" + PRE + "\nalias a=b\n\n\n" + POST, ""},
      {"migrate without blocks", "alias a=b\n", Op::Migrate, "alias a=b\n",
       "Integration not installed: " + f + " does not source pre integration"},
      {"yeb ignore", "# YEB ignore\nalias a=b\n", Op::Test, "# YEB ignore\nalias a=b\n", ""},
      {"legacy test", legacy_pre, Op::Test, legacy_pre,
       "Legacy integration: " + f + " has legacy pre integration."},
      {"pre not first", "alias a=b\n" + PRE + POST, Op::Test, std::nullopt,
       "Improper integration installation: " + f + " does not source pre integration first"},
      {"post not last", PRE + POST + "alias a=b\n", Op::Test, std::nullopt,
       "Improper integration installation: " + f + " does not source post integration last"},
      {"missing file test", std::nullopt, Op::Test, std::nullopt, "File does not exist: " + f},
      {"not utf8", std::string("\xff\n"), Op::Test, std::nullopt,
       "IO Error: stream did not contain valid UTF-8"},
      {"uninstall after install", FRESH, Op::Uninstall, "", ""},
      {"uninstall gives back the user's bytes", "\n" + PRE + "\nalias a=b\n\n# mine\n\n\n" + POST,
       Op::Uninstall, "alias a=b\n\n# mine\n", ""},
      {"uninstall of moved blocks keeps the user's blank lines", "a\n\n" + PRE + "\nb\n" + POST + "c\n",
       Op::Uninstall, "a\n\n\nb\nc\n", ""},
      {"uninstall after a shebang", "#!/bin/zsh\n\n" + PRE + "\nalias a=b\n\n\n" + POST, Op::Uninstall,
       "#!/bin/zsh\nalias a=b\n", ""},
      {"uninstall adds final LF", "alias a=b", Op::Uninstall, "alias a=b\n", ""},
      {"uninstall former forms", "# yeb var block\n[ -s ~/.yeb/yeb.sh ] && source ~/.yeb/yeb.sh\nx\n",
       Op::Uninstall, "x\n", ""},
      {"uninstall missing", std::nullopt, Op::Uninstall, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The data folder lies inside the home, so this also drops the scripts of the previous case.
    stdfs::remove_all(home());
    stdfs::create_directories(home());
    if (c.input) write_file(f, *c.input);
    DotfileShellIntegration d(Shell::Zsh, true, true, home(), ".zshrc");
    // The Test cases get their scripts first so that a missing script cannot be the cause of an
    // error; the FRESH inputs get them to match a finished install, which gives the uninstall
    // something to delete.
    if (c.input == FRESH || c.op == Op::Test) {
      ASSERT_TRUE(d.script_integration(When::Pre)->install());
      ASSERT_TRUE(d.script_integration(When::Post)->install());
    }
    Result<> r = c.op == Op::Install     ? d.install()
                 : c.op == Op::Uninstall ? d.uninstall()
                 : c.op == Op::Migrate   ? d.migrate()
                                         : d.is_installed();
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
    // A case with an input but no expected text, such as "pre not first", checks only the error;
    // absence is asserted only when the file was missing to begin with.
    if (c.expected) {
      EXPECT_EQ(read_file(f), *c.expected);
    } else if (!c.input) {
      EXPECT_FALSE(stdfs::exists(f));
    }
    // "migrate without blocks" ends in an error, so it does not have to pass as installed.
    if (r && (c.op == Op::Install || c.op == Op::Migrate)) {
      EXPECT_TRUE(d.is_installed());
      EXPECT_TRUE(stdfs::exists(data() / "shell/zshrc.pre.zsh"));
    }
    if (r && c.op == Op::Uninstall) {
      EXPECT_FALSE(stdfs::exists(data() / "shell/zshrc.pre.zsh"));
    }
  }
}

TEST_F(Dotfile, InstallKeepsSymlinkModeAndBacksUp) {
  write_file(home() / "dots/zshrc", "alias a=b\n");
  ::chmod((home() / "dots/zshrc").c_str(), 0600);
  // The real file sits behind a link: an edit that put a new file at this path would lose the link
  // and leave the target unchanged.
  stdfs::create_symlink(home() / "dots/zshrc", home() / ".zshrc");
  DotfileShellIntegration d(Shell::Zsh, true, true, home(), ".zshrc");
  ASSERT_TRUE(d.install());
  EXPECT_TRUE(stdfs::is_symlink(home() / ".zshrc"));
  EXPECT_EQ(read_file(home() / "dots/zshrc"), "\n" + PRE + "\nalias a=b\n\n\n" + POST);
  struct stat st {};
  ::stat((home() / "dots/zshrc").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  bool backed_up = false;
  for (auto& e : stdfs::recursive_directory_iterator(home() / ".belvane-y.dotfiles.bak")) {
    // The copy carries the link's name, .zshrc, not the target's zshrc, and holds the text from
    // before the edit.
    backed_up |= e.path().filename() == ".zshrc" && read_file(e.path()) == "alias a=b\n";
  }
  EXPECT_TRUE(backed_up);
}

TEST_F(Dotfile, UninstallBacksUpFirst) {
  DotfileShellIntegration d(Shell::Zsh, true, true, home(), ".zshrc");
  write_file(home() / ".zshrc", "alias a=b\n");
  ASSERT_TRUE(d.install());
  const std::string installed = read_file(home() / ".zshrc");
  ASSERT_TRUE(d.uninstall());
  std::vector<std::string> copies;
  for (auto& e : stdfs::recursive_directory_iterator(home() / ".belvane-y.dotfiles.bak")) {
    if (e.is_regular_file()) copies.push_back(read_file(e.path()));
  }
  // Directory iteration has no fixed order, so both lists are sorted. Install saves the original
  // text and uninstall the installed text, which makes two copies.
  std::sort(copies.begin(), copies.end());
  std::vector<std::string> want{"alias a=b\n", installed};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(copies, want);  // one copy per edit, none replaced
}

// The scripts are written before the start-up file is edited, so a missing folder fails with an
// I/O error yet leaves the pre script behind.
TEST_F(Dotfile, MissingFolderFailsAfterScripts) {
  DotfileShellIntegration d(Shell::Zsh, true, true, home() / "nope", ".zshrc");
  auto r = d.install();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<ErrorCases::Io>());
  EXPECT_TRUE(stdfs::exists(data() / "shell/zshrc.pre.zsh"));
  EXPECT_EQ(d.describe(), "zsh pre post into .zshrc");
}

TEST_F(Dotfile, Lists) {
  auto ctx = yeb_os_shim::Context::new_();
  auto names = [&](Shell s) {
    std::vector<std::string> out;
    auto list = get_shell_integrations(s, ctx);
    if (!list) return out;
    for (auto& i : *list) out.push_back(i->file_name());
    return out;
  };
  // With no login file present, .profile is listed although it is missing; an existing
  // .bash_profile takes its place, and once both exist both are listed.
  EXPECT_EQ(names(Shell::Bash), (std::vector<std::string>{".bashrc", ".profile"}));
  write_file(home() / ".bash_profile", "");
  EXPECT_EQ(names(Shell::Bash), (std::vector<std::string>{".bashrc", ".bash_profile"}));
  write_file(home() / ".profile", "");
  EXPECT_EQ(names(Shell::Bash), (std::vector<std::string>{".bashrc", ".profile", ".bash_profile"}));
  EXPECT_EQ(names(Shell::Fish), (std::vector<std::string>{"00_yeb_pre.fish", "99_yeb_post.fish"}));
  EXPECT_TRUE(names(Shell::Nu).empty());
  auto scripts = get_script_integrations(Shell::Bash).value();
  // Each start-up file has a pre script followed by its post script, so eight entries stand for
  // four bash files.
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_EQ(scripts[0].file_name(), "bashrc.pre.bash");
  EXPECT_EQ(scripts[1].file_name(), "bashrc.post.bash");
  EXPECT_EQ(scripts[2].file_name(), "bash_profile.pre.bash");
  EXPECT_EQ(scripts[7].file_name(), "profile.post.bash");
  EXPECT_EQ(get_script_integrations(Shell::Zsh).value().size(), 4u);
  // Fish needs no scripts to source: its two hooks listed above are script files themselves.
  EXPECT_TRUE(get_script_integrations(Shell::Fish).value().empty());
}

}  // namespace
