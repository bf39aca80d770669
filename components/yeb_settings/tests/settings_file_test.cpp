/*
 * Exercises how the settings file is created, parsed, saved and recovered, including crashes,
 * failing writes and several processes at once. A save first writes a complete copy beside the
 * file, then truncates and rewrites the file; a later read restores from that copy if the rewrite
 * was cut short. set_after_truncate_hook lets a test act at the point between those steps. Tests
 * that need the process-wide copy, or that die midway, run in a child so that this process stays
 * as it was.
 */
#include "../src/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "base/log.h"
#include "support.h"
#include "yeb_settings/json_store.h"
#include "yeb_settings/settings.h"

namespace yeb_settings {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::run_in_child;
using testing::TempHome;
using testing::write_file;

class SettingsFile : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path file = home.settings_file();
};

TEST_F(SettingsFile, FirstReadCreatesFolderAndEmptyObject) {
  // The umask belongs to the whole process, so it is fixed for a predictable result (0666 without
  // 022 is 0644) and put back at the end.
  mode_t old = umask(022);
  auto map = JsonStore::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_TRUE(map->empty());
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_EQ(file_mode(file), 0644u);  // the default mode; only a save creates it private

  // Removed so that the save has to create the file and choose its mode itself.
  std::filesystem::remove(file);
  ASSERT_TRUE(OldSettings::memory(Map{}).save_to_file());
  EXPECT_EQ(file_mode(file), 0600u);
  umask(old);
}

TEST_F(SettingsFile, SaveWritesThePrettyForm) {
  struct Case {
    Json map;
    std::string text;
  };
  const Case cases[] = {
      {Json::object(), "{}"},
      {Json{{"b", true}, {"a", 1}}, "{\n  \"a\": 1,\n  \"b\": true\n}"},
      {Json{{"x", Json::object()}, {"y", Json::array()}}, "{\n  \"x\": {},\n  \"y\": []\n}"},
      {Json{{"n", Json{{"k", Json::array({1, 2.5})}}}},
       "{\n  \"n\": {\n    \"k\": [\n      1,\n      2.5\n    ]\n  }\n}"},
      {Json{{"s", "q\"\\\b\t\n\f\r\x01\x1f\xc3\xa9"}},
       "{\n  \"s\": \"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\xc3\xa9\"\n}"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(OldSettings::memory(c.map.get<Map>()).save_to_file());
    EXPECT_EQ(read_file(file), c.text);
    // The text must also parse back to an equal map, so escaping and number forms are checked in
    // both directions.
    auto back = JsonStore::load_from_file();
    ASSERT_TRUE(back);
    EXPECT_TRUE(json_identical(Json(*back), c.map)) << c.text;
  }
}

TEST_F(SettingsFile, ParsingRules) {
  // Builds one object holding levels - 1 arrays: nested(3) is {"k":[[1]]}, three deep.
  auto nested = [](int levels) {
    std::string s = "{\"k\":";
    for (int i = 1; i < levels; ++i) s += "[";
    s += "1";
    for (int i = 1; i < levels; ++i) s += "]";
    return s + "}";
  };
  struct Case {
    std::string content;
    bool ok;
  };
  // Exactly one object is accepted, with white space around it at most; an empty file is an error
  // too. Nesting may go 127 deep, and 128 is refused.
  const Case cases[] = {
      {"{\"a\": 1}\n", true}, {" \t\r\n{}\n ", true}, {"{} {}", false}, {"{} x", false},     {"", false},
      {"[]", false},          {"null", false},        {"5", false},     {"\"text\"", false}, {"true", false},
      {nested(127), true},    {nested(128), false},
  };
  for (const auto& c : cases) {
    write_file(file, c.content);
    auto map = JsonStore::load_from_file();
    // Only the start of the content is printed, since the nested cases are long.
    EXPECT_EQ(map.has_value(), c.ok) << c.content.substr(0, 40);
    if (!c.ok && !map) {
      EXPECT_TRUE(map.error().is<error::Error::JsonError>()) << map.error().display();
    }
  }
}

TEST_F(SettingsFile, KeysAreWholeTextsAndLastDuplicateWins) {
  // The dotted key and the nested path both spell a.b.c; get must return the 1 of the flat key,
  // not the 2 inside the objects.
  write_file(file, R"({"a.b.c": 1, "a": {"b": {"c": 2}}, "dup": 1, "dup": 2, "Dup": 3})");
  auto store = JsonStore::load();
  ASSERT_TRUE(store);
  EXPECT_EQ(**store->get("a.b.c"), 1);
  EXPECT_EQ(**store->get("dup"), 2);
  EXPECT_EQ(**store->get("Dup"), 3);
  EXPECT_FALSE(store->get("b.c"));
  ASSERT_TRUE(store->save_to_file());
  // The first "dup" with value 2 is also the last "dup" in the text, so no further entry for that
  // key follows it.
  EXPECT_EQ(read_file(file).find("\"dup\": 2"), read_file(file).rfind("\"dup\""));
}

TEST_F(SettingsFile, ValueTheWriterRejectsLeavesFileAlone) {
  write_file(file, "{\"keep\": 1}");
  Map bad;
  // These bytes are not valid UTF-8 and can't be written as JSON. The error must arise before the
  // truncation, or the old content would be lost.
  bad["s"] = std::string("\xff\xfe");
  auto r = OldSettings::memory(bad).save_to_file();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Error::JsonError>());
  EXPECT_EQ(read_file(file), "{\"keep\": 1}");
}

