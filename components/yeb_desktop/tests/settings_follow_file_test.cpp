// The running process's settings follow the settings file: another program's change (the
// command-line tools, an editor) counts at once, a telemetry opt-out included.

#include <gtest/gtest.h>

#include <fstream>

#include "torvo_test_harness/scoped_env.h"
#include "torvo_test_harness/temp_dir.h"
#include "yeb_desktop/core/file_watcher.h"
#include "yeb_settings/json_store.h"
#include "yeb_settings/settings.h"
#include "yeb_telemetry/util.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::core::file_watcher;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

std::optional<Json> setting(std::string_view key) { return *yeb_settings::settings::get_value(key); }

TEST(RunningSettings, FollowTheFileAndTheTelemetryOptOutWithThem) {
  torvo_test_harness::ScopedEnv env;
  env.unset("Y_DISABLE_TELEMETRY");
  torvo_test_harness::TempDir dir("settings_follow");
  const fs::path file = dir.path() / "cli.json";
  write(file, R"({"telemetry.enabled": true, "kept": 1})");
  ASSERT_TRUE(yeb_settings::JsonStore::load_into_global(file));
  SettingsWatcher watcher(file, std::nullopt, Outputs{});
  watcher.initialize();
  EXPECT_FALSE(yeb_telemetry::util::telemetry_is_disabled());

  // A change of this process that has not reached the file yet.
  {
    auto& data = yeb_settings::SETTINGS_DATA();
    std::unique_lock lock(data.lock);
    (*data.map)["this.process"] = "pending";
  }
  write(file, R"({"telemetry.enabled": false, "kept": 1, "added": "x"})");
  ASSERT_TRUE(watcher.handle(FsEvent{EventKind::Modify, ModifyKind::Data, {file}}));
  EXPECT_TRUE(yeb_telemetry::util::telemetry_is_disabled());
  EXPECT_EQ(setting("added"), Json("x"));
  EXPECT_EQ(setting("kept"), Json(1));
  EXPECT_EQ(setting("this.process"), Json("pending"));

  write(file, R"({"kept": 1})");
  ASSERT_TRUE(watcher.handle(FsEvent{EventKind::Modify, ModifyKind::Data, {file}}));
  EXPECT_FALSE(yeb_telemetry::util::telemetry_is_disabled());
  EXPECT_EQ(setting("added"), std::nullopt);
  EXPECT_EQ(setting("this.process"), Json("pending"));

  // An unreadable save changes nothing.
  write(file, R"({"telemetry.enabled": false)");
  ASSERT_TRUE(watcher.handle(FsEvent{EventKind::Modify, ModifyKind::Data, {file}}));
  EXPECT_FALSE(yeb_telemetry::util::telemetry_is_disabled());
  EXPECT_EQ(setting("kept"), Json(1));
}

}  // namespace
