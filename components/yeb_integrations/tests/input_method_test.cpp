/*
 * Drives the input method integration against a fake of the system's input source registry and
 * workspace, so no real input source is touched. The fixture supplies the rest: an app bundle in
 * the sandbox, a shell script as its command-line tool, and a map as the stored state. Tests set
 * the fake's answers and the script's body, call the integration, and then compare the recorded
 * calls, the map, the link under the home folder and the script's log. The fake is shared with the
 * integration, so its answers can be changed between calls.
 */
#include "yeb_integrations/input_method.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "base/log.h"
#include "support.h"

namespace {

using namespace yeb_integrations;
using namespace yeb_integrations_test;
using yeb_util::terminal::Terminal;

// The registry and workspace as a test sets them up, recording what was asked of them.
struct FakeSystem : InputMethodSystem {
  // Holds only a reference to the fake and reads its fields at each call, so a status changed
  // later applies to sources already handed out.
  struct Source : InputSourceRef {
    FakeSystem& sys;
    explicit Source(FakeSystem& s) : sys(s) {}
    int32_t enable() override { return sys.call("enable", sys.enable_status); }
    int32_t disable() override { return sys.call("disable", sys.disable_status); }
    int32_t deselect() override { return sys.call("deselect", sys.deselect_status); }
    std::optional<std::string> bundle_id() override { return sys.source_bundle_id; }
  };
  // Records the request even when the status is a failure, so a refused step still shows up in
  // calls.
  int32_t call(const std::string& what, int32_t status) {
    calls.push_back(what);
    return status;
  }

  // Ignores the path and records nothing: the answer depends on id alone, and id_failure counts
  // only once id has been reset.
  base::Result<std::string, BundleIdFailure> bundle_identifier(const Path&) override {
    if (id) return *id;
    return base::err(id_failure);
  }
  std::optional<std::vector<std::unique_ptr<InputSourceRef>>> input_sources(
      const std::string& bundle, std::string_view category, const std::string& source) override {
    calls.push_back("list " + bundle + " " + std::string(category) + " " + source);
    // nullopt means the registry could not be listed. That is a different failure from an empty
    // list, which sources = 0 produces.
    if (!listable) return std::nullopt;
    std::vector<std::unique_ptr<InputSourceRef>> out;
    for (int i = 0; i < sources; ++i) out.push_back(std::make_unique<Source>(*this));
    return out;
  }
  int32_t register_input_source(const Path& link) override {
    return call("register " + link.filename().string(), register_status);
  }
  std::vector<RunningApplication> running_applications() override { return running; }
  void launch_application(const Path& p) override { calls.push_back("launch " + p.filename().string()); }
  void open(const Path& p) override { calls.push_back("open " + p.filename().string()); }
  void terminate_application(int32_t pid) override { calls.push_back("terminate " + std::to_string(pid)); }
  // Runs the function at once on the calling thread. The entry "main" comes first, so the calls
  // recorded after it show what was done inside.
  void on_main_sync(const std::function<void()>& f) override {
    calls.push_back("main");
    f();
  }

