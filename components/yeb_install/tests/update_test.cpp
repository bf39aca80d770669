/*
 * Runs the self-update against a real lock file, real files in a temporary folder and loopback
 * servers. Driver calls update_with with a check that yields `offered` and a platform step a test
 * may replace, and gathers the status texts. AppImage builds on it: it serves a small shell script
 * as the new release and lets the real swap step work on a scratch copy. The tests then compare
 * the result with the statuses, the files left behind and the lock. Settings reach the code
 * through process-wide environment variables, so they must be set before an update starts. The
 * later tests call the release check directly and use neither fixture.
 */
#include "yeb_install/update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/async/runtime.h"
#include "yeb_https_testing/test_server.h"
#include "yeb_util/directories.h"
#include "yeb_util/system_info.h"

namespace {

namespace fs = std::filesystem;
using yeb_install::Error;
using yeb_install::UpdateStatus;
using yeb_install::index::UpdatePackage;

// Built on first use and then shared. The first call may come from several threads at once, as in
// UpdatesStartedTogetherTakeTheLockOnce; the function-local static still builds it once.
std::shared_ptr<base::Runtime> runtime() {
  static auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  return rt;
}

uint64_t now_secs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// A file that can't be opened reads as an empty string, which lets marker_says poll before the
// marker exists.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---- the driver ----

struct Driver : ::testing::Test {
  yeb_os_shim::Context ctx = yeb_os_shim::Context::new_();
  fs::path lock;
  fs::path metadata;
  // The digest "00" is far shorter than the 64 hex digits of a SHA-256, so this default can't pass
  // as a real package; AppImage replaces the address, digest and size. Resetting the optional
  // stands for "no release found".
  std::optional<UpdatePackage> offered = UpdatePackage{
      .version = *yeb_install::SemVer::parse("2.0.0"),
      .download_url = *base::Url::parse("https://release.example/x.AppImage"),
      .sha256 = "00",
      .size = 1,
      .cli_path = std::nullopt,
  };
  // Filled by the callback in run() and not emptied there, so a test that runs several updates
  // clears it between them.
  std::vector<std::string> statuses;
  // While empty, run() takes default_platform_update(), which is how tests reach the real choice
  // of platform step.
  std::optional<yeb_install::PlatformUpdate> platform;
  yeb_install::UpdateOptions options;

  // APPIMAGE is cleared first, because a value inherited from the shell would change which
  // platform step the default picks.
  void SetUp() override {
    ::unsetenv("APPIMAGE");
    lock = *yeb_util::directories::update_lock_path(ctx);
    fs::create_directories(lock.parent_path());
    // remove_all also takes away a folder, which LockPathThatIsAFolderFailsTheWrite puts at this
    // path and TearDown doesn't remove.
    fs::remove_all(lock);
    metadata = lock.parent_path() / "metadata.json";
    write(metadata, R"({"packaged_as": "appImage"})");
    ::setenv("Y_BUNDLE_METADATA_PATH", metadata.c_str(), 1);
    // Made again after the variable and the metadata file are in place, so the test works with a
    // context created under these settings.
    ctx = yeb_os_shim::Context::new_();
  }
  void TearDown() override { ::unsetenv("Y_BUNDLE_METADATA_PATH"); }
  // The temporary stream is closed at the end of the statement, so the text is on disk when the
  // function returns. An existing file is truncated in place and keeps its ordinary permission
  // bits.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

