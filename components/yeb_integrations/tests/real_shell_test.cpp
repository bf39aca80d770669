// Real shells start with the installed hooks in a sandboxed HOME; a fake command-line tool records
// each call and prints the code the shell evaluates.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"
#include "torvo_test_harness/child.h"
#include "yeb_integrations/shell.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;
using torvo_test_harness::Child;

// Installs the shell hooks for bash, zsh and fish in a sandboxed home, runs each real program on
// `echo body`, then uninstalls and runs it again expecting only `body`. Two traces are compared:
// the shell's output shows that the code printed by the tool was evaluated, and the `calls` file
// in the home shows the arguments it was given. That file is appended to, so it must be removed
// before each run for the comparison to cover that run alone.
class RealShell : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    box_.set_env("XDG_CONFIG_HOME", (home() / ".config").string());
    box_.unset_env("ZDOTDIR");
    box_.unset_env("__fish_config_dir");
    const stdfs::path cli = home() / ".local/bin/torvo-cli";
    // For `init bash pre --rcfile bashrc` this logs the whole line and prints `echo ran bash pre`.
    write_file(cli, "#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\necho \"echo ran $2 $3\"\n");
    ::chmod(cli.c_str(), 0755);
  }

  // The shell's standard output for a command run after its start-up files.
  std::string run(const std::string& shell, const std::vector<std::string>& args) {
    std::string error;
    auto child = Child::start("/usr/bin/" + shell, args, box_.env(), &error, home());
    EXPECT_TRUE(child) << error;
    if (!child) return {};
    auto status = child->wait();
    EXPECT_TRUE(status.success()) << status.describe() << child->err();
    return child->out();
  }

  std::string calls() {
    return stdfs::exists(home() / "calls") ? read_file(home() / "calls") : std::string();
  }

  // The hooks are built in this process but the shell runs with box_.env(), so both must name the
  // same configuration folder.
  ShellIntegrations hooks(Shell s) {
    ::setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    return std::move(get_shell_integrations(s, yeb_os_shim::Context::new_()).value());
  }
};

TEST_F(RealShell, PreThenPostThenCleanAfterUninstall) {
  struct Case {
    Shell shell;
    std::string program;
    std::vector<std::string> args;
    std::string rcfile;
  };
  const Case cases[] = {
      {Shell::Bash, "bash", {"-i", "-c", "echo body"}, "bashrc"},
      {Shell::Zsh, "zsh", {"-i", "-c", "echo body"}, "zshrc"},
      {Shell::Fish, "fish", {"-c", "echo body"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    if (!stdfs::exists("/usr/bin/" + c.program)) {
      ADD_FAILURE() << c.program << " is not installed";
      continue;
    }
    stdfs::remove(home() / "calls");
    auto list = hooks(c.shell);
    for (auto& i : list) ASSERT_TRUE(i->install()) << i->install().error().display();
    for (auto& i : list) EXPECT_TRUE(i->is_installed());
    // Start-up files are read before the -c command, so the output of both hooks precedes `body`.
    EXPECT_EQ(run(c.program, c.args), "ran " + c.program + " pre\nran " + c.program + " post\nbody\n");
    // Fish has a separate file per hook, while bash and zsh source both from one.
    const std::string rc = c.shell == Shell::Fish ? std::string("00_yeb_pre") : c.rcfile;
    const std::string rc_post = c.shell == Shell::Fish ? std::string("99_yeb_post") : c.rcfile;
    EXPECT_EQ(calls(), "init " + c.program + " pre --rcfile " + rc + "\ninit " + c.program +
                           " post --rcfile " + rc_post + "\n");
    for (auto& i : list) ASSERT_TRUE(i->uninstall());
    stdfs::remove(home() / "calls");
    EXPECT_EQ(run(c.program, c.args), "body\n");
    EXPECT_EQ(calls(), "");
  }
}

}  // namespace