  // The defaults describe a system where everything works: a status of 0 is success, one source is
  // listed and its id matches the bundle's. Each test changes only what it needs.
  std::optional<std::string> id = "com.example.ime";
  BundleIdFailure id_failure = BundleIdFailure::NoIdentifier;
  bool listable = true;
  int sources = 1;
  int32_t enable_status = 0, disable_status = 0, deselect_status = 0, register_status = 0;
  std::optional<std::string> source_bundle_id = "com.example.ime";
  std::vector<RunningApplication> running;
  std::vector<std::string> calls;
};

class InputMethodTest : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    app_ = box_.root() / "Torvo CLI.app";
    helper_ = app_ / "Contents/Helpers/DriftquillInputMethod.app";
    stdfs::create_directories(helper_);
    // A tool that succeeds at once is the default; tests write another body over it.
    tool("exit 0");
  }

  // The command-line tool of the bundle: a script with this body; it logs its arguments.
  void tool(const std::string& body) {
    const auto p = app_ / "Contents/MacOS/torvo-cli";
    write_file(p,
               "#!/bin/sh\necho \"$@\" >> \"" + (box_.root() / "tool.log").string() + "\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // Each run of the script appends one line, so lines are runs. A log that was never written
  // counts as none.
  int tool_runs() {
    std::stringstream lines(read_file(box_.root() / "tool.log"));
    int n = 0;
    for (std::string l; std::getline(lines, l);) ++n;
    return n;
  }

  // Takes the fake that sys_ points to at this moment, so a test that swaps sys_ must do so before
  // calling this. The callbacks refer to the fixture, which has to outlive the result. The default
  // stop token can never ask for a stop, so a test that expects endless retries has to pass its
  // own.
  InputMethod ime(std::stop_token stop = {}) {
    InputMethodEnv env;
    env.system = sys_;
    env.state.get_bool_or = [this](const std::string& k, bool d) {
      auto it = state_.find(k);
      return it == state_.end() ? d : it->second;
    };
    env.state.set_bool = [this](const std::string& k, bool v) { state_[k] = v; };
    env.state.remove = [this](const std::string& k) { state_.erase(k); };
    env.app_bundle = app_;
    env.home = home();
    env.stop = std::move(stop);
    // Retries are kept short so that tests with a failing tool finish quickly.
    env.retry_delay = std::chrono::milliseconds(10);
    return InputMethod(helper_, std::move(env));
  }
  stdfs::path link() const { return home() / "Library/Input Methods/DriftquillInputMethod.app"; }

  std::shared_ptr<FakeSystem> sys_ = std::make_shared<FakeSystem>();
  std::map<std::string, bool> state_;
  stdfs::path app_, helper_;
};

// For tests that need another system or helper path. The state callbacks are not filled in; a
// caller sets those it needs.
InputMethodEnv env_of(std::shared_ptr<InputMethodSystem> system, Path app, Path home) {
  InputMethodEnv env;
  env.system = std::move(system);
  env.app_bundle = std::move(app);
  env.home = std::move(home);
  return env;
}

std::string text(const Result<>& r) { return r ? "ok" : r.error().display(); }

TEST(InputMethodJson, ReadsTheToolsReport) {
  struct Case {
    const char* json;
    const char* display;  // empty: does not read
  };
  // A kind without data reads as a bare string or as an object with null; one with data takes a
  // named field or a list of exactly one value. Unknown fields are ignored, but a repeated field,
  // a second kind or text after the value makes the report unreadable. The status must be a whole
  // number in the 32-bit range, so 4294967296, which is 2 to the power 32, is refused.
  const Case cases[] = {
      {R"("NotEnabled")", "Input source is not enabled"},
      {R"( {"NotSelected": null} )", "Input source is not selected"},
      {R"("InvalidBundlePath")", "Invalid path to bundle. Perhaps use an absolute path instead?"},
      {R"({"NoInputSourcesForBundleIdentifier":{"identifier":"x"}})",
       R"(No input sources for bundle identifier "x")"},
      {R"({"NoInputSourcesForBundleIdentifier":{"identifier":"a\"b","extra":1}})",
       R"(No input sources for bundle identifier "a\"b")"},
      {R"({"NoInputSourcesForBundleIdentifier":["y"]})", R"(No input sources for bundle identifier "y")"},
      {R"({"InvalidBundle":{"inner":"gone"}})", "Invalid input method bundle: gone"},
      {R"({"OSStatusError":-50})", "OSStatus error code: -50"},
      {R"({"NoInputSourcesForBundleIdentifier":{"identifier":"x","identifier":"y"}})", ""},
      {R"({"NoInputSourcesForBundleIdentifier":{}})", ""},
      {R"({"NoInputSourcesForBundleIdentifier":["a","b"]})", ""},
      {R"("NoInputSourcesForBundleIdentifier")", ""},
      {R"({"NotEnabled": 1})", ""},
      {R"({"NotEnabled": null, "NotRunning": null})", ""},
      {R"({"OSStatusError": 1.5})", ""},
      {R"({"OSStatusError": 4294967296})", ""},
      {R"("Elsewhere")", ""},
      {R"("NotEnabled" x)", ""},
      {"", ""},
      {"not json", ""},
  };
  for (const auto& c : cases) {
    auto e = input_method_error_from_json(c.json);
    EXPECT_EQ(e ? e->display() : "", c.display) << c.json;
  }
}