  // Runs one update to its end on the calling thread. It can be called repeatedly in one test:
  // offer, options and platform step are copied from the fixture on each call, so changes made
  // between calls take effect. Without a callback, nothing is added to `statuses`.
  base::Result<bool, Error> run(bool with_callback = true) {
    std::optional<UpdatePackage> found = offered;
    // A lambda coroutine reads its captures through the lambda object, not from its own frame, so
    // the object has to live until the coroutine ends. Moving `check` into update_with passes that
    // duty on.
    yeb_install::Check check =
        [found](bool, bool) -> base::Task<base::Result<std::optional<UpdatePackage>, Error>> {
      co_return found;
    };
    std::optional<yeb_install::UpdateStatusCallback> cb;
    auto* out = &statuses;
    if (with_callback) {
      // Collects statuses until recv() yields nothing. The tests read the vector without a lock as
      // soon as run() returns, so they count on this loop having ended by then.
      cb = [out](base::mpsc::Receiver<UpdateStatus> rx) -> base::Task<void> {
        while (auto s = co_await rx.recv()) {
          switch (s->kind) {
            case UpdateStatus::Kind::Error:
              out->push_back("error: " + s->text);
              break;
            case UpdateStatus::Kind::Percent:
              // The cast drops the fraction: 99.9 is recorded as "99%", so "100%" appears only
              // once the value has really reached 100.
              out->push_back(std::to_string(static_cast<int>(s->percent)) + "%");
              break;
            case UpdateStatus::Kind::Exit:
              out->push_back("exit");
              break;
            case UpdateStatus::Kind::Message:
              out->push_back(s->text);
              break;
          }
        }
      };
    }
    // Copied, not moved, so a test that loops over cases keeps its platform step for the next run.
    yeb_install::PlatformUpdate chosen = platform ? *platform : yeb_install::default_platform_update();
    auto task = yeb_install::update_with(ctx, std::move(cb), options, std::move(check), std::move(chosen));
    return base::block_on(*runtime(), std::move(task));
  }
};

// A run that finds nothing is a success holding false, as opposed to an error, and ends before the
// lock file or the status callback comes into play.
TEST_F(Driver, NoReleaseLeavesTheLockAlone) {
  offered.reset();
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(statuses.empty());
}

// Holds the update lock the way a live update in another process does.
struct HeldLock {
  int fd;
  // flock belongs to the open file description, so this lock also conflicts with a second open()
  // in the same process; that is why one test process can play both updates. O_CLOEXEC keeps a
  // started program from inheriting the descriptor and with it the lock.
  explicit HeldLock(const fs::path& p) : fd(::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // EXPECT rather than ASSERT, since ASSERT returns from the function and can't be used in a
    // constructor.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor drops the lock but leaves the file on disk, just as the end of a killed
  // process does.
  ~HeldLock() { ::close(fd); }
};

// A platform part that succeeds without doing anything.
yeb_install::PlatformUpdate succeeding() {
  return [](UpdatePackage, base::mpsc::Sender<UpdateStatus>, bool,
            bool) -> base::Task<base::Result<void, Error>> { co_return base::Result<void, Error>(); };
}

// The platform step would succeed, so getting past the lock by mistake would show up as a success.
// The unchanged text shows that a refused update doesn't overwrite the holder's file.
TEST_F(Driver, ALiveUpdateKeepsOthersOut) {
  platform = succeeding();
  write(lock, "1700000000");
  HeldLock held(lock);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Update in progress");
  EXPECT_EQ(read(lock), "1700000000");
  EXPECT_TRUE(statuses.empty());
}

// Whatever a lock file says, nobody holds it once its update has ended, however it ended: a killed
// update's file (a time just written) keeps nobody out.
TEST_F(Driver, ALockFileNobodyHoldsIsTakenWhateverItSays) {
  // Stays empty if the platform step didn't run, which differs from having read an empty lock
  // file.
  std::optional<std::string> seen;
  platform = [this, &seen](UpdatePackage, base::mpsc::Sender<UpdateStatus>, bool,
                           bool) -> base::Task<base::Result<void, Error>> {
    // The lock file is gone after a successful run, so its text can only be seen from inside the
    // platform step.
    seen = read(lock);
    co_return base::Result<void, Error>();
  };
  const uint64_t now = now_secs();
  struct Case {
    const char* name;
    std::optional<std::string> before;
  };
  // Two cases catch a file that is overwritten without being truncated. Ten new digits over forty
  // nines would leave thirty nines behind, too large for stoull, which then throws. Ten digits
  // over ten digits and a line end would leave the line end.
  const Case cases[] = {
      {"absent", std::nullopt},
      {"left by a killed update", std::to_string(now - 10)},
      {"future", std::to_string(now + 100)},
      {"empty", std::string()},
      {"line end", std::to_string(now) + "\n"},
      {"longer than the new time", std::string(40, '9')},
      {"garbage", "soon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock);
    seen.reset();
    if (c.before) write(lock, *c.before);
    auto r = run();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(*r);
    ASSERT_TRUE(seen);
    const uint64_t stored = std::stoull(*seen);
    // stoull stops at the first character that isn't a digit, so "1700000000\n" would parse
    // without complaint; turning the number back into text and comparing exposes the extra
    // character.
    EXPECT_EQ(*seen, std::to_string(stored));  // digits only, no line end
    EXPECT_GE(stored, now);
    EXPECT_FALSE(fs::exists(lock));  // released after a successful run
  }
}

// A folder can't be opened for writing, and this must surface as an I/O error, not as another
// update in progress.
TEST_F(Driver, LockPathThatIsAFolderFailsTheWrite) {
  platform = succeeding();
  fs::create_directories(lock);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(statuses.empty());
}

// One thread of the eight wins and stays inside the platform step until the other seven have been
// refused. Without that wait a quick winner could release the lock and let a later thread succeed
// as well.
TEST_F(Driver, UpdatesStartedTogetherTakeTheLockOnce) {
  constexpr int N = 8;
  std::atomic<int> entered = 0;
  std::atomic<int> refused = 0;
  std::mutex m;
  std::condition_variable cv;
  // The winner holds the lock until every other update has been answered.
  platform = [&](UpdatePackage, base::mpsc::Sender<UpdateStatus>, bool,
                 bool) -> base::Task<base::Result<void, Error>> {
    ++entered;
    // Waiting on the condition variable blocks its thread, so it is handed to base::blocking
    // instead of being done in the coroutine itself.
    co_await base::blocking([&] {
      std::unique_lock lk(m);
      // The limit keeps a failing test from hanging: if two updates got in, `refused` could not
      // reach 7 while both wait, and the counts below would then report it.
      cv.wait_for(lk, std::chrono::seconds(30), [&] { return refused == N - 1; });
    });
    co_return base::Result<void, Error>();
  };
  std::optional<UpdatePackage> found = offered;
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (int i = 0; i < N; ++i) {
    threads.emplace_back([&] {
      yeb_install::Check check =
          [found](bool, bool) -> base::Task<base::Result<std::optional<UpdatePackage>, Error>> {
        co_return found;
      };
      // update_with is called directly because run() would have all threads share `statuses`. Each
      // call gets its own copy of the platform step.
      auto task = yeb_install::update_with(ctx, std::nullopt, {}, std::move(check), *platform);
      auto r = base::block_on(*runtime(), std::move(task));
      if (r) {
        // An error of any other kind is counted nowhere, so it shows as totals that don't add up
        // to 8.
        ++succeeded;
      } else if (r.error().kind() == Error::Kind::UpdateInProgress) {
        // The count changes under the mutex although it is atomic; otherwise the change and its
        // notification could fall between the winner's test of the predicate and its going to
        // sleep, and the wake-up would be lost.
        std::lock_guard lk(m);
        ++refused;
        cv.notify_all();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(succeeded, 1);
  EXPECT_EQ(refused, N - 1);
}

// Only a running AppImage updates itself; every other installation, whatever its metadata says or
// without any, is told to use its package manager before anything is locked or shown.
TEST_F(Driver, AnythingButARunningAppImageIsToldToUseThePackageManager) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;
  };
  // With `platform` empty and APPIMAGE unset, the default step is in charge, so even metadata that
  // says AppImage isn't enough.
  const Case cases[] = {
      {"no metadata file", std::nullopt},
      {"metadata null", "null"},
      {"metadata says AppImage", R"({"packaged_as": "appImage"})"},
      {"metadata says deb", R"({"packaged_as": "deb"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses.clear();
    fs::remove(metadata);
    if (c.metadata) write(metadata, *c.metadata);
    // Each case gets a context created after its metadata file was written, so nothing carries
    // over from the case before.
    ctx = yeb_os_shim::Context::new_();
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "failed to update: `Please use your package manager to update Torvo CLI`");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(statuses.empty());
  }
  // A package-manager installation is refused even when it runs from an AppImage-like file.
  write(metadata, R"({"packaged_as": "deb"})");
  // Even a platform step that would succeed isn't reached when the metadata names a package. The
  // context is still the one from the last case, which had the same "deb" metadata.
  platform = succeeding();
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "failed to update: `Please use your package manager to update Torvo CLI`");
}

// ---- the AppImage swap ----

constexpr std::string_view OLD_APP = "#!/bin/sh\necho old > \"$TORVO_TEST_MARKER\"\n";
// Started by the hand-off, it writes the arguments it got.
constexpr std::string_view NEW_APP = "#!/bin/sh\necho \"new $*\" > \"$TORVO_TEST_MARKER\"\n";
// Belongs to the exact bytes of NEW_APP: when the script changes, this must change too, or
// GoodPackageSwapsInAndHandsOff fails with a hash mismatch. The comparison is by text, so it has
// to stay in lower case.
constexpr const char* NEW_APP_SHA256 = "f3ea79b9b160d4b2e3b7396c4dd6a38c2125a4655e9ca4632a92a3b00fd14e92";

// Puts an old script in a scratch folder and offers a new one from a loopback server, with the
// real swap step in between. Each script writes its own text to the marker file, which tells which
// of them was started and with what arguments.
struct AppImage : Driver {
  fs::path folder;
  fs::path app;
  fs::path marker;
  // Exit codes the swap step asked for, recorded in place of ending the test process.
  std::vector<int> exits;
  std::unique_ptr<TestServer> server;

  void SetUp() override {
    // Must come first: it resets the lock and the environment, on which the rest builds.
    Driver::SetUp();
    // mkdtemp replaces the six X in the string itself, so the string must be writable and holds
    // the real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "appimage-XXXXXX").native();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder = tmpl;
    app = folder / "Torvo_CLI-x86_64.AppImage";
    // Lies next to the folder, not in it, so folder_entries() lists just what the update left. For
    // a folder "appimage-ab12cd" the marker is "appimage-ab12cd.marker".
    marker = folder.parent_path() / (folder.filename().native() + ".marker");
    write(app, std::string(OLD_APP));
    fs::permissions(app, fs::perms(0755));
    ::setenv("TORVO_TEST_MARKER", marker.c_str(), 1);
    // Only one path delivers the new script; any other gets a 404 with a short HTML body, which
    // the error-page case downloads in place of a package.
    server = std::make_unique<TestServer>([](const TestRequest& r) {
      const std::string body = r.path == "/dl/new.AppImage" ? std::string(NEW_APP) : "<html>gone</html>";
      return std::string(r.path == "/dl/new.AppImage" ? "200 OK" : "404 Not Found") +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    });
    // Needs the server's port, so it can't move above the server's creation.
    offer("/dl/new.AppImage", NEW_APP_SHA256);
    yeb_install::AppImageUpdate swap;
    swap.appimage = app;
    // The real exit would end the test program before it could check anything.
    swap.exit_process = [this](int status) { exits.push_back(status); };
    platform = yeb_install::appimage_update(std::move(swap));
  }
  void TearDown() override {
    ::unsetenv("TORVO_TEST_MARKER");
    // The marker is outside the folder and needs its own removal; removing one that was not
    // written is no error.
    fs::remove_all(folder);
    fs::remove(marker);
    Driver::TearDown();
  }
  // The size stays that of the new script whatever the path or digest, so the bad-download cases
  // vary only those two.
  void offer(const std::string& path, const std::string& sha256) {
    offered->download_url = *base::Url::parse("http://127.0.0.1:" + std::to_string(server->port()) + path);
    offered->sha256 = sha256;
    offered->size = NEW_APP.size();
  }
  // The order of a directory listing is unspecified. The tests compare with a single name, where
  // this doesn't matter; a longer expected list would have to be sorted first.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().native());
    return names;
  }
  // The hand-off runs on its own; wait for what it writes.
  bool marker_says(const std::string& text) const {
    // The whole text must match, so a marker caught half-written is simply read again. The steady
    // clock keeps the 30-second limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (read(marker) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The new file keeps the installed one's permission bits (here without access for others) but not
// its set-user-ID bit, and the relaunch opens the dashboard only when the update was asked to.
TEST_F(AppImage, GoodPackageSwapsInAndHandsOff) {
  for (const bool dashboard : {false, true}) {
    SCOPED_TRACE(dashboard ? "relaunch with the dashboard" : "relaunch without the dashboard");
    // The first pass has swapped in the new script, so the old one is put back for the second.
    write(app, std::string(OLD_APP));
    // The mode is set after the write because writing to a file can clear its set-user-ID bit. Of
    // 04750, the new file should have 0750.
    ASSERT_EQ(::chmod(app.c_str(), 04750), 0);
    fs::remove(marker);
    statuses.clear();
    exits.clear();
    options.relaunch_dashboard = dashboard;
    auto r = run();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(*r);
    EXPECT_EQ(read(app), NEW_APP);
    EXPECT_EQ(fs::status(app).permissions(), fs::perms(0750));
    EXPECT_EQ(folder_entries(),
              std::vector<std::string>{app.filename().native()});  // no download, no old copy
    // The script echoes "new $*". Without arguments "$*" is empty and the space remains, giving
    // "new \n"; with the flag it gives "new --no-dashboard\n".
    EXPECT_TRUE(marker_says(dashboard ? "new \n" : "new --no-dashboard\n")) << read(marker);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(lock));
    // Eight is one starting text, the first two progress texts and the five closing ones. More
    // progress reports may lie between them, so the list is checked from both ends. The size also
    // keeps the iterator ranges below valid.
    ASSERT_GE(statuses.size(), 8u);
    EXPECT_EQ(statuses.front(), "Starting Update...");
    EXPECT_EQ(std::vector<std::string>(statuses.begin() + 1, statuses.begin() + 3),
              (std::vector<std::string>{"100%", "Downloading (0.00/0.00 MB)"}));
    EXPECT_EQ(std::vector<std::string>(statuses.end() - 5, statuses.end()),
              (std::vector<std::string>{"100%", "Unpacking update...", "Installing update...",
                                        "Relaunching...", "exit"}));
  }
}

TEST_F(AppImage, BadDownloadLeavesTheOldFileAlone) {
  // The right digest in capitals: it must be refused too, which fixes that digests are compared as
  // exact text.
  const std::string upper = [] {
    std::string u = NEW_APP_SHA256;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  struct Case {
    const char* name;
    std::string path;
    std::string sha256;
  };
  const Case cases[] = {
      {"wrong digest", "/dl/new.AppImage", std::string(64, '0')},
      {"digest in upper case", "/dl/new.AppImage", upper},
      {"error page", "/dl/missing.AppImage", NEW_APP_SHA256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statuses.clear();
    // The error page is reported as a hash mismatch like the others: the digest of the received
    // body decides, not the HTTP status.
    offer(c.path, c.sha256);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::UpdateFailed);
    EXPECT_TRUE(r.error().text().starts_with("AppImage hash mismatch. Expected: " + c.sha256 + ", Actual: "))
        << r.error().text();
    EXPECT_EQ(statuses.back(), "error: " + r.error().display());
    EXPECT_EQ(read(app), OLD_APP);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{app.filename().native()});
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(lock));
  }
}

TEST(AppImageAddresses, OnlyHttpsOrThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://release.example/x.AppImage", true},
      {"http://127.0.0.1:8080/x.AppImage", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost/x", true},
      {"http://[::1]:9/x", true},
      {"http://release.example/x.AppImage", false},
      {"http://127.0.0.1.release.example/x", false},
      {"http://localhost.release.example/x", false},
      {"http://128.0.0.1/x", false},
      {"http://127.0.0.1@release.example/x", false},
      {"http://LOCALHOST:1/x", true},
      {"ftp://127.0.0.1/x", false},
      {"file:///tmp/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(yeb_install::detail::download_allowed(*base::Url::parse(c.url)), c.allowed)
        << c.url << " host " << base::Url::parse(c.url)->host() << " scheme "
        << base::Url::parse(c.url)->scheme();
  }
}

TEST_F(AppImage, InsecureAddressIsRefusedBeforeAnyDownload) {
  // Only the address changes; the digest and size from SetUp would still fit the new script, so
  // the address alone causes the refusal.
  offered->download_url = *base::Url::parse("http://release.example/new.AppImage");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "failed to update: `refusing to download an update from an insecure address: "
            "http://release.example/new.AppImage`");
  EXPECT_EQ(read(app), OLD_APP);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{app.filename().native()});
}

TEST_F(AppImage, UnwritableFolderIsAClearError) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes to every folder";
  // Without write permission on the folder no new file can be created in it, though the AppImage
  // itself is still writable.
  fs::permissions(folder, fs::perms(0555));
  auto r = run();
  // Restored before the first ASSERT, which would leave the test at once; TearDown couldn't empty
  // a read-only folder.
  fs::permissions(folder, fs::perms(0755));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::UpdateFailedPermissions);
  EXPECT_NE(r.error().display().find(folder.native()), std::string::npos) << r.error().display();
  EXPECT_EQ(read(app), OLD_APP);
}

