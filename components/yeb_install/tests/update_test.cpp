#include "yeb_install/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../yeb_request/tests/test_server.h"
#include "base/async/runtime.h"
#include "yeb_util/directories.h"
#include "yeb_util/system_info.h"

namespace {

namespace fs = std::filesystem;
using yeb_install::Error;
using yeb_install::UpdateStatus;
using yeb_install::index::UpdatePackage;

std::shared_ptr<base::Runtime> runtime() {
  static auto rt = *base::Runtime::build(base::RuntimeOptions{.worker_threads = 2});
  return rt;
}

uint64_t now_secs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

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
  std::optional<UpdatePackage> offered = UpdatePackage{
      .version = *yeb_install::SemVer::parse("2.0.0"),
      .download_url = *base::Url::parse("https://release.example/x.AppImage"),
      .sha256 = "00",
      .size = 1,
      .cli_path = std::nullopt,
  };
  std::vector<std::string> statuses;

  void SetUp() override {
    lock = *yeb_util::directories::update_lock_path(ctx);
    fs::create_directories(lock.parent_path());
    fs::remove_all(lock);
    metadata = lock.parent_path() / "metadata.json";
    write(metadata, R"({"packaged_as": "appImage"})");
    ::setenv("Y_BUNDLE_METADATA_PATH", metadata.c_str(), 1);
    ctx = yeb_os_shim::Context::new_();
  }
  void TearDown() override { ::unsetenv("Y_BUNDLE_METADATA_PATH"); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

  base::Result<bool, Error> run(bool with_callback = true) {
    std::optional<UpdatePackage> found = offered;
    yeb_install::Check check =
        [found](bool, bool) -> base::Task<base::Result<std::optional<UpdatePackage>, Error>> {
      co_return found;
    };
    std::optional<yeb_install::UpdateStatusCallback> cb;
    auto* out = &statuses;
    if (with_callback) {
      cb = [out](base::mpsc::Receiver<UpdateStatus> rx) -> base::Task<void> {
        while (auto s = co_await rx.recv()) {
          out->push_back(s->kind == UpdateStatus::Kind::Error ? "error: " + s->text : s->text);
        }
      };
    }
    yeb_install::UpdateOptions options;
    yeb_install::PlatformUpdate platform = yeb_install::default_platform_update();
    auto task = yeb_install::update_with(ctx, std::move(cb), options, std::move(check), std::move(platform));
    return base::block_on(*runtime(), std::move(task));
  }
};

TEST_F(Driver, NoReleaseLeavesTheLockAlone) {
  offered.reset();
  auto r = run();
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(statuses.empty());
}

TEST_F(Driver, FreshLockRefuses) {
  const std::string fresh = std::to_string(now_secs() - 10);
  write(lock, fresh);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Update in progress");
  EXPECT_EQ(read(lock), fresh);
}

TEST_F(Driver, UnsupportedPlatformIsReportedNotCelebrated) {
  // An hour-old lock is stale; the update runs, cannot swap anything here, and says so.
  const std::vector<std::string> stale_locks = {std::to_string(now_secs() - 3600),
                                                std::to_string(now_secs() + 100), std::string(), "12\n"};
  for (const std::string& stale : stale_locks) {
    SCOPED_TRACE(stale);
    statuses.clear();
    write(lock, stale);
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::UnsupportedPlatform);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting Update...", "error: unsupported platform"}));
    EXPECT_FALSE(fs::exists(lock));
  }
  auto quiet = run(false);  // nobody listens: the same outcome
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().kind(), Error::Kind::UnsupportedPlatform);
}

TEST_F(Driver, LockPathThatIsAFolderFailsTheWrite) {
  fs::create_directories(lock);
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Io);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(Driver, PackageManagerInstallationsAreRefusedFirst) {
  write(metadata, R"({"packaged_as": "deb"})");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "failed to update: `Please use your package manager to update Torvo CLI`");
  EXPECT_FALSE(fs::exists(lock));
  write(metadata, "null");
  auto passes = run();
  ASSERT_FALSE(passes);
  EXPECT_EQ(passes.error().kind(), Error::Kind::UnsupportedPlatform);
}

TEST(LockText, StartTimes) {
  using yeb_install::detail::parse_lock_time;
  EXPECT_EQ(parse_lock_time("1700000000"), 1700000000u);
  EXPECT_EQ(parse_lock_time("+5"), 5u);
  for (const char* bad : {"", "12\n", " 12", "-1", "99999999999999999999", "1a"})
    EXPECT_EQ(parse_lock_time(bad), 0u) << bad;
  using yeb_install::detail::lock_is_fresh;
  EXPECT_TRUE(lock_is_fresh(1000000, 1000000 - 3599));
  EXPECT_FALSE(lock_is_fresh(1000000, 1000000 - 3600));
  EXPECT_FALSE(lock_is_fresh(1000000, 1000001));
}

// ---- the check against a release server ----

std::string index_with(const std::string& versions) {
  const std::string triple = yeb_install::manifest().target_triple.text();
  return R"({"supported":[{"architecture":"x86_64","variant":"full","targetTriple":")" + triple +
         R"("}],"versions":[)" + versions + "]}";
}
std::string release(const std::string& v, const std::string& extra = "",
                    const std::string& triple = yeb_install::manifest().target_triple.text()) {
  return R"({"version":")" + v +
         R"(","packages":[{"architecture":"x86_64","variant":"full","targetTriple":")" + triple +
         R"(","download":"/dl/)" + v + R"(.AppImage","sha256":"ab","size":3}])" + extra + "}";
}

TEST(CheckAgainstServer, Table) {
  const auto id = yeb_util::system_info::get_system_id();
  if (!id) GTEST_SKIP() << "this machine has no identifier";
  const bool zero = yeb_install::index::system_threshold(*id, yeb_install::current_version()) == 0;
  const uint64_t now = now_secs();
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
    auto base = *base::Url::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/some/where?k=v");
    auto ctx = yeb_os_shim::Context::new_();
    auto task = yeb_install::check_for_updates_from(base, ctx, c.ignore_rollout, true);
    auto got = base::block_on(*runtime(), std::move(task));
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

}  // namespace
