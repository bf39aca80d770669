/*
 * Tests the block that the SSH integration adds to ~/.ssh/config and the file it includes, first
 * as exact text, then with the real client. The configuration includes the data folder's `ssh`
 * file, whose Match exec line runs the command-line tool and, if that succeeds, includes
 * `ssh_inner`. The table runs one operation per case on a wiped home; the other tests check modes,
 * backups, the report of a missing include, and that the client follows the chain until the
 * uninstall.
 */
#include "yeb_integrations/ssh.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support.h"
#include "torvo_test_harness/child.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;

// Match all ends the scope of a Host section above it; without it, an Include after `Host a` would
// apply to host a only.
const std::string BLOCK =
    "# Torvo CLI SSH Integration. Keep at the bottom of this file.\n"
    "Match all\n"
    "  Include \"~/Library/Application Support/torvo-cli/ssh\"\n";

class Ssh : public HomeTest {
 protected:
  stdfs::path config() const { return home() / ".ssh/config"; }
  SshIntegration ssh() const { return SshIntegration::new_().value(); }
};

enum class Op { Install, Uninstall, Test };

TEST_F(Ssh, GoldenTable) {
  const std::string q = "\"" + config().string() + "\"";
  struct Case {
    const char* name;
    std::optional<std::string> input;  // none: no configuration
    Op op;
    std::optional<std::string> expected;
    std::string error;
  };
  const std::string host = "Host a\n  User b\n";
  // The block is recognised by its Match and Include lines, so one whose comment was deleted still
  // counts as installed and is still removed. Install leaves a block in the middle where it is,
  // and text of white space alone becomes two line feeds before the block.
  const Case cases[] = {
      {"fresh", std::nullopt, Op::Install, BLOCK, ""},
      {"two lines", host, Op::Install, host + "\n" + BLOCK, ""},
      {"block in the middle kept", "Host a\n" + BLOCK + "Host c\n", Op::Install,
       "Host a\n" + BLOCK + "Host c\n", ""},
      {"only white space", " \n\t\n", Op::Install, "\n\n" + BLOCK, ""},
      {"comment deleted by hand",
       host + "Match all\n  Include \"~/Library/Application Support/torvo-cli/ssh\"\n", Op::Test,
       std::nullopt, ""},
      {"leading comment then block", "# mine\n" + BLOCK, Op::Test, std::nullopt, ""},
      {"no block", host, Op::Test, host,
       "Integration not installed: " + q + " does not source Torvo CLI's ssh integration"},
      {"no configuration", std::nullopt, Op::Test, std::nullopt,
       "Integration not installed: " + q + " does not exist: No such file or directory (os error 2)"},
      {"uninstall keeps others", host + "\n" + BLOCK, Op::Uninstall, host, ""},
      // Not ours to rewrite: no block, so not one byte changes.
      {"uninstall without the block", "Host a\r\n  User b\r\n\n", Op::Uninstall, "Host a\r\n  User b\r\n\n",
       ""},
      {"uninstall hand-edited", "Match all\n  Include \"~/Library/Application Support/torvo-cli/ssh\"\n",
       Op::Uninstall, "\n", ""},
      {"uninstall missing", std::nullopt, Op::Uninstall, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(home());
    stdfs::create_directories(home());
    if (c.input) write_file(config(), *c.input);
    // A missing include file is an error of its own, so it is installed here to leave the
    // configuration as what is being tested.
    if (c.op == Op::Test) {
      ASSERT_TRUE(ssh().get_file_integration()->install());
    }
    Result<> r = c.op == Op::Install     ? ssh().install()
                 : c.op == Op::Uninstall ? ssh().uninstall()
                                         : ssh().is_installed();
    EXPECT_EQ(r ? std::string() : r.error().display(), c.error);
    if (c.expected) {
      EXPECT_EQ(read_file(config()), *c.expected);
    }
    if (!c.input && c.op != Op::Install) {
      EXPECT_FALSE(stdfs::exists(config()));
    }
    if (r && c.op == Op::Install) {
      EXPECT_TRUE(ssh().is_installed());
    }
    if (r && c.op == Op::Uninstall) {
      EXPECT_FALSE(stdfs::exists(data() / "ssh"));
    }
  }
}

TEST_F(Ssh, ModesBackupAndInclude) {
  ASSERT_TRUE(ssh().install());
  struct stat st {};
  ::stat((home() / ".ssh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(config().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a new configuration is private
  // Nothing existed before the first install, so there was nothing to copy.
  EXPECT_FALSE(stdfs::exists(home() / ".belvane-y.dotfiles.bak"));
  EXPECT_EQ(read_file(data() / "ssh"),
            "Match exec \"command -v torvo-cli && torvo-cli internal generate-ssh --remote-host %h "
            "--remote-port %p "
            "--remote-username %r\"\n    Include \"" +
                (data() / "ssh_inner").string() + "\"\n");
  ::stat((data() / "ssh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // This overwrites the block, so the next install has an edit to make. The mode is then set
  // explicitly, because rewriting the file keeps its 0600.
  write_file(config(), "Host a\n");
  ::chmod(config().c_str(), 0644);
  ASSERT_TRUE(ssh().install());
  ::stat(config().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // an existing one keeps its mode
  bool backed_up = false;
  for (auto& e : stdfs::recursive_directory_iterator(home() / ".belvane-y.dotfiles.bak")) {
    backed_up |= e.path().filename() == "config" && read_file(e.path()) == "Host a\n";
  }
  EXPECT_TRUE(backed_up);

  // Created by hand so that the uninstall has an inner file to delete.
  write_file(data() / "ssh_inner", "x");
  const std::string installed = read_file(config());
  ASSERT_TRUE(ssh().uninstall());
  bool uninstall_backed_up = false;
  for (auto& e : stdfs::recursive_directory_iterator(home() / ".belvane-y.dotfiles.bak")) {
    uninstall_backed_up |= e.is_regular_file() && read_file(e.path()) == installed;
  }
  EXPECT_TRUE(uninstall_backed_up);
  EXPECT_FALSE(stdfs::exists(data() / "ssh_inner"));
  EXPECT_TRUE(ssh().reinstall());
  EXPECT_FALSE(stdfs::exists(data() / "ssh"));  // reinstall only refreshes an existing file
}

TEST_F(Ssh, MissingIncludeIsReportedFirst) {
  write_file(config(), BLOCK);
  auto r = ssh().is_installed();
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().is<ErrorCases::FileDoesNotExist>());
  // The error names the topmost missing folder, here Library, rather than the full path of the
  // include file.
  EXPECT_EQ(r.error().get<ErrorCases::FileDoesNotExist>()->path, home() / "Library");
}

// The SSH client reads "~" from the account record, so the sandbox's home is mounted over root's
// home in a private mount namespace for the run.
TEST_F(Ssh, ClientRunsTheMatchExecLine) {
  const stdfs::path bin = home() / "bin";
  write_file(bin / "torvo-cli", "#!/bin/sh\necho \"$*\" >> \"$HOME/calls\"\nexit 0\n");
  ::chmod((bin / "torvo-cli").c_str(), 0755);
  ASSERT_TRUE(ssh().install());
  // This value can reach the client's output only if it follows both includes and the tool's exit
  // code 0 makes the Match true.
  write_file(data() / "ssh_inner", "ServerAliveInterval 77\n");
  // The Match exec line looks the tool up with `command -v`, so the folder of the fake one must
  // come first.
  box_.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  box_.set_env("SHELL", "/bin/sh");
  // -G prints the resolved settings, with lower-case keywords, and exits without connecting.
  auto run = [&] {
    std::string error;
    auto child = torvo_test_harness::Child::start(
        "/usr/bin/unshare",
        {"--mount", "sh", "-c", "mount --bind \"$HOME\" ~root && exec ssh -G -p 2222 -l me example.org"},
        box_.env(), &error);
    EXPECT_TRUE(child) << error;
    auto status = child->wait();
    EXPECT_TRUE(status.success()) << child->err();
    return child->out();
  };
  EXPECT_NE(run().find("\nserveraliveinterval 77\n"), std::string::npos);
  // %h, %p and %r became example.org, 2222 and me; the exact comparison also requires that the
  // tool ran once.
  EXPECT_EQ(read_file(home() / "calls"),
            "internal generate-ssh --remote-host example.org --remote-port 2222 --remote-username me\n");
  ASSERT_TRUE(ssh().uninstall());
  stdfs::remove(home() / "calls");
  const std::string after = run();
  EXPECT_EQ(after.find("serveraliveinterval 77"), std::string::npos);
  // `user me` shows that the client did print its settings, so the missing interval is not just
  // empty output.
  EXPECT_NE(after.find("\nuser me\n"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(home() / "calls"));
}

}  // namespace