TEST_F(AppImage, ChosenWhenAppImageNamesTheRunningFile) {
  // Drops the step made in SetUp, whose exit is only recorded, so that the default one is chosen
  // from APPIMAGE.
  platform.reset();
  offer("/dl/new.AppImage", std::string(64, '0'));  // fails before the real exit could run
  ::setenv("APPIMAGE", app.c_str(), 1);
  auto r = run();
  ::unsetenv("APPIMAGE");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("AppImage hash mismatch")) << r.error().display();
  ::setenv("APPIMAGE", (folder / "not-there").c_str(), 1);
  // A variable naming a file that doesn't exist doesn't count as running from an AppImage, so the
  // answer is the package-manager text, not a download error.
  auto missing = run();
  ::unsetenv("APPIMAGE");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "failed to update: `Please use your package manager to update Torvo CLI`");
}

// What a killed update left beside the AppImage goes at the next start, unless an update that is
// still running holds the lock; other files of the folder stay.
TEST_F(AppImage, LeftoversOfAKilledUpdateAreRemovedAtStart) {
  // Leftovers are hidden files named ".Torvo_CLI-x86_64.AppImage.update-" plus six letters or
  // digits. "not-six" has seven characters and a dash, so it must be taken for someone else's
  // file.
  const std::string prefix = "." + app.filename().native() + ".update-";
  const fs::path partial = folder / (prefix + "a1B2c3");
  const fs::path whole = folder / (prefix + "Zz9Yy8");
  const fs::path other = folder / (prefix + "not-six");
  auto make = [&] {
    write(partial, "#!/bin/sh\n# half");
    write(whole, std::string(NEW_APP));
    write(other, "mine");
  };
  make();
  ::setenv("APPIMAGE", app.c_str(), 1);
  {
    // While the lock is held, the same files could belong to a running update, so the clean-up has
    // to leave them.
    HeldLock held(lock);
    base::block_on(*runtime(), yeb_install::clean_update_leftovers(ctx));
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(whole));
  }
  // HeldLock has let go but its file is still there; this call takes the lock, removes the
  // leftovers and removes the lock file as well.
  base::block_on(*runtime(), yeb_install::clean_update_leftovers(ctx));
  ::unsetenv("APPIMAGE");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(whole));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(read(app), OLD_APP);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(DownloadingText, MegabytesOfAMillionBytes) {
  // 12,500,000 bytes give 12.50; with units of 1,048,576 bytes the text would say 11.92.
  EXPECT_EQ(yeb_install::detail::downloading_text(12'500'000, 150'350'000), "Downloading (12.50/150.35 MB)");
  EXPECT_EQ(yeb_install::detail::downloading_text(0, 0), "Downloading (0.00/0.00 MB)");
}

