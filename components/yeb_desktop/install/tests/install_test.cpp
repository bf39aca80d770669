/*
 * Checks the installer's version ordering, its first-start decision, the update period and the
 * files it puts under the home folder. The file tests run against a sandbox home with small shell
 * scripts standing for the bundled executables, and an in-memory store takes the place of the
 * settings. Environment variables are process-wide, so the fixture saves them before each test and
 * restores them afterwards.
 */
#include "yeb_desktop_install/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "base/log.h"
#include "torvo_test_harness/sandbox.h"
#include "yeb_desktop_install/semver.h"

namespace {

namespace stdfs = std::filesystem;
using namespace yeb_desktop_install;

// A file that cannot be opened reads as empty text.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The temporary stream is closed at the end of its statement, so the text is on file before chmod
// runs. The explicit chmod makes the mode independent of the umask.
void write_file(const stdfs::path& p, const std::string& s, mode_t mode = 0644) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
  ::chmod(p.c_str(), mode);
}

TEST(SemVer, Order) {
  // Each row is left, right and the expected sign. Numeric parts compare as numbers, so beta.2 is
  // below beta.10, and a word such as alpha ranks above a number. Build metadata counts too: +2 is
  // below +10, and +a is above no metadata, although the SemVer standard ignores it for
  // precedence.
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
  // Covers a missing part, leading zeros in the core and in a numeric pre-release, and an empty
  // tail after - or +.
  for (const char* bad : {"latest", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", ""}) {
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
  }
  EXPECT_EQ(SemVer::parse("1.2.3-beta.1+b.7")->text(), "1.2.3-beta.1+b.7");
}

// State store kept in two maps that tests fill and inspect directly. Setting broken makes only
// get_string fail; bool reads and both setters go on working.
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
  // Rows are the stored version, the running one and whether the install script should run. A
  // downgrade (1.5.0 stored, 1.4.0 running) does not run it, while a missing or unparsable stored
  // version does.
  const std::tuple<std::optional<std::string>, const char*, bool> cases[] = {
      {std::nullopt, "1.4.0", true},   {"1.4.0", "1.4.0", false},        {"1.5.0", "1.4.0", false},
      {"1.4.0-beta.2", "1.4.0", true}, {"1.4.0", "1.4.0-beta.2", false}, {"latest", "1.4.0", true},
  };
  for (const auto& [stored, running, want] : cases) {
    MemoryState s;
    if (stored) s.strings["desktop.versionAtPreviousLaunch"] = *stored;
    EXPECT_EQ(should_run_install_script(s, running), want) << stored.value_or("none") << " " << running;
    // The running version is recorded even when it is older, so 1.5.0 is overwritten by 1.4.0 in
    // the third row.
    ASSERT_TRUE(set_previous_version(s, running));
    EXPECT_EQ(s.strings["desktop.versionAtPreviousLaunch"], running);
  }
  MemoryState broken;
  // A store that cannot be read is treated like a first start.
  broken.broken = true;
  EXPECT_TRUE(should_run_install_script(broken, "1.0.0"));
}

TEST(UpdateLoop, PeriodNeverZero) {
  // A negative setting yields no period at all, zero is raised to one second, and other values
  // pass through as seconds.
  EXPECT_EQ(update_loop_period(-1), std::nullopt);
  EXPECT_EQ(update_loop_period(0), std::chrono::seconds(1));
  EXPECT_EQ(update_loop_period(10800), std::chrono::seconds(10800));
}