TEST_F(InputMethodTest, KeysAndTheLinkPath) {
  auto m = ime();
  EXPECT_EQ(*m.target_bundle_path(), link());
  EXPECT_EQ(m.input_method_is_enabled_key(), "input-method=com.example.ime.enabled");
  // Without an identifier the keys use a fixed placeholder instead of failing, so state can still
  // be read and written.
  sys_->id.reset();
  EXPECT_EQ(m.input_method_is_enabled_key(), "input-method=unknown-bundle-id.enabled");
  EXPECT_EQ(m.terminal_instance_requires_restart_key(Terminal::of(Terminal::Kind::Kitty), 4242),
            "input-method=unknown-bundle-id.kitty.process[4242]-requires-restart");
  EXPECT_EQ(m.bundle_id().error().display(), "Invalid input method bundle: Could find bundle identifier");
  sys_->id_failure = BundleIdFailure::NoBundle;
  EXPECT_EQ(m.bundle_id().error().display(),
            "Invalid input method bundle: Could not load bundle for URL " + helper_.string());
  // The fake still answers NoBundle, so this different text comes from the empty path itself.
  EXPECT_EQ(InputMethod("", env_of(sys_, app_, home())).bundle_id().error().display(),
            "Invalid input method bundle: Could not get URL for input method bundle");
}

TEST_F(InputMethodTest, EnabledForTerminalInstance) {
  auto m = ime();
  const auto kitty = Terminal::of(Terminal::Kind::Kitty);
  // Never flagged: usable, and no key is left behind.
  EXPECT_TRUE(m.enabled_for_terminal_instance(kitty, 7));
  EXPECT_TRUE(state_.empty());
  // The key contains the process id, so a flag on process 8 leaves process 7 from above usable.
  const std::string key = m.terminal_instance_requires_restart_key(kitty, 8);
  state_[key] = true;
  EXPECT_FALSE(m.enabled_for_terminal_instance(kitty, 8));
  // Asking does not clear the flag; it is still set afterwards.
  EXPECT_TRUE(state_.at(key));
}

// Each step mends one condition and the answer moves on to the next: a link that exists, one that
// points to the helper, a running helper, and finally the tool's own verdict.
TEST_F(InputMethodTest, StatusQuery) {
  auto m = ime();
  const std::string enabled = m.input_method_is_enabled_key();
  EXPECT_EQ(text(m.is_installed()), "Not installed");
  stdfs::create_directories(link().parent_path());
  stdfs::create_directory_symlink(app_ / "Other.app", link());
  EXPECT_EQ(text(m.is_installed()), "Invalid input method bundle: Symbolic link is incorrect");
  stdfs::remove(link());
  // A doubled separator or a trailing one points at the same bundle.
  stdfs::create_directory_symlink(app_.string() + "/Contents//Helpers/DriftquillInputMethod.app/", link());
  EXPECT_EQ(text(m.is_installed()), "Input method not running");
  sys_->running = {{31, "com.example.ime"}};

  // The tool's exit status decides the result. On failure its output is read as an error, and
  // output that cannot be read gives the unknown error.
  struct Case {
    const char* tool;
    const char* answer;
    bool enabled;
  };
  const Case cases[] = {
      {"exit 0", "ok", true},
      {R"(echo '{"NoInputSourcesForBundleIdentifier":{"identifier":"x"}}'; exit 1)",
       R"(No input sources for bundle identifier "x")", false},
      {"exit 3", "An unknown error occurred", false},
  };
  for (const auto& c : cases) {
    tool(c.tool);
    EXPECT_EQ(text(m.is_installed()), c.answer) << c.tool;
    // The stored flag follows the verdict both ways, so a failed query also resets a true left by
    // an earlier case. at() throws if the key was never written.
    EXPECT_EQ(state_.at(enabled), c.enabled) << c.tool;
  }
  const std::string log = read_file(box_.root() / "tool.log");
  // Only the first run is compared; it shows the subcommand and the helper path passed to the
  // tool.
  EXPECT_EQ(log.substr(0, log.find('\n')),
            "_ attempt-to-finish-input-method-installation " + helper_.string());

  stdfs::remove(app_ / "Contents/MacOS/torvo-cli");
  // rfind with position 0 tests for a prefix. The rest of the message is the system's own wording
  // and is not fixed here.
  EXPECT_EQ(text(m.is_installed()).rfind("Could not run torvo-cli cli: ", 0), 0u) << text(m.is_installed());

  // A folder in the link's place cannot be read as a link.
  stdfs::remove(link());
  stdfs::create_directories(link());
  auto r = m.is_installed();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Error::Io>());
}

