#include "yeb_desktop/setup/install.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/log.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_desktop/setup/semver.h"
#include "yeb_integrations/input_method.h"

namespace {

namespace stdfs = std::filesystem;
using namespace yeb_desktop::setup::install;

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void write_file(const stdfs::path& p, const std::string& s, mode_t mode = 0644) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
  ::chmod(p.c_str(), mode);
}

TEST(SemVer, Order) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.4.0", "1.4.0", 0},         {"1.5.0", "1.4.0", 1},
      {"1.4.0", "1.4.0-beta.2", 1},  {"1.4.0-beta.2", "1.4.0-beta.10", -1},
      {"1.4.0-alpha", "1.4.0-1", 1}, {"1.4.0+2", "1.4.0+10", -1},
      {"1.4.0+a", "1.4.0", 1},       {"10.0.0", "9.9.9", 1},
  };
  for (const auto& [a, b, want] : cases) {
    auto c = SemVer::parse(a).value() <=> SemVer::parse(b).value();
    EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, want) << a << " vs " << b;
  }
  for (const char* bad : {"latest", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", ""}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  EXPECT_EQ(SemVer::parse("1.2.3-beta.1+b.7")->text(), "1.2.3-beta.1+b.7");
}

class MemoryState : public StateStore {
 public:
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  bool broken = false;
  base::Result<std::optional<std::string>, std::string> get_string(const std::string& key) const override {
    if (broken) return base::err(std::string("store unreadable"));
    auto it = strings.find(key);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool get_bool_or(const std::string& key, bool fallback) const override {
    auto it = bools.find(key);
    return it == bools.end() ? fallback : it->second;
  }
  base::Result<void, std::string> set_string(const std::string& key, const std::string& value) override {
    strings[key] = value;
    return {};
  }
  base::Result<void, std::string> set_bool(const std::string& key, bool value) override {
    bools[key] = value;
    return {};
  }
};

TEST(VersionTracking, FirstStartOfANewerVersion) {
  const std::tuple<std::optional<std::string>, const char*, bool> cases[] = {
      {std::nullopt, "1.4.0", true},   {"1.4.0", "1.4.0", false},        {"1.5.0", "1.4.0", false},
      {"1.4.0-beta.2", "1.4.0", true}, {"1.4.0", "1.4.0-beta.2", false}, {"latest", "1.4.0", true},
  };
  for (const auto& [stored, running, want] : cases) {
    MemoryState s;
    if (stored) s.strings["desktop.versionAtPreviousLaunch"] = *stored;
    EXPECT_EQ(should_run_install_script(s, running), want) << stored.value_or("none") << " " << running;
    ASSERT_TRUE(set_previous_version(s, running));
    EXPECT_EQ(s.strings["desktop.versionAtPreviousLaunch"], running);
  }
  MemoryState broken;
  broken.broken = true;
  EXPECT_TRUE(should_run_install_script(broken, "1.0.0"));
}

TEST(UpdateLoop, PeriodNeverZero) {
  EXPECT_EQ(update_loop_period(-1), std::nullopt);
  EXPECT_EQ(update_loop_period(0), std::chrono::seconds(1));
  EXPECT_EQ(update_loop_period(10800), std::chrono::seconds(10800));
}

// The repair as start-up runs it, the update checks aside: its first steps, then the SSH refresh.
void repair(const InstallEnv& env) {
  (void)run_install(env);
  track_version(env);
  refresh_ssh();
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "ZDOTDIR", "Y_ZDOTDIR",
                          "__fish_config_dir"}) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
    ::setenv("HOME", box_.home().c_str(), 1);
    ::setenv("TMPDIR", box_.tmp().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", box_.runtime_dir().c_str(), 1);
    bundle_ = box_.root() / "bundle/Contents/MacOS";
    write_file(bundle_ / "torvo-cli-term", "#!/bin/sh\necho torvo-cli-term 1.4.0\n", 0755);
    write_file(bundle_ / "torvo-cli", "#!/bin/sh\n", 0755);
    write_file(bundle_ / "torvo-cli-chat", "#!/bin/sh\n", 0755);
    env_.bundle_executables = bundle_;
    env_.version = "1.4.0";
    env_.state = &state_;
    env_.spawn = [](std::function<void()> f) { f(); };
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) {
      if (v) {
        ::setenv(n.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(n.c_str());
      }
    }
  }
  // Every entry under HOME with its kind, size, mode, modification time, inode and link target.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    for (auto& e : stdfs::recursive_directory_iterator(box_.home())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                      std::to_string(st.st_ino);
      if (e.is_symlink()) v += " -> " + stdfs::read_symlink(e.path()).string();
      // The wrappers are written anew on every start; only their text must stay.
      const auto name = e.path().filename();
      if (name == "y" || name == "ychat") v = read_file(e.path());
      if (!e.is_symlink() && e.is_directory())
        v = std::to_string(st.st_mode);  // entries are compared one by one
      out[e.path().string()] = v;
    }
    return out;
  }
  stdfs::path bin() const { return box_.home() / ".local/bin"; }

  // One test hands the home to another user, who must reach it whatever TMPDIR is.
  torvo_test_harness::Sandbox box_{torvo_test_harness::Sandbox::Reach::OtherUsers};
  std::map<std::string, std::optional<std::string>> saved_;
  stdfs::path bundle_;
  MemoryState state_;
  InstallEnv env_;
};

