#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/log.h"
#include "dialog_loop_fixture.h"
#include "yeb_desktop/window_manager/tray/uninstall.h"
#include "yeb_util/wrapper.h"

namespace {

using namespace yeb_desktop;
namespace fs = std::filesystem;
using Done = base::Result<void, base::BoxError>;
using yeb_util::shell::Shell;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

base::Task<Done> nothing(yeb_os_shim::Context) { co_return Done{}; }

// Every step given, each doing nothing: the cases change the ones they are about.
window_manager::tray::UninstallServices nothing_services() {
  return window_manager::tray::UninstallServices{
      .ssh_integration = nothing,
      .ssh_uninstall = nothing,
      .shell_integrations = [](yeb_os_shim::Context, Shell)
          -> base::Task<base::Result<std::vector<window_manager::tray::UninstallServices::Integration>,
                                     base::BoxError>> {
        co_return std::vector<window_manager::tray::UninstallServices::Integration>{};
      },
      .input_method_uninstall = nothing,
      .uninstall_desktop = nothing,
      .installation = {},
      .end_other_instances = {},
      .exit = {}};
}

// A sandboxed home with a product installation beside it.
class Uninstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("uninstall-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    bin_ = home_ / ".local" / "bin";
    inst_ = root_ / "inst";
    fs::create_directories(bin_);
    fs::create_directories(inst_);
    for (const char* tool : {"torvo-cli", "torvo-cli-chat", "torvo-cli-term"}) write(inst_ / tool, tool);
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(root_);
  }

  // Runs the sequence with services that note each call; returns the calls and the dialogs.
  std::vector<std::string> run(window_manager::tray::UninstallServices s, DialogLoop& loop) {
    auto rt = base::Runtime::build().value();
    std::atomic<bool> exited{false};
    auto note = [this](std::string what) {
      std::lock_guard lk(mu_);
      calls_.push_back(std::move(what));
    };
    auto step = [note](std::string name, window_manager::tray::UninstallServices::Step inner) {
      return [note, name, inner](yeb_os_shim::Context ctx) -> base::Task<Done> {
        note(name);
        co_return co_await inner(ctx);
      };
    };
    s.ssh_uninstall = step("ssh", s.ssh_uninstall);
    s.input_method_uninstall = step("input method", s.input_method_uninstall);
    s.uninstall_desktop = step("desktop", s.uninstall_desktop);
    auto list = s.shell_integrations;
    s.shell_integrations = [note, list](yeb_os_shim::Context ctx, Shell shell)
        -> base::Task<
            base::Result<std::vector<window_manager::tray::UninstallServices::Integration>, base::BoxError>> {
      note("list " + std::string(yeb_util::shell::shell_name(shell)));
      auto r = co_await list(ctx, shell);
      if (r) {
        for (auto& i : *r) {
          i.uninstall = [note, name = i.name, inner = i.uninstall]() -> base::Task<Done> {
            note("uninstall " + name);
            co_return co_await inner();
          };
        }
      }
      co_return r;
    };
    s.installation = [this] { return inst_; };
    if (!s.end_other_instances) s.end_other_instances = [] { return std::vector<std::string>{}; };
    auto end = s.end_other_instances;
    s.end_other_instances = [note, end] {
      note("end other instances");
      return end();
    };
    s.exit = [&](core::event::EventLoopProxy&) {
      note("exit");
      exited = true;
    };
    base::spawn(*rt, window_manager::tray::tray_uninstall(loop.proxy(), s));
    EXPECT_TRUE(loop.run_until([&] { return exited.load(); }));
    rt->shutdown();
    std::lock_guard lk(mu_);
    return calls_;
  }

  static window_manager::tray::UninstallServices::Step fails(std::string text) {
    return [text](yeb_os_shim::Context) -> base::Task<Done> { co_return base::err(base::StringError(text)); };
  }