// ---- the check against a release server ----

std::string index_with(const std::string& versions) {
  // The index names the running build's own target, so the system counts as supported wherever the
  // tests run.
  const std::string triple = yeb_install::manifest().target_triple.text();
  return R"({"supported":[{"architecture":"x86_64","variant":"full","targetTriple":")" + triple +
         R"("}],"versions":[)" + versions + "]}";
}
// `extra` is pasted right after the packages array, so it has to start with a comma, as the
// rollout texts below do.
std::string release(const std::string& v, const std::string& extra = "",
                    const std::string& triple = yeb_install::manifest().target_triple.text()) {
  return R"({"version":")" + v +
         R"(","packages":[{"architecture":"x86_64","variant":"full","targetTriple":")" + triple +
         R"(","download":"/dl/)" + v + R"(.AppImage","sha256":"ab","size":3}])" + extra + "}";
}

TEST(CheckAgainstServer, Table) {
  const auto id = yeb_util::system_info::get_system_id();
  if (!id) GTEST_SKIP() << "this machine has no identifier";
  // A rollout that has just begun reaches only machines whose threshold is 0, so the expected
  // result of that case depends on the machine and is worked out here.
  const bool zero = yeb_install::index::system_threshold(*id, yeb_install::current_version()) == 0;
  const uint64_t now = now_secs();
  // The window is 1,000,060 seconds long with 1,000,000 gone, about 99.99 percent. In `just_begun`
  // one second of roughly a billion has passed.
  const std::string in_window = R"(,"rollout":{"start":)" + std::to_string(now - 1'000'000) + R"(,"end":)" +
                                std::to_string(now + 60) + "}";
  const std::string just_begun = R"(,"rollout":{"start":)" + std::to_string(now - 1) + R"(,"end":)" +
                                 std::to_string(now + 1'000'000'000) + "}";
  struct Case {
    const char* name;
    std::string status;
    std::string body;
    bool ignore_rollout;
    std::string want;
  };
  // The versions assume a running build from 1.27.0 up to but not including 1.28.0, so they have
  // to move along with the product's version. The cases under 404 show that the body decides, not
  // the status: a valid index is used and a page fails to decode.
  const Case cases[] = {
      {"newer", "200 OK", index_with(release("1.28.0")), false, "1.28.0 /dl/1.28.0.AppImage"},
      {"same", "200 OK", index_with(release("1.27.0")), false, ""},
      {"older", "200 OK", index_with(release("1.26.3")), false, ""},
      {"other platform", "200 OK", index_with(release("9.0.0", "", "aarch64-pc-windows-msvc")), false, ""},
      {"not served here", "200 OK", R"({"supported":[],"versions":[]})", false,
       "error: your system is not supported on this channel"},
      {"rollout nearly over", "200 OK", index_with(release("1.28.0", in_window)), false,
       "1.28.0 /dl/1.28.0.AppImage"},
      {"rollout just begun", "200 OK", index_with(release("1.28.0", just_begun)), false,
       zero ? "1.28.0 /dl/1.28.0.AppImage" : ""},
      {"rollout ignored", "200 OK", index_with(release("1.28.0", just_begun)), true,
       "1.28.0 /dl/1.28.0.AppImage"},
      {"malformed", "200 OK", R"({"supported":[],"versions":)", false, "error: error decoding response body"},
      {"index under 404", "404 Not Found", index_with(release("1.28.0")), false,
       "1.28.0 /dl/1.28.0.AppImage"},
      {"page under 404", "404 Not Found", "<html>not found</html>", false,
       "error: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    TestServer server([&](const TestRequest& r) {
      path = r.path;
      return c.status + "\r\nContent-Length: " + std::to_string(c.body.size()) +
             "\r\nConnection: close\r\n\r\n" + c.body;
    });
    // The path "/some/where" is dropped in favour of "/index.json", while the query "k=v" is kept,
    // both for the index request and for the package address.
    auto base = *base::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/some/where?k=v");
    auto ctx = yeb_os_shim::Context::new_();
    auto task = yeb_install::check_for_updates_from(base, ctx, c.ignore_rollout, true);
    auto got = base::block_on(*runtime(), std::move(task));
    // The three outcomes become one text to compare: an error, a version with its path, or an
    // empty string for no update.
    std::string text;
    if (!got) {
      text = "error: " + got.error().display();
    } else if (*got) {
      text = (*got)->version.text() + " " + std::string((*got)->download_url.path());
      EXPECT_EQ((*got)->download_url.query(), "k=v");
    }
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(path, "/index.json?k=v");
  }
}