TEST_F(Install, FreshHomeThenSecondStartChangesNothing) {
  stdfs::create_directories(box_.home());
  state_.bools["migration.torvo.was_y_user"] = true;
  base::log::ScopedCapture capture(base::log::Level::Debug);
  repair(env_);

  for (const char* n : {"torvo-cli-term", "torvo-cli", "torvo-cli-chat"}) {
    EXPECT_EQ(stdfs::read_symlink(bin() / n), bundle_ / n) << n;
  }
  for (const char* s : {"bash", "zsh", "fish", "nu"}) {
    const stdfs::path copy = bin() / (std::string(s) + " (torvo-cli-term)");
    EXPECT_FALSE(stdfs::is_symlink(copy));
    EXPECT_EQ(read_file(copy), read_file(bundle_ / "torvo-cli-term"));
  }
  EXPECT_EQ(read_file(bin() / "y"),
            "#!/bin/sh\n\"" + bin().string() + "/torvo-cli\" --show-legacy-warning \"$@\"\n");
  const stdfs::path shell = box_.home() / "Library/Application Support/torvo-cli/shell";
  std::set<std::string> scripts;
  for (auto& e : stdfs::directory_iterator(shell)) scripts.insert(e.path().filename().string());
  EXPECT_EQ(scripts,
            (std::set<std::string>{"bash_login.post.bash", "bash_login.pre.bash", "bash_profile.post.bash",
                                   "bash_profile.pre.bash", "bashrc.post.bash", "bashrc.pre.bash",
                                   "profile.post.bash", "profile.pre.bash", "zprofile.post.zsh",
                                   "zprofile.pre.zsh", "zshrc.post.zsh", "zshrc.pre.zsh"}));
  EXPECT_TRUE(stdfs::exists(box_.home() / ".config/fish/conf.d/00_yeb_pre.fish"));
  EXPECT_EQ(state_.strings["desktop.versionAtPreviousLaunch"], "1.4.0");

  std::vector<std::string> lines;
  for (const auto& e : capture.sink().events()) {
    std::string l = std::string(base::log::level_name(e.level)) + " " + e.target + ": " + e.message;
    lines.push_back(l);
  }
  const std::vector<std::string> want = {
      "ERROR yeb_desktop::install: Failed to remove torvo-cli-term shell Bash copy",
      "ERROR yeb_desktop::install: Failed to remove torvo-cli-term shell Zsh copy",
      "ERROR yeb_desktop::install: Failed to remove torvo-cli-term shell Fish copy",
      "ERROR yeb_desktop::install: Failed to remove torvo-cli-term shell Nu copy",
      "DEBUG yeb_desktop::install: is migrated y user, creating wrapper script",
      "ERROR yeb_desktop::install: Failed installing shell integration bash pre post into .bashrc",
      "ERROR yeb_desktop::install: Failed installing shell integration bash pre post into .profile",
      "ERROR yeb_desktop::install: Failed installing shell integration zsh pre post into .zshrc",
      "ERROR yeb_desktop::install: Failed installing shell integration zsh pre post into .zprofile",
      "WARN yeb_desktop::install: Input method bundle path does not exist",
  };
  std::vector<std::string> ours;
  for (auto& l : lines) {
    if (l.find("yeb_desktop::install") != std::string::npos) ours.push_back(l);
  }
  EXPECT_EQ(ours, want);

  const auto before = snapshot();
  repair(env_);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(Install, SymlinkCases) {
  stdfs::create_directories(bin());
  const stdfs::path t = bundle_ / "torvo-cli";
  // A correct link stays as it is.
  stdfs::create_symlink(t, bin() / "ok");
  struct stat a {
  }, b{};
  ::lstat((bin() / "ok").c_str(), &a);
  ASSERT_TRUE(symlink(t, bin() / "ok"));
  ::lstat((bin() / "ok").c_str(), &b);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // A wrong link and a regular file are replaced; a folder is reported.
  stdfs::create_symlink("/elsewhere", bin() / "wrong");
  write_file(bin() / "file", "x");
  stdfs::create_directories(bin() / "dir");
  ASSERT_TRUE(symlink(t, bin() / "wrong"));
  ASSERT_TRUE(symlink(t, bin() / "file"));
  EXPECT_FALSE(symlink(t, bin() / "dir"));
  EXPECT_EQ(stdfs::read_symlink(bin() / "wrong"), t);
  EXPECT_EQ(stdfs::read_symlink(bin() / "file"), t);
}

TEST_F(Install, LegacyNamesAndStaleCopies) {
  write_file(bin() / "dqpty", "old");
  write_file(bin() / "zsh (dqpty)", "old");
  stdfs::create_symlink("/gone", bin() / "fish (dqpty)");
  write_file(bin() / "dq", "regular");
  write_file(bin() / "bash (torvo-cli-term)", "#!/bin/sh\necho torvo-cli-term 1.3.0\n", 0755);
  write_file(bin() / "zsh (torvo-cli-term)", "#!/bin/sh\nexec sleep 600\n", 0755);  // never answers
  write_file(bin() / "fish (torvo-cli-term)", read_file(bundle_ / "torvo-cli-term") + "# current\n", 0755);
  env_.version_probe_timeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(initialize_yeb_dir(yeb_os_shim::Context::new_(), env_));
  EXPECT_FALSE(stdfs::exists(bin() / "dqpty"));
  EXPECT_FALSE(stdfs::exists(bin() / "zsh (dqpty)"));
  EXPECT_TRUE(stdfs::is_symlink(bin() / "fish (dqpty)"));  // dangling: not followed, not removed
  EXPECT_EQ(read_file(bin() / "dq"), "regular");
  EXPECT_EQ(read_file(bin() / "bash (torvo-cli-term)"), read_file(bundle_ / "torvo-cli-term"));
  EXPECT_EQ(read_file(bin() / "zsh (torvo-cli-term)"), read_file(bundle_ / "torvo-cli-term"));
  EXPECT_NE(read_file(bin() / "fish (torvo-cli-term)").find("# current"), std::string::npos);
}

// The workspace as the input-method migration sees it: which helpers run, what was launched.
struct Workspace : yeb_integrations::InputMethodSystem {
  base::Result<std::string, yeb_integrations::BundleIdFailure> bundle_identifier(
      const stdfs::path&) override {
    return std::string("com.example.ime");
  }
  std::optional<std::vector<std::unique_ptr<yeb_integrations::InputSourceRef>>> input_sources(
      const std::string&, std::string_view, const std::string&) override {
    return std::nullopt;
  }
  int32_t register_input_source(const stdfs::path&) override { return 0; }
  std::vector<yeb_integrations::RunningApplication> running_applications() override {
    calls.push_back("running");
    return {};
  }
  void launch_application(const stdfs::path& p) override {
    calls.push_back("launch " + p.filename().string());
  }
  void open(const stdfs::path&) override {}
  void terminate_application(int32_t) override {}
  void on_main_sync(const std::function<void()>& f) override { f(); }
  std::vector<std::string> calls;
};

std::vector<std::string> install_lines(base::log::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.sink().events()) {
    if (e.target != "yeb_desktop::install") continue;
    std::string l = std::string(base::log::level_name(e.level)) + " " + e.message;
    for (const auto& [k, v] : e.fields) l += " " + k + "=" + v;
    out.push_back(l);
  }
  return out;
}

