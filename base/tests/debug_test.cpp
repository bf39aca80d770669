/*
 * Checks the text that the debug and display formatters produce, in compact and in indented form.
 * Small local types describe themselves through a Formatter, which calls back into the formatting
 * of their fields, so nested values test the builders together. Expected strings are compared
 * whole, which makes spacing, commas and escapes part of the contract.
 */
#include "base/debug.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "base/time.h"

namespace {

struct Point {
  int x;
  std::optional<std::string> label;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("Point").field("x", x).field("label", label).finish();
  }
};

struct Wrapper {
  std::vector<Point> points;
};
// A free function here and members in the other types, so both ways of supplying the text are
// covered.
void debug_fmt(base::Formatter& f, const Wrapper& w) { f.debug_tuple("Wrapper").field(w.points).finish(); }

// With no fields, only the name is printed, without braces.
struct Unit {
  void debug_fmt(base::Formatter& f) const { f.debug_struct("Unit").finish(); }
};

struct Partial {
  int a;
  void debug_fmt(base::Formatter& f) const {
    // Ends the field list with ".." to tell the reader that something is left out.
    f.debug_struct("Partial").field("a", a).finish_non_exhaustive();
  }
};

TEST(DebugText, CompactForms) {
  struct Case {
    std::string got, want;
  };
  // Strings that hold a zero byte need an explicit length, or the constructor would stop at it.
  // Valid UTF-8 such as C3 A9 is kept, while a stray FF or a C3 with nothing after it is shown as
  // a hex escape. A one-element tuple keeps its comma, and debug gives 1.0 where display gives 1.
  const std::vector<Case> cases = {
      {base::debug(42), "42"},
      {base::debug(-7L), "-7"},
      {base::debug(true), "true"},
      {base::debug('a'), "'a'"},
      {base::debug('\''), "'\\''"},
      {base::debug(std::string("hi \"you\"\n\t\r\\")), "\"hi \\\"you\\\"\\n\\t\\r\\\\\""},
      {base::debug(std::string("it's")), "\"it's\""},
      {base::debug(std::string("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\""},
      {base::debug(std::string("\0", 1)), "\"\\0\""},
      {base::debug(std::string("caf\xC3\xA9 \xFF\xC3")), "\"caf\xC3\xA9 \\xFF\\xC3\""},
      {base::debug(std::string("\xC2\x85")), "\"\\u{85}\""},
      {base::debug(std::optional<int>(3)), "Some(3)"},
      {base::debug(std::optional<int>()), "None"},
      {base::debug(std::vector<int>{1, 2, 3}), "[1, 2, 3]"},
      {base::debug(std::vector<int>{}), "[]"},
      {base::debug(std::map<std::string, int>{{"a", 1}, {"b", 2}}), "{\"a\": 1, \"b\": 2}"},
      {base::debug(std::make_pair(1, std::string("x"))), "(1, \"x\")"},
      {base::debug(std::make_tuple(1)), "(1,)"},
      {base::debug(Point{1, "p"}), "Point { x: 1, label: Some(\"p\") }"},
      {base::debug(Unit{}), "Unit"},
      {base::debug(Partial{1}), "Partial { a: 1, .. }"},
      {base::debug(Wrapper{{Point{1, {}}}}), "Wrapper([Point { x: 1, label: None }])"},
      {base::debug(1.0), "1.0"},
      {base::debug(0.1), "0.1"},
      {base::debug(1e16), "1e16"},
      {base::debug(1.5e-7), "1.5e-7"},
      {base::debug(-0.0), "-0.0"},
      {base::display(1.0), "1"},
      {base::display(1e20), "100000000000000000000"},
      {base::display(std::string("raw \"text\"")), "raw \"text\""},
      {base::debug(base::SecretString("hunter2")), "** redacted **"},
      {base::debug(base::Duration::from_secs(3)), "3s"},
      {base::debug(base::Duration::from_micros(1500)), "1.5ms"},
      {base::debug(base::Duration::from_micros(250)), "250\xC2\xB5s"},
      {base::debug(base::Duration::from_nanos(100)), "100ns"},
      {base::debug(base::Duration::from_nanos(1'000'000'001)), "1.000000001s"},
      {base::debug(base::Duration::zero()), "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(DebugText, AlternateModeIndentsNestedItems) {
  // Covers both states of the optional: a label that holds text opens a level of its own, an empty
  // one stays on its line.
  const Wrapper w{{Point{1, "a"}, Point{2, {}}}};
  EXPECT_EQ(base::debug_pretty(w),
            "Wrapper(\n"
            "    [\n"
            "        Point {\n"
            "            x: 1,\n"
            "            label: Some(\n"
            "                \"a\",\n"
            "            ),\n"
            "        },\n"
            "        Point {\n"
            "            x: 2,\n"
            "            label: None,\n"
            "        },\n"
            "    ],\n"
            ")");
  EXPECT_EQ(base::debug_pretty(std::map<int, int>{{1, 2}}), "{\n    1: 2,\n}");
  // The ".." takes a line like a field but has no comma after it.
  EXPECT_EQ(base::debug_pretty(Partial{1}), "Partial {\n    a: 1,\n    ..\n}");
  // Multi-line strings are escaped, so only structure adds lines.
  EXPECT_EQ(base::debug_pretty(std::vector<std::string>{"a\nb"}), "[\n    \"a\\nb\",\n]");
}

}  // namespace