  fs::path root_, home_, bin_, inst_;
  std::optional<std::string> old_home_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

TEST_F(Uninstall, RemovesOnlyWhatTheProductPutInTheToolFolder) {
  fs::create_symlink(inst_ / "torvo-cli", bin_ / "torvo-cli");
  fs::create_symlink("../../../inst/torvo-cli-chat", bin_ / "torvo-cli-chat");  // relative
  fs::create_symlink("/usr/bin/env", bin_ / "torvo-cli-term");                  // the user's own
  write(bin_ / "y", yeb_util::wrapper::detail::script_text(bin_, false));
  write(bin_ / "ychat", "#!/bin/sh\necho my own ychat\n");
  fs::create_symlink(inst_ / "torvo-cli", bin_ / "dq");
  write(bin_ / "dqpty", "my own dqpty");
  write(bin_ / "bash (torvo-cli-term)", "torvo-cli-term");  // the product's copy of its shim
  write(bin_ / "zsh (torvo-cli-term)", "something else");
  fs::create_symlink(inst_ / "gone", bin_ / "fish (dqpty)");  // dangling, but into the installation
  write(bin_ / "torvo-cli-term (bash)", "torvo-cli-term");    // not a name the product writes

  window_manager::tray::UninstallServices s = nothing_services();
  bool tools_gone_before_input_method = false;
  s.input_method_uninstall = [&](yeb_os_shim::Context) -> base::Task<Done> {
    tools_gone_before_input_method = !fs::exists(fs::symlink_status(bin_ / "torvo-cli"));
    co_return Done{};
  };
  s.shell_integrations = [](yeb_os_shim::Context, Shell shell)
      -> base::Task<
          base::Result<std::vector<window_manager::tray::UninstallServices::Integration>, base::BoxError>> {
    std::vector<window_manager::tray::UninstallServices::Integration> list;
    if (shell == Shell::Zsh) {
      for (const char* name : {"zshrc", "zprofile"}) {
        list.push_back({name, []() -> base::Task<Done> { co_return Done{}; }});
      }
    }
    co_return list;
  };
  DialogLoop loop;
  base::log::ScopedCapture capture(base::log::Level::Info);
  EXPECT_EQ(run(s, loop), (std::vector<std::string>{"ssh", "list bash", "list zsh", "uninstall zshrc",
                                                    "uninstall zprofile", "list fish", "input method",
                                                    "desktop", "end other instances", "exit"}));
  EXPECT_TRUE(loop.seen.empty()) << base::debug(loop.seen);
  EXPECT_TRUE(tools_gone_before_input_method);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(bin_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dqpty", "torvo-cli-term", "torvo-cli-term (bash)", "ychat",
                                            "zsh (torvo-cli-term)"}));
  EXPECT_TRUE(fs::exists(inst_ / "torvo-cli"));
  // Each removal names the path in quotes.
  EXPECT_TRUE(capture.sink().contains("Removed binary: \"" + (bin_ / "torvo-cli").string() + "\""))
      << ::testing::PrintToString(capture.sink().lines());
}

TEST_F(Uninstall, FailuresAreShownAndStopWhereTheyMust) {
  auto shell_fails = [](yeb_os_shim::Context, Shell shell)
      -> base::Task<
          base::Result<std::vector<window_manager::tray::UninstallServices::Integration>, base::BoxError>> {
    if (shell != Shell::Zsh) co_return std::vector<window_manager::tray::UninstallServices::Integration>{};
    co_return std::vector<window_manager::tray::UninstallServices::Integration>{
        {"zshrc", []() -> base::Task<Done> { co_return base::err(base::StringError("rc file locked")); }}};
  };
  const std::string title = "Torvo CLI could not be uninstalled completely | ";
  struct Case {
    const char* name;
    std::function<void(window_manager::tray::UninstallServices&)> setup;
    std::vector<std::string> calls;
    std::vector<std::string> dialogs;
    bool tools_removed;
  } cases[] = {
      {"ssh fails, the rest goes on",
       [](auto& s) { s.ssh_uninstall = fails("no ssh config access"); },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "desktop", "end other instances",
        "exit"},
       {title + "no ssh config access [asks]"},
       true},
      {"a shell integration fails",
       [&](auto& s) { s.shell_integrations = shell_fails; },
       {"ssh", "list bash", "list zsh", "uninstall zshrc", "exit"},
       {title + "zshrc: rc file locked [asks]"},
       false},
      {"input sources cannot be listed",
       [](auto& s) { s.input_method_uninstall = fails("Could not list input sources"); },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "desktop", "end other instances",
        "exit"},
       {},
       true},
      {"input method not installed",
       [](auto& s) { s.input_method_uninstall = fails("Integration not installed: input method"); },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "desktop", "end other instances",
        "exit"},
       {},
       true},
      {"input method fails",
       [](auto& s) {
         s.ssh_uninstall = fails("first");
         s.input_method_uninstall = fails("OSStatus error code: -1");
       },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "exit"},
       {title + "first\nOSStatus error code: -1 [asks]"},
       true},
      {"the SSH integration cannot be built",
       [](auto& s) { s.ssh_integration = fails("No home directory found"); },
       {"exit"},
       {title + "No home directory found [asks]"},
       false},
      {"desktop removal fails",
       [](auto& s) { s.uninstall_desktop = fails("launch agent busy"); },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "desktop", "exit"},
       {title + "launch agent busy [asks]"},
       true},
      {"another instance cannot be ended",
       [](auto& s) {
         s.end_other_instances = [] { return std::vector<std::string>{"Operation not permitted"}; };
       },
       {"ssh", "list bash", "list zsh", "list fish", "input method", "desktop", "end other instances",
        "exit"},
       {title + "Operation not permitted [asks]"},
       true},
  };
  for (const auto& c : cases) {
    calls_.clear();
    fs::remove(bin_ / "torvo-cli");
    fs::create_symlink(inst_ / "torvo-cli", bin_ / "torvo-cli");
    window_manager::tray::UninstallServices s = nothing_services();
    c.setup(s);
    DialogLoop loop(core::event::DialogResult{core::event::DialogResult::Kind::Ok, ""});
    EXPECT_EQ(run(s, loop), c.calls) << c.name;
    EXPECT_EQ(loop.seen, c.dialogs) << c.name;
    EXPECT_EQ(!fs::exists(fs::symlink_status(bin_ / "torvo-cli")), c.tools_removed) << c.name;
  }
}

}  // namespace