TEST_F(Install, InputMethodMigrationOnTheFirstStartOfANewVersion) {
  const stdfs::path helper = box_.root() / "bundle/Contents/Helpers/DriftquillInputMethod.app";
  const stdfs::path link = box_.home() / "Library/Input Methods/DriftquillInputMethod.app";
  stdfs::create_directories(helper);
  auto ws = std::make_shared<Workspace>();
  env_.input_method = [&] {
    yeb_integrations::InputMethodEnv e;
    e.system = ws;
    e.app_bundle = box_.root() / "bundle";
    e.home = box_.home();
    return yeb_integrations::InputMethod(helper, e);
  };
  env_.input_method_relaunch_delay = std::chrono::milliseconds(0);
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"not installed", [] {}, {"WARN Input method bundle path does not exist"}, {}},
      {"link to a bundle that is gone",
       [&] {
         stdfs::create_directories(link.parent_path());
         stdfs::create_directory_symlink(box_.root() / "gone.app", link);
       },
       {"WARN Input method bundle path does not exist"},
       {}},
      {"link to another copy",
       [&] {
         stdfs::create_directories(box_.root() / "old.app");
         stdfs::create_directory_symlink(box_.root() / "old.app", link);
       },
       {},
       {"running", "launch DriftquillInputMethod.app"}},
      {"a folder in the link's place",
       [&] { stdfs::create_directories(link); },
       {"WARN Failed to migrate input method err=IO Error: Invalid argument (os error 22)"},
       {"running", "launch DriftquillInputMethod.app"}},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(link);
    ws->calls.clear();
    state_.strings.erase("desktop.versionAtPreviousLaunch");
    c.setup();
    base::log::ScopedCapture capture(base::log::Level::Debug);
    repair(env_);
    std::vector<std::string> migration;
    for (const auto& l : install_lines(capture)) {
      if (l.find("nput method") != std::string::npos) migration.push_back(l);
    }
    EXPECT_EQ(migration, c.lines) << c.name;
    EXPECT_EQ(ws->calls, c.calls) << c.name;
    if (!c.calls.empty() && c.lines.empty()) {
      EXPECT_EQ(stdfs::read_symlink(link), helper) << c.name;
    }
    // Recorded: the next start of the same version migrates nothing.
    ws->calls.clear();
    repair(env_);
    EXPECT_TRUE(ws->calls.empty()) << c.name;
  }
}