// Gives each test its own home, bundle and store, with the install environment pointed at them.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // All six are cleared but only the first three are set again below, so shell configuration
    // folders from the developer's own session cannot redirect the paths under test.
    for (const char* n : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "ZDOTDIR", "Y_ZDOTDIR", "__fish_config_dir"}) {
      const char* v = std::getenv(n);
      // Keeps unset apart from set-but-empty, which TearDown needs to restore either state.
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
    ::setenv("HOME", box_.home().c_str(), 1);
    ::setenv("TMPDIR", box_.tmp().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", box_.runtime_dir().c_str(), 1);
    bundle_ = box_.root() / "bundle/Contents/MacOS";
    // Prints the same version as env_.version, so a copy of this script counts as current.
    write_file(bundle_ / "torvo-cli-term", "#!/bin/sh\necho torvo-cli-term 1.4.0\n", 0755);
    write_file(bundle_ / "torvo-cli", "#!/bin/sh\n", 0755);
    write_file(bundle_ / "torvo-cli-chat", "#!/bin/sh\n", 0755);
    env_.bundle_executables = bundle_;
    env_.version = "1.4.0";
    env_.state = &state_;
    // Runs spawned work inline, so its effects are visible as soon as the call under test returns.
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
      // The inode and the nanosecond time reveal a file that was rewritten or replaced with
      // identical text; lstat makes a link describe itself, not its target.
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

  torvo_test_harness::Sandbox box_;
  std::map<std::string, std::optional<std::string>> saved_;
  stdfs::path bundle_;
  MemoryState state_;
  InstallEnv env_;
};

TEST_F(Install, FreshHomeThenSecondStartChangesNothing) {
  stdfs::create_directories(box_.home());
  // This flag is what leads to the y wrapper script checked below.
  state_.bools["migration.torvo.was_y_user"] = true;
  base::log::ScopedCapture capture(base::log::Level::Debug);
  run_install(env_);

  for (const char* n : {"torvo-cli-term", "torvo-cli", "torvo-cli-chat"}) {
    EXPECT_EQ(stdfs::read_symlink(bin() / n), bundle_ / n) << n;
  }
  for (const char* s : {"bash", "zsh", "fish", "nu"}) {
    const stdfs::path copy = bin() / (std::string(s) + " (torvo-cli-term)");
    // The per-shell entries must be real files with the terminal program's content, unlike the
    // links above.
    EXPECT_FALSE(stdfs::is_symlink(copy));
    EXPECT_EQ(read_file(copy), read_file(bundle_ / "torvo-cli-term"));
  }
  EXPECT_EQ(read_file(bin() / "y"),
            "#!/bin/sh\n\"" + bin().string() + "/torvo-cli\" --show-legacy-warning \"$@\"\n");
  const stdfs::path shell = box_.home() / "Library/Application Support/torvo-cli/shell";
  // A set, because directory iteration has no fixed order. Comparing the whole set also catches
  // unexpected extra scripts: six startup file names, each with a pre and a post part, make
  // twelve.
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
  // The expected log of a start on a bare home, compared in order and in full. The failed removals
  // are part of it even though the four shell copies exist afterwards.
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
  };
  std::vector<std::string> ours;
  for (auto& l : lines) {
    // Drops lines logged by other components, which may vary without affecting this test.
    if (l.find("yeb_desktop::install") != std::string::npos) ours.push_back(l);
  }
  EXPECT_EQ(ours, want);

  // state_ is kept between the runs, so the second one sees 1.4.0 as the previous version, as a
  // real second start would.
  const auto before = snapshot();
  run_install(env_);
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
  // This is the installer's symlink, taking paths and giving a true result on success, not the
  // POSIX call that returns 0.
  ASSERT_TRUE(symlink(t, bin() / "ok"));
  ::lstat((bin() / "ok").c_str(), &b);
  // An unchanged inode shows the link was left in place, not deleted and made again.
  EXPECT_EQ(a.st_ino, b.st_ino);
  // A wrong link and a regular file are replaced; a folder is reported.
  stdfs::create_symlink("/elsewhere", bin() / "wrong");
  write_file(bin() / "file", "x");
  stdfs::create_directories(bin() / "dir");
  ASSERT_TRUE(symlink(t, bin() / "wrong"));
  ASSERT_TRUE(symlink(t, bin() / "file"));
  // A folder could hold the user's files, so the call must fail and not replace it.
  EXPECT_FALSE(symlink(t, bin() / "dir"));
  EXPECT_EQ(stdfs::read_symlink(bin() / "wrong"), t);
  EXPECT_EQ(stdfs::read_symlink(bin() / "file"), t);
}

TEST_F(Install, LegacyNamesAndStaleCopies) {
  write_file(bin() / "dqpty", "old");
  write_file(bin() / "zsh (dqpty)", "old");
  stdfs::create_symlink("/gone", bin() / "fish (dqpty)");
  write_file(bin() / "dq", "regular");
  // Answers with 1.3.0 where 1.4.0 is wanted, so it is stale and must be replaced.
  write_file(bin() / "bash (torvo-cli-term)", "#!/bin/sh\necho torvo-cli-term 1.3.0\n", 0755);
  write_file(bin() / "zsh (torvo-cli-term)", "#!/bin/sh\nexec sleep 600\n", 0755);  // never answers
  // Still prints 1.4.0, but the extra line tells it apart from a fresh copy; finding that line at
  // the end proves the file was not overwritten.
  write_file(bin() / "fish (torvo-cli-term)", read_file(bundle_ / "torvo-cli-term") + "# current\n", 0755);
  // Bounds the wait for the sleeping zsh copy, which would otherwise take 600 seconds to exit.
  env_.version_probe_timeout = std::chrono::milliseconds(300);
  ASSERT_TRUE(initialize_yeb_dir(yeb_os_shim::Context::new_(), env_));
  EXPECT_FALSE(stdfs::exists(bin() / "dqpty"));
  EXPECT_FALSE(stdfs::exists(bin() / "zsh (dqpty)"));
  EXPECT_TRUE(stdfs::is_symlink(bin() / "fish (dqpty)"));  // dangling: not followed, not removed
  // The old name dq is held by a regular file here, and its content must survive.
  EXPECT_EQ(read_file(bin() / "dq"), "regular");
  EXPECT_EQ(read_file(bin() / "bash (torvo-cli-term)"), read_file(bundle_ / "torvo-cli-term"));
  // A copy that gives no version within the timeout is replaced like an outdated one.
  EXPECT_EQ(read_file(bin() / "zsh (torvo-cli-term)"), read_file(bundle_ / "torvo-cli-term"));
  EXPECT_NE(read_file(bin() / "fish (torvo-cli-term)").find("# current"), std::string::npos);
}

}  // namespace