TEST_F(InputMethodTest, InstallLinksRegistersEnablesAndFlagsTerminals) {
  sys_->running = {{11, "net.kovidgoyal.kitty"},
                   {12, "com.apple.Terminal"},
                   {13, "com.mitchellh.ghostty"},
                   {14, std::nullopt}};
  // The tool reports a failure twice before it finishes.
  tool("n=$(wc -l < \"" + (box_.root() / "tool.log").string() +
       "\"); [ \"$n\" -ge 3 ] && exit 0; echo '\"NotEnabled\"'; exit 1");
  base::log::ScopedCapture capture(base::log::Level::Debug);
  auto m = ime();
  ASSERT_EQ(text(m.install()), "ok");
  EXPECT_EQ(stdfs::read_symlink(link()), helper_);
  // The script logs its run before it counts: runs 1 and 2 find one and two lines and fail, run 3
  // finds three and exits with 0.
  EXPECT_EQ(tool_runs(), 3);
  // The order matters: the helper is registered and opened before its source is looked up and
  // enabled, and the lookup and the enabling happen inside the main-thread call.
  EXPECT_EQ(sys_->calls,
            (std::vector<std::string>{
                "register DriftquillInputMethod.app", "open DriftquillInputMethod.app", "main",
                "list com.example.ime TISCategoryPaletteInputSource com.example.ime", "enable"}));
  // The whole map is compared, so this also shows that processes 12 and 14, the latter without a
  // bundle id, get no restart flag.
  EXPECT_EQ(state_, (std::map<std::string, bool>{
                        {"input-method=com.example.ime.enabled", true},
                        {"input-method=com.example.ime.kitty.process[11]-requires-restart", true},
                        {"input-method=com.example.ime.ghostty.process[13]-requires-restart", true},
                    }));
  std::vector<std::string> logged;
  // Other parts may log at this level too, so only lines that mention input_method are kept. The
  // repeated message stands for the two failed runs of the tool.
  for (const auto& l : capture.sink().lines()) {
    if (l.find("input_method") != std::string::npos) logged.push_back(l);
  }
  const std::vector<std::string> wanted = {
      "Registering input source...", "Launch Input Method...",      "enable input source.",
      "Input source is not enabled", "Input source is not enabled", "Input method installed successfully!"};
  // Must stop the test on a mismatch, since the loop below indexes logged by the size of wanted.
  ASSERT_EQ(logged.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i)
    EXPECT_NE(logged[i].find(wanted[i]), std::string::npos) << logged[i];
}

TEST_F(InputMethodTest, InstallFailures) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"registration refused", [](FakeSystem& s) { s.register_status = -50; }, "OSStatus error code: -50"},
      {"no sources listed", [](FakeSystem& s) { s.listable = false; }, "Could not list input sources"},
      {"no source for the bundle", [](FakeSystem& s) { s.sources = 0; },
       R"(No input sources for bundle identifier "com.example.ime")"},
      {"enable refused", [](FakeSystem& s) { s.enable_status = -25; }, "OSStatus error code: -25"},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps one case's refusal out of the next. The link is not reset, so
    // later cases install over a link that is already right.
    sys_ = std::make_shared<FakeSystem>();
    c.setup(*sys_);
    EXPECT_EQ(text(ime().install()), c.error) << c.name;
    // What was done so far stays.
    EXPECT_EQ(stdfs::read_symlink(link()), helper_) << c.name;
  }
  // All four failures come before the tool's turn, so it was never started.
  EXPECT_EQ(tool_runs(), 0);
  stdfs::remove(link());
  stdfs::create_directories(link());
  // The last fake still refuses to enable the source, yet the link error is the one reported:
  // linking comes before enabling.
  EXPECT_EQ(text(ime().install()).rfind("Could not create symlink " + link().string() + ": ", 0), 0u);
}