// A save that dies after truncating the file and before writing it: the next read restores the
// complete content from the copy written first.
TEST_F(SettingsFile, CrashBetweenTruncationAndWriteIsRecovered) {
  write_file(file, "{\"old\": 1}");
  EXPECT_EQ(run_in_child([&] {
              // _exit ends the child at once, without destructors or cleanup, much as a kill
              // would.
              detail::set_after_truncate_hook([]() -> int { _exit(0); });
              (void)settings::set_value("new", "value");
            }),
            0);
  // An empty file confirms that the child really died after the truncation; its exit status of 0
  // alone would not.
  EXPECT_EQ(read_file(file), "");
  auto map = JsonStore::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ((*map)["old"], 1);
  EXPECT_EQ((*map)["new"], "value");
  EXPECT_EQ(read_file(file), "{\n  \"new\": \"value\",\n  \"old\": 1\n}");
  // Once the content is restored, the copy must go, or a later read could bring back old settings.
  EXPECT_FALSE(std::filesystem::exists(detail::backup_path(file)));
}

// A save killed before renaming its temporary copy leaves "<file>.bak.tmp.XXXXXX" behind (or, from
// earlier versions, "<file>.bak.tmp<pid>"); the next start (the first read) or save removes it, and
// nothing that only looks alike.
TEST_F(SettingsFile, LeftoverTemporaryCopiesGoAtTheNextReadOrSave) {
  namespace fs = std::filesystem;
  const fs::path dir = file.parent_path();
  const std::string name = file.filename().native();
  // A leftover ends in digits right after "tmp", or in a dot and six characters.
  const std::vector<std::string> leftovers = {name + ".bak.tmp4242", name + ".bak.tmp1",
                                              name + ".unreadable-1700000000.tmp77",
                                              name + ".bak.tmp.Ab3dE9"};
  // Near misses: no suffix, a letter after the digits, another file's name, and a finished
  // set-aside copy, which may be the last trace of the user's settings.
  const std::vector<std::string> kept = {name + ".bak.tmp", name + ".bak.tmp12x", "other.json.bak.tmp5",
                                         name + ".unreadable-1700000000"};
  for (bool by_save : {false, true}) {
    SCOPED_TRACE(by_save ? "save" : "read");
    // Both rounds start from the same files, because the first round has deleted the leftovers.
    write_file(file, "{\"old\": 1}");
    for (const auto& n : leftovers) write_file(dir / n, "{\"half");
    for (const auto& n : kept) write_file(dir / n, "x");
    if (by_save) {
      ASSERT_TRUE(settings::set_value("new", "value"));
    } else {
      ASSERT_TRUE(JsonStore::load_from_file());
    }
    for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  }
}

TEST_F(SettingsFile, FailingWriteReportsIoErrorAndLosesNothing) {
  write_file(file, "{\"old\": 1}");
  // The returned errno makes the save fail as if the disk were full, with the file already
  // truncated.
  detail::set_after_truncate_hook([] { return ENOSPC; });
  auto r = settings::set_value("new", 2);
  // Cleared before the first ASSERT, which could leave the test and let the hook break later
  // saves.
  detail::set_after_truncate_hook({});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Error::IoError>()) << r.error().display();
  auto map = JsonStore::load_from_file();
  ASSERT_TRUE(map) << map.error().display();
  EXPECT_EQ((*map)["old"], 1);
  // The new value is there although the save reported an error: the copy written first already
  // held it, and this read restored from it. An IoError therefore doesn't mean that the change was
  // dropped.
  EXPECT_EQ((*map)["new"], 2);
}

TEST_F(SettingsFile, WritesBeforeLoadRefuseAnUnreadableFile) {
  write_file(file, "{broken");
  // Without a loaded copy, a write must first read the file to keep its other keys. Going ahead
  // after a failed parse would replace the whole content with this one key.
  EXPECT_FALSE(settings::set_value("k", 1));
  EXPECT_FALSE(settings::remove_value("k"));
  EXPECT_EQ(read_file(file), "{broken");
  EXPECT_TRUE(settings::get_bool_or("k", true));
}