TEST(CheckAgainstServer, UnreachableServerIsAnHttpError) {
  int port;
  {
    // The server lives just long enough to be given a port; once it is destroyed, nothing listens
    // there and the connection fails.
    TestServer gone([](const TestRequest&) { return std::string(); });
    port = gone.port();
  }
  auto base = *base::Url::parse("http://127.0.0.1:" + std::to_string(port));
  auto ctx = yeb_os_shim::Context::new_();
  auto task = yeb_install::check_for_updates_from(base, ctx, false, true);
  auto got = base::block_on(*runtime(), std::move(task));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Error::Kind::Http);
}

// A server that accepts and never answers holds the fetch only until its limit, not the client's
// wait for each read.
TEST(CheckAgainstServer, SilentServerEndsAtTheFetchLimit) {
  TestServer silent([](const TestRequest&) { return std::string(); }, /*answer=*/false);
  auto base = *base::Url::parse("http://127.0.0.1:" + std::to_string(silent.port()));
  auto task = yeb_install::pull(base, yeb_install::index::Channel::Stable, base::Duration::from_millis(300));
  auto got = base::block_on(*runtime(), std::move(task));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), Error::Kind::Http);
  // A refused connection is an Http error too, so the kind alone wouldn't show that the
  // 300-millisecond limit ended the fetch.
  EXPECT_NE(base::debug(got.error()).find("TimedOut"), std::string::npos) << base::debug(got.error());
}

}  // namespace
