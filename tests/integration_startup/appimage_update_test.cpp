// The desktop binary started as an AppImage updates itself from the release fake over HTTPS: the
// fake's CA comes in through the custom-certificate setting, its address through the release
// address setting.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "support.h"
#include "tls_testing/pki.h"
#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"
#include "torvo_test_harness/service_fakes.h"

namespace {

using namespace startup_test;

const Ms START = Ms(120'000);

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class AppImageUpdate : public WithTestCa {
 protected:
  // The release fake in `mode` (see tools/fake_services/releases.py).
  void serve(const std::string& mode) {
    std::string error;
    auto fakes = torvo_test_harness::start_service_fakes(
        FAKE_SERVICES_PYTHON, fake_box_, pki_->pem("srv"), pki_->key_path("srv"),
        fake_box_.root() / "requests.jsonl", {"--release-mode", mode}, &error);
    ASSERT_TRUE(fakes) << error;
    fake_ = std::move(fakes->child);
    const int port = fakes->port;

    // What an installed AppImage is to the updater: an executable file whose runtime names itself
    // in APPIMAGE and starts the application inside it.
    fs::create_directories(apps());
    std::ofstream(appimage()) << "#!/bin/sh\nAPPIMAGE=$(readlink -f \"$0\")\nexport APPIMAGE\nexec '"
                              << torvo_test_harness::binary_path("torvo_cli_desktop").string()
                              << "' \"$@\"\n";
    // Not the usual 0755: the update keeps whatever mode the installed file has.
    fs::permissions(appimage(), fs::perms(0750));
    installed_ = read(appimage());
    fs::create_directories(box_.home() / ".torvo" / "settings");
    std::ofstream(box_.home() / ".torvo" / "settings" / "cli.json")
        << R"({"install.releaseUrl": "https://localhost:)" << port << R"(", "install.pkexecProgram": ")"
        << TORVO_SOURCE_DIR << R"(/tools/fake_pkexec/pkexec"})";
    std::ofstream(box_.root() / "metadata.json") << R"({"packaged_as": "appImage"})";
    box_.unset_env("DISPLAY");
    box_.unset_env("WAYLAND_DISPLAY");
    box_.unset_env("Y_DESKTOP_RELEASE_URL");
    box_.set_env("NO_COLOR", "1");
    box_.set_env("Y_LOG_LEVEL", "info");
    box_.set_env("Y_CUSTOM_CERT", pki_->pem("ca").string());
    box_.set_env("Y_BUNDLE_METADATA_PATH", (box_.root() / "metadata.json").string());
  }