TEST_F(Install, LaunchAgentIsWrittenAndLoadedWithinItsTimeLimit) {
  // The desktop's login start: an autostart entry that starts the application without its dashboard.
  const stdfs::path agent = box_.home() / ".config/autostart/com.belvane.driftquill.launcher.desktop";
  const stdfs::path calls = box_.root() / "launchctl.log";
  write_file(box_.root() / "launchctl", "#!/bin/sh\necho \"$@\" >> \"" + calls.string() + "\"\nexit 5\n",
             0755);
  write_file(box_.root() / "stuck-launchctl", "#!/bin/sh\nexec sleep 600\n", 0755);
  const stdfs::path exe = box_.root() / "Torvo CLI.app/Contents/MacOS/torvo_cli_desktop";
  ASSERT_TRUE(write_and_load_launch_agent(exe, box_.root() / "launchctl", std::chrono::seconds(10)));
  EXPECT_EQ(read_file(calls), "load " + agent.string() + "\n");
  EXPECT_EQ(read_file(agent),
            "[Desktop Entry]\nType=Application\nName=com.belvane.driftquill.launcher\n"
            "Exec=\"" +
                exe.string() +
                "\" --is-startup --no-dashboard\nNoDisplay=true\n"
                "X-GNOME-Autostart-enabled=true\n");
  // A command that never returns is ended; a program that cannot start is ignored, and without one
  // the entry is only written.
  ASSERT_TRUE(
      write_and_load_launch_agent(exe, box_.root() / "stuck-launchctl", std::chrono::milliseconds(200)));
  ASSERT_TRUE(write_and_load_launch_agent(exe, box_.root() / "missing", std::chrono::milliseconds(200)));
  stdfs::remove(agent);
  ASSERT_TRUE(write_and_load_launch_agent(exe, std::nullopt, std::chrono::milliseconds(200)));
  EXPECT_TRUE(stdfs::exists(agent));
  EXPECT_EQ(read_file(calls), "load " + agent.string() + "\n");

  // An agent that cannot be written ends the folder's set-up before the shell integrations.
  stdfs::remove_all(agent.parent_path());
  write_file(agent.parent_path(), "not a folder");
  env_.launch_agent = [&] {
    return write_and_load_launch_agent(exe, box_.root() / "launchctl", std::chrono::seconds(10));
  };
  EXPECT_FALSE(initialize_yeb_dir(yeb_os_shim::Context::new_(), env_));
  EXPECT_FALSE(stdfs::exists(box_.home() / "Library/Application Support/torvo-cli/shell"));
  EXPECT_TRUE(stdfs::is_symlink(bin() / "torvo-cli"));
}