TEST_F(SettingsFile, RemovingAnAbsentKeyStillRewritesTheFile) {
  // Written in compact form, so the pretty form below can only come from a rewrite.
  write_file(file, "{\"a\":1}");
  ASSERT_TRUE(settings::remove_value("missing"));
  EXPECT_EQ(read_file(file), "{\n  \"a\": 1\n}");
}

// Two processes writing different keys at once, with a third reading: every write survives and no
// reader ever sees a torn file.
TEST_F(SettingsFile, ConcurrentWritersInTwoProcesses) {
  // Creates the folder and the file before the forks, so that the children start from an existing
  // file.
  ASSERT_TRUE(JsonStore::load_from_file());
  constexpr int WRITES = 40;
  std::vector<pid_t> kids;
  auto spawn = [&](auto fn) {
    pid_t pid = fork();
    // The child must leave through _exit, or it would go on with the rest of the test as a second
    // parent. An ASSERT inside fn returns from fn only, so this point is still reached, and the
    // exit status carries the child's failures back.
    if (pid == 0) {
      fn();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    kids.push_back(pid);
  };
  for (int w = 0; w < 2; ++w) {
    spawn([w] {
      // One writer works on a loaded process-wide copy, the other straight on the file.
      if (w == 0) {
        ASSERT_TRUE(JsonStore::load_into_global());
      }
      for (int i = 0; i < WRITES; ++i) {
        // The keys run from w0.0 to w1.39 and never collide, so the final count of 2 * 40 = 80
        // holds only if neither writer drops the other's entries.
        ASSERT_TRUE(settings::set_value("w" + std::to_string(w) + "." + std::to_string(i), i));
      }
    });
  }
  spawn([] {
    // Each read must succeed while the writers truncate and rewrite; a half-written file would
    // fail to parse.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(JsonStore::load_from_file());
  });
  for (pid_t pid : kids) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal counts as a failure as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto map = JsonStore::load_from_file();
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u * WRITES);
}

TEST_F(SettingsFile, GlobalCopyKeepsOtherProgramsEdits) {
  write_file(file, "{\"a\": 1}");
  EXPECT_EQ(run_in_child([&] {
              ASSERT_TRUE(JsonStore::load_into_global());
              write_file(file, "{\"a\": 1, \"other\": true}");     // the command-line tools edit the file
              EXPECT_FALSE(settings::get_value("other").value());  // the copy is never refreshed
              // The save has to merge this key into the current file. Writing out the stale copy
              // would erase "other".
              ASSERT_TRUE(settings::set_value("mine", "x"));
              EXPECT_EQ(settings::get_string("mine").value(), "x");
            }),
            0);
  auto map = JsonStore::load_from_file();
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["other"], true);
  EXPECT_EQ((*map)["mine"], "x");
}

TEST_F(SettingsFile, UnreadableFileAtStartIsSetAsideAndOnlyItsSizeLogged) {
  const std::string secret = "{\"token\": \"s3cr3t\" oops";
  write_file(file, secret);
  EXPECT_EQ(run_in_child([&] {
              // Has to be in place before the load, which is what writes the event.
              base::log::ScopedCapture cap;
              auto r = JsonStore::load_into_global();
              ASSERT_FALSE(r);
              EXPECT_TRUE(r.error().is<error::Error::JsonError>());
              auto events = cap.sink().events();
              ASSERT_EQ(events.size(), 1u);
              EXPECT_EQ(events[0].message, "Failed to load json file into global backend");
              // The size, 23 for this text, helps to diagnose the problem without revealing the
              // content, which can hold tokens.
              EXPECT_EQ(*events[0].field("file_size"), std::to_string(secret.size()));
              EXPECT_EQ(events[0].line().find("s3cr3t"), std::string::npos);
              EXPECT_FALSE(settings::get_value("token").value());  // an empty copy
              // The failed load leaves an empty but usable copy, so this write goes through and
              // replaces the broken file. Before any load, the same write would be refused, as
              // WritesBeforeLoadRefuseAnUnreadableFile shows.
              ASSERT_TRUE(settings::set_value("after", 1));
            }),
            0);
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    // What follows the dash is not known to the test, so the copy is found by its prefix.
    if (e.path().filename().string().starts_with("cli.json.unreadable-")) {
      ++copies;
      EXPECT_EQ(read_file(e.path()), secret);
      // The copy holds the same secrets as the original, so only the owner may read it.
      EXPECT_EQ(file_mode(e.path()), 0600u);
    }
  }
  EXPECT_GE(copies, 1);
  EXPECT_EQ(read_file(file), "{\n  \"after\": 1\n}");
}

}  // namespace
}  // namespace yeb_settings