TEST_F(InputMethodTest, InstallWaitsForTheToolUntilStopped) {
  // This output is no known error and the script never succeeds, so only the stop request can end
  // the install.
  tool("echo nonsense; exit 1");
  std::stop_source stop;
  base::log::ScopedCapture capture(base::log::Level::Debug);
  std::thread giver_up([&] {
    // Stops once the loop has been seen retrying.
    while (tool_runs() < 3) std::this_thread::yield();
    stop.request_stop();
  });
  // An expectation rather than an assertion: leaving the test here would destroy a thread that has
  // not been joined, which ends the program.
  EXPECT_EQ(text(ime(stop.get_token()).install()), "Input method installation was cancelled");
  giver_up.join();
  // A cancelled install does not mark the input method as enabled.
  EXPECT_FALSE(state_.count("input-method=com.example.ime.enabled"));
  // Output that cannot be read is noted in the log and the loop goes on retrying.
  bool parsed_note = false;
  for (const auto& l : capture.sink().lines())
    parsed_note =
        parsed_note || l.find("Could not parse output as known error: nonsense") != std::string::npos;
  EXPECT_TRUE(parsed_note);
}

TEST_F(InputMethodTest, UninstallAndTerminate) {
  auto m = ime();
  state_[m.input_method_is_enabled_key()] = true;
  stdfs::create_directories(link().parent_path());
  stdfs::create_directory_symlink(helper_, link());
  // Two processes carry the helper's id, and the calls expected below contain one terminate, for
  // 41, the first of them.
  sys_->running = {{40, "other"}, {41, "com.example.ime"}, {42, "com.example.ime"}};
  EXPECT_EQ(text(m.uninstall()), "ok");
  EXPECT_FALSE(stdfs::is_symlink(stdfs::symlink_status(link())));
  EXPECT_FALSE(state_.at(m.input_method_is_enabled_key()));
  // The source is deselected before it is disabled, and the process is ended last.
  EXPECT_EQ(sys_->calls, (std::vector<std::string>{"main",
                                                   "list com.example.ime TISCategoryPaletteInputSource "
                                                   "com.example.ime",
                                                   "deselect", "disable", "terminate 41"}));
  // The link already gone: the source is still taken out, and the removal fails.
  sys_->calls.clear();
  auto r = m.uninstall();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<Error::Io>());
  // The last recorded call shows that the missing link did not cut the other steps short; its
  // error is only reported after them.
  EXPECT_EQ(sys_->calls.back(), "terminate 41");
  // A source without a bundle id.
  sys_->source_bundle_id.reset();
  EXPECT_EQ(text(m.uninstall()), "Invalid input method bundle: Could not get bundle id");
  sys_->deselect_status = -7;
  // The source still has no bundle id, so getting -7 shows that the status of deselect is judged
  // before the id.
  EXPECT_EQ(text(m.uninstall()), "OSStatus error code: -7");

  // terminate signals every running copy of the helper and succeeds when there is none.
  sys_->running = {};
  EXPECT_TRUE(m.terminate());
  sys_->id.reset();
  // Without an identifier the running copies cannot be told apart from other programs, so this
  // fails, while an empty process list does not.
  EXPECT_FALSE(m.terminate());
}

TEST_F(InputMethodTest, MigrateRepointsOnlyAWrongLink) {
  auto m = ime();
  EXPECT_TRUE(m.migrate());
  // symlink_status looks at the link itself, so even a dangling link would be noticed. Migrating
  // must not create a link where there was none.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(link())));
  stdfs::create_directories(link().parent_path());
  stdfs::create_directory_symlink(app_ / "Old.app", link());
  EXPECT_TRUE(m.migrate());
  EXPECT_EQ(stdfs::read_symlink(link()), helper_);
  EXPECT_TRUE(m.migrate());
  EXPECT_EQ(stdfs::read_symlink(link()), helper_);
  // Migration changes only the link: nothing is registered, enabled, opened or terminated.
  EXPECT_TRUE(sys_->calls.empty());
}

TEST_F(InputMethodTest, ThisDesktopHasNoInputSources) {
  auto env = env_of(unavailable_input_method_system(), app_, home());
  // The one state callback filled in here; uninstall uses it to store the enabled flag.
  env.state.set_bool = [this](const std::string& k, bool v) { state_[k] = v; };
  InputMethod m(helper_, std::move(env));
  EXPECT_EQ(m.input_method_is_enabled_key(), "input-method=unknown-bundle-id.enabled");
  EXPECT_EQ(text(m.install()), "OSStatus error code: " + std::to_string(REGISTRY_UNAVAILABLE));
  EXPECT_EQ(text(m.uninstall()), "Invalid input method bundle: Could find bundle identifier");
  // The flag is stored as false even though the uninstall itself failed for want of an identifier.
  EXPECT_FALSE(state_.at("input-method=unknown-bundle-id.enabled"));
}

}  // namespace