// Every message of the repair, each provoked in a home of its own: the level, the exact message and
// whether it carries the error (err=) or not.
TEST_F(Install, EveryRepairMessage) {
  struct Case {
    std::string line;  // level and message
    bool err;
    std::function<void(MemoryState&)> setup;
  };
  auto q = [](const stdfs::path& p) { return "\"" + p.string() + "\""; };
  auto b = [](const stdfs::path& home) { return home / ".local/bin"; };
  auto dir = [](const stdfs::path& p) { stdfs::create_directories(p / "keep"); };
  // Paths are those of the case's own home, which is made fresh for each.
  auto cases = [&](const stdfs::path& h, const stdfs::path& bundle) -> std::vector<Case> {
    // Each setup keeps its own copies of the paths: it runs after this returns.
    return {
        {"ERROR Failed to create " + q(b(h)), true, [=](MemoryState&) { write_file(h / ".local", "x"); }},
        {"ERROR Failed to symlink for torvo-cli-term: " + q(bundle / "torvo-cli-term"), true,
         [=](MemoryState&) { dir(b(h) / "torvo-cli-term"); }},
        {"WARN Failed to remove dqpty: " + q(b(h) / "dqpty"), true,
         [=](MemoryState&) { dir(b(h) / "dqpty"); }},
        {"ERROR Failed to remove torvo-cli-term shell Bash copy", true, [=](MemoryState&) {}},
        {"ERROR Failed to copy torvo-cli-term to " + (b(h) / "nu (torvo-cli-term)").string(), true,
         [=](MemoryState&) { dir(b(h) / "nu (torvo-cli-term)"); }},
        {"WARN Failed to remove legacy pty: " + q(b(h) / "bash (dqpty)"), true,
         [=](MemoryState&) { dir(b(h) / "bash (dqpty)"); }},
        {"ERROR Failed to find torvo-cli-term in bundle", false,
         [=](MemoryState&) { stdfs::remove(bundle / "torvo-cli-term"); }},
        {"ERROR Failed to symlink torvo-cli", true, [=](MemoryState&) { dir(b(h) / "torvo-cli"); }},
        {"ERROR Failed to find torvo-cli in bundle", false,
         [=](MemoryState&) { stdfs::remove(bundle / "torvo-cli"); }},
        {"ERROR Failed to symlink torvo-cli-chat", true, [=](MemoryState&) { dir(b(h) / "torvo-cli-chat"); }},
        {"ERROR Failed to find torvo-cli-chat in bundle", false,
         [=](MemoryState&) { stdfs::remove(bundle / "torvo-cli-chat"); }},
        {"DEBUG is migrated y user, creating wrapper script", false,
         [=](MemoryState& st) { st.bools["migration.torvo.was_y_user"] = true; }},
        {"WARN failed to create y wrapper script", true,
         [=](MemoryState& st) {
           st.bools["migration.torvo.was_y_user"] = true;
           dir(b(h) / "y");
         }},
        {"WARN failed to create ychat wrapper script", true,
         [=](MemoryState& st) {
           st.bools["migration.torvo.was_y_user"] = true;
           dir(b(h) / "ychat");
         }},
        {"ERROR Failed installing shell integration bash pre post into .bashrc", true, [=](MemoryState&) {}},
        {"ERROR Failed updating ssh integration", true,
         [=](MemoryState&) { dir(h / "Library/Application Support/torvo-cli/ssh"); }},
        {"WARN Input method bundle path does not exist", false, [=](MemoryState&) {}},
    };
  };
  const size_t count = cases("", "").size();
  for (size_t i = 0; i < count; ++i) {
    // Each case's sandbox lies in the test's own temporary folder.
    stdfs::create_directories(box_.tmp());
    ::setenv("TMPDIR", box_.tmp().c_str(), 1);
    torvo_test_harness::Sandbox box;
    ::setenv("HOME", box.home().c_str(), 1);
    ::setenv("TMPDIR", box.tmp().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", box.runtime_dir().c_str(), 1);
    stdfs::create_directories(box.home());
    const stdfs::path bundle = box.root() / "bundle/Contents/MacOS";
    for (const char* n : {"torvo-cli-term", "torvo-cli", "torvo-cli-chat"})
      write_file(bundle / n, "#!/bin/sh\n", 0755);
    MemoryState state;
    InstallEnv env = env_;
    env.bundle_executables = bundle;
    env.state = &state;
    const Case c = cases(box.home(), bundle)[i];
    c.setup(state);
    base::log::ScopedCapture capture(base::log::Level::Debug);
    repair(env);
    const auto lines = install_lines(capture);
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return c.err ? l.rfind(c.line + " err=", 0) == 0 : l == c.line;
    });
    EXPECT_TRUE(found) << c.line << "\nlogged:\n" << testing::PrintToString(lines);
  }
}

// A folder the user may not write: the re-pointing of an old link of the legacy name fails.
TEST_F(Install, LegacyLinkInAFolderTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to drop to another user";
  stdfs::create_directories(bin());
  stdfs::create_symlink("/old/dq", bin() / "dq");
  // The home is the user's, its tool folder is not.
  for (const auto& p : {box_.root(), box_.home(), box_.tmp(), box_.runtime_dir()}) {
    stdfs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  for (auto& e : stdfs::recursive_directory_iterator(box_.root() / "bundle"))
    (void)::chown(e.path().c_str(), 65534, 65534);
  const std::string want = "WARN Failed to symlink legacy CLI: \"" + (bin() / "dq").string() + "\" err=";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(100);
    base::log::ScopedCapture capture(base::log::Level::Debug);
    (void)initialize_yeb_dir(yeb_os_shim::Context::new_(), env_);
    for (const auto& l : install_lines(capture)) {
      if (l.rfind(want, 0) == 0 && l.find("Permission denied") != std::string::npos) ::_exit(0);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(stdfs::read_symlink(bin() / "dq"), "/old/dq");
}

}  // namespace
