/*
 * Checks the typed settings accessors, the Settings handle with its own map, and the collecting of
 * key bindings. As long as nothing has called load_into_global, the accessors work from the file,
 * so a test can rewrite it and see the effect at once. The one test that loads the process-wide
 * copy does so in a child process, which keeps that copy away from the others.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "yeb_settings/json_store.h"
#include "yeb_settings/keybindings.h"
#include "yeb_settings/settings.h"

namespace yeb_settings {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TempHome;
using testing::write_file;

class SettingsAccessors : public ::testing::Test {
 protected:
  void SetUp() override {
    // "max" is the largest int64_t and "big" is one more, so the pair marks the edge of what
    // get_int accepts.
    write_file(home.settings_file(), R"({
      "int": 5, "neg": -5, "float": 5.0, "digit": "5", "big": 9223372036854775808,
      "max": 9223372036854775807, "t": true, "f": false, "null": null, "zero": 0,
      "word": "true", "text": "abc", "obj": {"a": [1, 2]}
    })");
  }
  TempHome home;
};

TEST_F(SettingsAccessors, TypedReadsConvertOnlyTheirOwnKind) {
  struct Case {
    const char* key;
    std::optional<int64_t> as_int;
    bool bool_or_true;
    std::optional<std::string> as_string;
  };
  // There is no conversion between kinds: 5.0 and "5" are not integers, 0 is not false and "true"
  // is not a boolean. Because the boolean fallback is true, only a stored false gives false in
  // that column.
  const Case cases[] = {
      {"int", 5, true, std::nullopt},
      {"neg", -5, true, std::nullopt},
      {"max", INT64_MAX, true, std::nullopt},
      {"float", std::nullopt, true, std::nullopt},
      {"digit", std::nullopt, true, "5"},
      {"big", std::nullopt, true, std::nullopt},
      {"t", std::nullopt, true, std::nullopt},
      {"f", std::nullopt, false, std::nullopt},
      {"null", std::nullopt, true, std::nullopt},
      {"zero", 0, true, std::nullopt},
      {"word", std::nullopt, true, "true"},
      {"text", std::nullopt, true, "abc"},
      {"absent", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(settings::get_int(c.key).value(), c.as_int);
    // 77 occurs nowhere in the file, so seeing it means the fallback was used.
    EXPECT_EQ(settings::get_int_or(c.key, 77), c.as_int.value_or(77));
    EXPECT_EQ(settings::get_bool_or(c.key, true), c.bool_or_true);
    EXPECT_EQ(settings::get_string(c.key).value(), c.as_string);
    EXPECT_EQ(settings::get_string_opt(c.key), c.as_string);
    EXPECT_EQ(settings::get_string_or(c.key, "default"), c.as_string.value_or("default"));
  }
}

TEST_F(SettingsAccessors, GetValueReturnsACopy) {
  auto v = settings::get_value("obj").value();
  ASSERT_TRUE(v);
  (*v)["a"].push_back(3);
  // A fresh read still finds the two elements of [1, 2]; the 3 went into the caller's copy alone.
  EXPECT_EQ((*settings::get_value("obj").value())["a"].size(), 2u);
}

TEST_F(SettingsAccessors, FailedLoadGivesDefaultsOrErrors) {
  // Replaces the good file from SetUp. The fallbacks below differ from what that file held (f was
  // false, int was 5), so they can't be mistaken for old values.
  write_file(home.settings_file(), "not json");
  EXPECT_FALSE(settings::get_value("t"));
  EXPECT_FALSE(settings::get_int("int"));
  EXPECT_TRUE(settings::get_bool_or("f", true));
  EXPECT_EQ(settings::get_int_or("int", 3), 3);
  EXPECT_EQ(settings::get_string_or("text", "d"), "d");
  EXPECT_FALSE(settings::get_string_opt("text"));
}

TEST_F(SettingsAccessors, WritesReachTheFileAndTheCopy) {
  EXPECT_EQ(run_in_child([&] {
              ASSERT_TRUE(JsonStore::load_into_global());
              ASSERT_TRUE(settings::set_value("new", Json{{"x", 1}}));
              ASSERT_TRUE(settings::remove_value("text"));
              EXPECT_EQ((*settings::get_value("new").value())["x"], 1);
              EXPECT_FALSE(settings::get_value("text").value());
            }),
            0);
  // The child's copy is gone by now, so this read proves that the changes reached the file.
  auto map = JsonStore::load_from_file().value();
  EXPECT_EQ(map["new"]["x"], 1);
  EXPECT_EQ(map.count("text"), 0u);
  EXPECT_EQ(map["int"], 5);
}

TEST(SettingsHandle, OwnMapIsUsedInsteadOfTheStore) {
  TempHome home;
  settings::Settings s(Map{{"app.theme", "dark"}, {"n", 1}});
  EXPECT_EQ(s.get_string("app.theme").value(), "dark");
  EXPECT_EQ(s.get_string("n").value(), std::nullopt);
  // Reading through the store would have created the file, so its absence shows the store was left
  // alone.
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
}

TEST(KeyBindings, CollectsStringSettingsUnderTheNamespacePrefix) {
  // What follows the prefix may be empty or contain dots. Values that are not strings are skipped,
  // and both the case and the final dot of the prefix count.
  Map map{{"autocomplete.keybindings.Tab", "accept"}, {"autocomplete.keybindings.a.b", "select"},
          {"autocomplete.keybindings.", "empty"},     {"autocomplete.keybindings.x", false},
          {"autocomplete.keybindings.y", nullptr},    {"Autocomplete.keybindings.z", "other case"},
          {"autocomplete.keybinding", "short"},       {"other.keybindings.q", "other"}};
  auto kb = keybindings::KeyBindings::from_map(map, "autocomplete");
  // The order is that of the keys by byte: the empty rest first, then "Tab" before "a.b", as T
  // (0x54) sorts below a (0x61).
  std::vector<keybindings::KeyBinding> want{{"empty", ""}, {"accept", "Tab"}, {"select", "a.b"}};
  EXPECT_EQ(kb.bindings, want);
  EXPECT_TRUE(keybindings::KeyBindings::from_map(map, "missing").bindings.empty());
}

TEST(KeyBindings, UnparsableFileBeforeLoadIsAJsonError) {
  TempHome home;
  write_file(home.settings_file(), "{");
  // A broken file has to surface as an error here, not as an empty set of bindings.
  auto r = keybindings::KeyBindings::load_from_settings("autocomplete");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<error::Error::JsonError>());
}

}  // namespace
}  // namespace yeb_settings
