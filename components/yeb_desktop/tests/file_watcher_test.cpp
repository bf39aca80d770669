/*
 * Checks how edits to a settings file become notifications. SettingsWatcher is driven by hand: a
 * test writes the file, then passes a made-up event to handle, so no timing of the system's file
 * events is involved. Its callbacks end in a Recorder, which keeps them as short strings to
 * compare. FolderWatcher is the part tested with real file operations, and that test has to wait
 * for the events to arrive.
 */
#include "yeb_desktop/core/file_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/log.h"
#include "torvo_test_harness/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace yeb_desktop::core::file_watcher;

// A private folder, removed afterwards.
struct TempDir {
  // The folder must be declared before path, which is initialised from it.
  torvo_test_harness::TempDir dir{"file_watcher_test"};
  fs::path path = dir.path();
};

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller sends an event.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

// Records what the watcher publishes as compact lines.
struct Recorder {
  std::vector<std::string> bus;
  std::vector<std::optional<std::string>> pages;
  int halfpost = 0;
  // The callbacks hold a pointer to this recorder, so it must stay in place and outlive the
  // watcher that uses them.
  Outputs outputs() {
    Outputs o;
    o.notify_pages = [this](const std::optional<std::string>& blob) {
      pages.push_back(blob);
      // True means that the pages can still be reached; false would make handle report the end of
      // the task.
      return true;
    };
    o.changed = [this](std::string_view k, const Json& a, const Json& b) {
      bus.push_back("changed " + std::string(k) + " " + a.dump() + " -> " + b.dump());
    };
    o.removed = [this](std::string_view k, const Json& a) {
      bus.push_back("removed " + std::string(k) + " " + a.dump());
    };
    o.added = [this](std::string_view k, const Json& b) {
      bus.push_back("added " + std::string(k) + " " + b.dump());
    };
    o.halfpost = [this] { ++halfpost; };
    return o;
  }
};