  std::unique_ptr<Child> start() {
    std::string error;
    auto c = Child::start(appimage(), {"--no-dashboard"}, box_.env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }

  // Started where the AppImage's folder refuses the user's writes: the application runs as root
  // without root's capabilities (the "noroot" secure bit), the folder is root's and read-only to
  // its owner. The fake pkexec gives the program it runs root's capabilities back.
  std::unique_ptr<Child> start_without_rights_to_the_folder(const std::string& answer) {
    box_.set_env("FAKE_PKEXEC_ANSWER", answer);
    box_.set_env("FAKE_PKEXEC_LOG", pkexec_log().string());
    fs::permissions(apps(), fs::perms(0555));
    std::string error;
    auto c = Child::start(torvo_test_harness::find_program("setpriv"),
                          {"--securebits", "+noroot", "--inh-caps=-all,+setpcap", "--ambient-caps=+setpcap",
                           "--", appimage().string(), "--no-dashboard"},
                          box_.env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  // Started where the AppImage's folder is on a read-only file system, which refuses root too: a
  // mount namespace of its own with a read-only view of the folder.
  std::unique_ptr<Child> start_on_read_only_file_system() {
    box_.set_env("FAKE_PKEXEC_LOG", pkexec_log().string());
    std::string error;
    auto c = Child::start(torvo_test_harness::find_program("unshare"),
                          {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                           "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                           apps().string(), appimage().string(), "--no-dashboard"},
                          box_.env(), &error);
    EXPECT_TRUE(c) << error;
    return c;
  }
  void TearDown() override {
    // The folder may have been made read-only for the test.
    std::error_code ec;
    fs::permissions(apps(), fs::perms(0755), ec);
  }
  fs::path pkexec_log() const { return box_.root() / "pkexec.log"; }
  // What the update left in the temporary folder: its private download folders.
  std::set<std::string> downloads_left() const {
    std::set<std::string> out;
    for (const auto& name : names_in(box_.tmp())) {
      if (name.starts_with("torvo-cli-download")) out.insert(name);
    }
    return out;
  }

  fs::path apps() const { return box_.home() / "Applications"; }
  fs::path appimage() const { return apps() / "Torvo_CLI.AppImage"; }
  fs::path relaunched() const { return box_.home() / "relaunched"; }
  std::string requests() const { return read(fake_box_.root() / "requests.jsonl"); }

  // The good ending: the newer build in place as an executable, started once, nothing else left.
  void expect_swapped_and_relaunched(Child& app) {
    EXPECT_EQ(app.wait(START).describe(), "exit 0") << app.out() << app.err();
    const std::string out = app.out();
    EXPECT_NE(out.find("Found update: 1.29.0"), std::string::npos) << out;
    EXPECT_GE(count(out, "Downloading ("), 2u) << out;
    EXPECT_NE(out.find("Downloading (3.00/3.00 MB)"), std::string::npos) << out;
    EXPECT_LT(out.find("Downloading (3.00/3.00 MB)"), out.find("Installing update...")) << out;
    EXPECT_LT(out.find("Installing update..."), out.find("Relaunching...")) << out;
    EXPECT_EQ(out.find(MAIN_LOOP), std::string::npos) << out;

    EXPECT_TRUE(eventually([&] { return fs::exists(relaunched()); }));
    EXPECT_TRUE(eventually([&] { return read(relaunched()) == "started 1.29.0\n"; })) << read(relaunched());
    const std::string now = read(appimage());
    EXPECT_EQ(now.size(), 3'000'000u);
    EXPECT_TRUE(now.starts_with("#!/bin/sh\n# test build 1.29.0\n"));
    EXPECT_EQ(fs::status(appimage()).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(names_in(apps()), std::set<std::string>{"Torvo_CLI.AppImage"});
    EXPECT_NE(requests().find(R"("path": "/builds/Torvo_CLI-1.29.0.AppImage")"), std::string::npos);
  }

  // A failed update: the old AppImage as it was, byte for byte and mode, nothing else beside it or
  // in the temporary folder, nothing started.
  void expect_left_as_it_was() {
    EXPECT_EQ(read(appimage()), installed_);
    EXPECT_EQ(fs::status(appimage()).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(names_in(apps()), std::set<std::string>{"Torvo_CLI.AppImage"});
    EXPECT_EQ(downloads_left(), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(relaunched()));
  }

  Sandbox fake_box_;
  Sandbox box_;
  std::unique_ptr<Child> fake_;
  std::string installed_;
};

TEST_F(AppImageUpdate, GoodReleaseIsDownloadedSwappedInAndRelaunched) {
  serve("good");
  auto app = start();
  ASSERT_TRUE(app);
  expect_swapped_and_relaunched(*app);
  EXPECT_NE(requests().find(R"("path": "/index.json")"), std::string::npos);
}

TEST_F(AppImageUpdate, WrongDigestReplacesNothing) {
  serve("bad-digest");
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, START)) << app->out() << app->err();
  const std::string out = app->out();
  EXPECT_NE(out.find("AppImage hash mismatch. Expected: "), std::string::npos) << out;
  EXPECT_LT(out.find("Downloading (3.00/3.00 MB)"), out.find("AppImage hash mismatch")) << out;
  EXPECT_EQ(out.find("Installing update..."), std::string::npos) << out;
  expect_left_as_it_was();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
}

TEST_F(AppImageUpdate, CrashBeforeTheSwapLeavesTheOldOneWhole) {
  serve("stall");
  {
    auto app = start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(fake_->wait_for_line("stalled ", START)) << app->out() << app->err();
    // The partial download sits beside the installed file when the process dies.
    EXPECT_EQ(names_in(apps()).size(), 2u);
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    EXPECT_EQ(app->wait().describe(), "signal 9");
  }
  EXPECT_EQ(read(appimage()), installed_);
  EXPECT_EQ(fs::status(appimage()).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_FALSE(fs::exists(relaunched()));

  // The killed update held its lock only while it ran: the next start updates at once and clears
  // what the crash left.
  auto again = start();
  ASSERT_TRUE(again);
  expect_swapped_and_relaunched(*again);
  EXPECT_EQ(again->out().find("Update in progress"), std::string::npos) << again->out();
  EXPECT_NE(again->out().find("removing an unfinished download"), std::string::npos) << again->out();
}

// A folder that refuses the swap: the interactive update at start-up asks for administrator rights
// and the application's own swap command, run with them, puts the verified download in place.
TEST_F(AppImageUpdate, ARefusedFolderIsSwappedWithTheRightsTheUserGrants) {
  if (::geteuid() != 0) GTEST_SKIP() << "rights to raise need a user that has them: root";
  serve("good");
  auto app = start_without_rights_to_the_folder("grant");
  ASSERT_TRUE(app);
  expect_swapped_and_relaunched(*app);
  const std::string out = app->out();
  EXPECT_TRUE(has_line(
      out, {" ERROR yeb_install::appimage: ",
            "failed to swap app bundle, trying to elevate permissions err=UpdateFailedPermissions("}))
      << out;
  // One prompt, for the AppImage's own swap command with the download's digest.
  const std::string asked = read(pkexec_log());
  EXPECT_EQ(count(asked, "\n"), 1u) << asked;
  // The AppImage as its runtime names it, with no link in the path.
  const std::string installed = (fs::canonical(apps()) / appimage().filename()).string();
  EXPECT_TRUE(asked.starts_with(installed + " _ swap-files --sha256 ")) << asked;
  EXPECT_TRUE(asked.ends_with(" " + installed + "\n")) << asked;
  EXPECT_NE(asked.find((fs::canonical(box_.tmp()) / "torvo-cli-download").string()), std::string::npos)
      << asked;
  EXPECT_EQ(downloads_left(), std::set<std::string>{});
}

// The user dismisses the prompt: the update ends with the authorisation error, start-up goes on and
// the old AppImage is as it was, byte for byte.
TEST_F(AppImageUpdate, ARefusedPromptLeavesTheOldAppImage) {
  if (::geteuid() != 0) GTEST_SKIP() << "rights to raise need a user that has them: root";
  serve("good");
  auto app = start_without_rights_to_the_folder("refuse");
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, START)) << app->out() << app->err();
  const std::string out = app->out();
  EXPECT_NE(out.find("failed to swap app bundle, trying to elevate permissions"), std::string::npos) << out;
  EXPECT_TRUE(
      has_line(out, {" ERROR yeb_desktop::update: ",
                     "Failed to update err=failed to update due to auth error: `Error executing command "
                     "as another user: Request dismissed`"}))
      << out;
  EXPECT_EQ(count(read(pkexec_log()), "\n"), 1u);
  expect_left_as_it_was();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
}

// A read-only file system refuses root as well, so no rights are asked for: the update ends with
// the file system's error before any download, and start-up goes on.
TEST_F(AppImageUpdate, AReadOnlyFileSystemFailsWithoutAPrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a read-only view of the folder needs a mount namespace of root's";
  serve("good");
  auto app = start_on_read_only_file_system();
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->wait_for_line(MAIN_LOOP, START)) << app->out() << app->err();
  const std::string out = app->out();
  EXPECT_TRUE(has_line(
      out, {" ERROR yeb_desktop::update: ", "Failed to update err=Read-only file system (os error 30)"}))
      << out;
  EXPECT_EQ(out.find("trying to elevate permissions"), std::string::npos) << out;
  EXPECT_EQ(read(pkexec_log()), "");  // never called
  EXPECT_EQ(requests().find(R"("path": "/builds/)"), std::string::npos) << requests();
  expect_left_as_it_was();
  EXPECT_EQ(app->stop().describe(), "exit 0") << app->out() << app->err();
}

}  // namespace