// Old keys are walked first, each giving a change, a removal or nothing, and keys found only in
// the new map follow. In the last row b, c and z.y therefore come before a, although a sorts
// first.
TEST(FileWatcher, DiffPublishesChangesAndRemovalsBeforeAdditions) {
  struct Case {
    const char* name;
    const char* old_text;
    const char* new_text;
    std::vector<std::string> bus;
  };
  // The JSON library's own == calls 1 and 1.0 equal, so the second row holds only if the diff also
  // tells the number types apart.
  const Case cases[] = {
      {"unchanged", R"({"a":1,"b":"x"})", R"({"b":"x","a":1})", {}},
      {"integer to float", R"({"a":1})", R"({"a":1.0})", {"changed a 1 -> 1.0"}},
      {"nested change publishes the whole value",
       R"({"o":{"p":1,"q":[1,2]}})",
       R"({"o":{"q":[1,2],"p":2}})",
       {R"(changed o {"p":1,"q":[1,2]} -> {"p":2,"q":[1,2]})"}},
      {"nested reorder is no change", R"({"o":{"p":1,"q":2}})", R"({"o":{"q":2,"p":1}})", {}},
      {"add, remove, change",
       R"({"b":true,"c":"old","z.y":null})",
       R"({"a":false,"c":"new","d":[]})",
       {"removed b true", R"(changed c "old" -> "new")", "removed z.y null", "added a false", "added d []"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    base::log::ScopedCapture capture;
    json_map_diff(Json::parse(c.old_text).get<Map>(), Json::parse(c.new_text).get<Map>(), r.outputs());
    EXPECT_EQ(r.bus, c.bus) << c.name;
    // Each published entry logs one event, and an unchanged key logs none.
    EXPECT_EQ(capture.sink().events().size(), c.bus.size()) << c.name;
  }
  base::log::ScopedCapture capture;
  Recorder r;
  json_map_diff(Json::parse(R"({"k":1})").get<Map>(), Json::parse(R"({"k":2})").get<Map>(), r.outputs());
  EXPECT_EQ(
      capture.sink().lines(),
      std::vector<std::string>{"DEBUG yeb_desktop::file_watcher: Setting change key=\"k\" old=1 new=2"});
}

// Members are destroyed in reverse order, so the watcher goes before the recorder its callbacks
// point to, and the folder goes last.
struct WatcherFixture : ::testing::Test {
  TempDir dir;
  fs::path settings = dir.path / "settings" / "cli.json";
  fs::path cookie = dir.path / "halfpost" / "cookie";
  Recorder rec;
  std::unique_ptr<SettingsWatcher> w;

  void SetUp() override {
    fs::create_directories(settings.parent_path());
    fs::create_directories(cookie.parent_path());
  }
  // The settings must be written before this call, because initialize takes them as the baseline
  // for the first diff.
  void start() {
    w = std::make_unique<SettingsWatcher>(settings, cookie, rec.outputs());
    w->initialize();
  }
  void modified(const fs::path& p, ModifyKind k = ModifyKind::Data) {
    // A failed assertion in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(w->handle(FsEvent{EventKind::Modify, k, {p}}));
  }
};

TEST_F(WatcherFixture, UnchangedSaveNotifiesPagesButPublishesNothing) {
  write(settings, R"({"b":2,"a":1})");
  start();
  write(settings, R"({"a":1, "b":2})");
  modified(settings);
  // Pages get the parsed settings written out again, not the bytes of the file: the space after
  // the comma is gone.
  EXPECT_EQ(rec.pages, (std::vector<std::optional<std::string>>{R"({"a":1,"b":2})"}));
  EXPECT_TRUE(rec.bus.empty());
}

// A file that does not parse must leave the last good settings as the baseline. The repaired file
// is then compared with a=1, b=2, and only b is reported; the pages hear of the repair but not of
// the broken save.
TEST_F(WatcherFixture, InvalidJsonThenRepairPublishesOnlyTheDifferences) {
  write(settings, R"({"a":1,"b":2})");
  start();
  base::log::ScopedCapture capture;
  write(settings, R"({"a":1,"b":)");
  modified(settings);
  EXPECT_TRUE(capture.sink().contains("Failed to get settings"));
  EXPECT_TRUE(rec.pages.empty());
  write(settings, R"({"a":1,"b":3})");
  modified(settings);
  EXPECT_EQ(rec.bus, std::vector<std::string>{"changed b 2 -> 3"});
  EXPECT_EQ(rec.pages.size(), 1u);
}

TEST_F(WatcherFixture, SaveByRenameIsNoBurstAndCreatesNothing) {
  write(settings, R"({"a":1,"b":2})");
  start();
  // An editor writes a sibling, then renames it over the file; between the steps the name is gone.
  fs::rename(settings, dir.path / "settings" / "cli.json~");
  // At this moment the file is missing. Treating that as empty settings would publish the removal
  // of a and b now and their addition after the second rename.
  modified(settings, ModifyKind::Name);
  EXPECT_FALSE(fs::exists(settings));
  write(dir.path / "settings" / "cli.json.tmp", R"({"a":1,"b":2,"c":3})");
  fs::rename(dir.path / "settings" / "cli.json.tmp", settings);
  modified(settings, ModifyKind::Name);
  EXPECT_EQ(rec.bus, std::vector<std::string>{"added c 3"});
}

// Ignored events still make handle return true, since false is kept for ending the task. A file
// counts only by its full path: cli.json one folder deeper does not match.
TEST_F(WatcherFixture, WhichEventsMatchWhichFile) {
  write(settings, "{}");
  start();
  ASSERT_TRUE(w->handle(FsEvent{EventKind::Remove, ModifyKind::Any, {settings}}));
  ASSERT_TRUE(w->handle(FsEvent{EventKind::Access, ModifyKind::Any, {settings}}));
  ASSERT_TRUE(
      w->handle(FsEvent{EventKind::Modify, ModifyKind::Data, {dir.path / "settings" / "other.json"}}));
  ASSERT_TRUE(
      w->handle(FsEvent{EventKind::Modify, ModifyKind::Data, {dir.path / "settings" / "x" / "cli.json"}}));
  EXPECT_TRUE(rec.pages.empty());
  modified(settings, ModifyKind::Metadata);  // metadata counts for the settings file
  EXPECT_EQ(rec.pages.size(), 1u);

  modified(cookie, ModifyKind::Metadata);  // but not for the cookie file
  EXPECT_EQ(rec.halfpost, 0);
  modified(cookie, ModifyKind::Data);
  modified(cookie, ModifyKind::Name);
  ASSERT_TRUE(w->handle(FsEvent{EventKind::Create, ModifyKind::Any, {cookie}}));
  // The three are the Data, Name and Create events; the Metadata one before them was left out.
  EXPECT_EQ(rec.halfpost, 3);
}

TEST_F(WatcherFixture, ClosedMainLoopEndsTheTask) {
  write(settings, "{}");
  Outputs o = rec.outputs();
  // Stands for a main loop that is gone; the other callbacks stay those of the recorder.
  o.notify_pages = [](const std::optional<std::string>&) { return false; };
  SettingsWatcher sw(settings, cookie, o);
  sw.initialize();
  EXPECT_FALSE(sw.handle(FsEvent{EventKind::Modify, ModifyKind::Data, {settings}}));
}

TEST(FolderWatcher, ReportsChangesInTheFolderButNotInSubfolders) {
  TempDir dir;
  fs::create_directories(dir.path / "sub");
  // The lock, the condition and the list are declared before the watcher, so they still exist
  // while it is being destroyed and its callback could run.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  auto w = FolderWatcher::create([&](base::Result<FsEvent, base::IoError> e) {
    ASSERT_TRUE(e.has_value());
    std::lock_guard lock(mu);
    seen.push_back(base::debug(*e));
    cv.notify_all();
  });
  ASSERT_TRUE(w.has_value());
  ASSERT_TRUE((*w)->watch(dir.path).has_value());
  // A folder that does not exist gives an error, and the watch set up before it keeps working.
  EXPECT_FALSE((*w)->watch(dir.path / "missing").has_value());

  // This write must leave no trace in the list below, as the watch does not reach into subfolders.
  write(dir.path / "sub" / "f", "x");
  write(dir.path / "f.tmp", "x");
  fs::rename(dir.path / "f.tmp", dir.path / "f");
  ::chmod((dir.path / "f").c_str(), 0600);
  fs::remove(dir.path / "f");
  const std::string f = "\"" + (dir.path / "f").string() + "\"";
  const std::string tmp = "\"" + (dir.path / "f.tmp").string() + "\"";
  const std::string last = "Event { kind: Remove, paths: [" + f + "] }";
  std::unique_lock lock(mu);
  // Events are expected in order, so once the removal is the last entry, all earlier ones are in
  // the list too. Ten seconds is only the upper limit.
  ASSERT_TRUE(
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty() && seen.back() == last; }));
  // A rename inside the folder shows up as two Name events, the old path first and then the new
  // one.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Event { kind: Create, paths: [" + tmp + "] }",
                      "Event { kind: Modify(Data), paths: [" + tmp + "] }",
                      "Event { kind: Modify(Data), paths: [" + tmp + "] }",
                      "Event { kind: Modify(Name), paths: [" + tmp + "] }",
                      "Event { kind: Modify(Name), paths: [" + f + "] }",
                      "Event { kind: Modify(Metadata), paths: [" + f + "] }",
                      last,
                  }));
}

}  // namespace
