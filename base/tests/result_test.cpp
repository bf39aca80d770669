/*
 * Drives base::Result and the error chain behind it with two local error types. parse fails with a
 * ParseError, load turns that into a ConfigError as it propagates, and display_chain follows
 * source() from the outer error to its cause. The later tests cover the combinators, context
 * reports with downcasts, and the abort on reading a value that isn't there.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace {

struct ParseError : base::Error {
  std::string input;
  explicit ParseError(std::string in) : input(std::move(in)) {}
  std::string display() const override { return "invalid number: " + input; }
};

// Owns the wrapped error through cause. The pointer from source() is borrowed, so it must not
// outlive this object.
struct ConfigError : base::Error {
  base::BoxError cause;
  ConfigError(ParseError e) : cause(std::move(e)) {}  // NOLINT: implicit on purpose, for BASE_TRY
  std::string display() const override { return "failed to load config"; }
  const base::Error* source() const override { return cause.get(); }
};

base::Result<int, ParseError> parse(const std::string& s) {
  // The empty check is needed because find_first_not_of returns npos for "", which would let
  // std::stoi throw.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return base::err(ParseError(s));
  return std::stoi(s);
}

base::Result<int, ConfigError> load(const std::string& s) {
  // On failure this returns from load, converting the ParseError through ConfigError's
  // constructor. For "21" it yields 21, and load returns 42.
  int v = BASE_TRY(parse(s));
  return v * 2;
}

base::Result<void, ParseError> check(const std::string& s) {
  BASE_TRY(parse(s));
  return {};
}

TEST(Result, ValueErrorAndPropagation) {
  auto ok = load("21");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 42);
  auto bad = load("x1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(base::display_chain(bad.error()), "failed to load config: invalid number: x1");
  EXPECT_TRUE(check("5").has_value());
  EXPECT_EQ(check("").error().input, "");
}

TEST(Result, Combinators) {
  auto r =
      parse("4").transform([](int v) { return v + 1; }).and_then([](int v) -> base::Result<int, ParseError> {
        return v * 10;
      });
  EXPECT_EQ(r.value(), 50);
  auto e = parse("z").transform_error([](const ParseError& p) { return p.input.size(); });
  EXPECT_EQ(e.error(), 1u);
  EXPECT_EQ(parse("z").value_or(7), 7);
  // transform leaves the error 3 in place, though the result type changes from void to int.
  base::Result<void, int> v = base::err(3);
  EXPECT_EQ(v.transform([] { return 1; }).error(), 3);
}

TEST(Result, ReportChainAndDowncast) {
  base::BoxError cause = ParseError("q");
  auto report = base::context(cause, "reading settings");
  EXPECT_EQ(base::display_chain(report), "reading settings: invalid number: q");
  EXPECT_EQ(report.debug(), "reading settings\n\nCaused by:\n    0: invalid number: q");
  EXPECT_NE(cause.downcast<ParseError>(), nullptr);
  EXPECT_EQ(cause.downcast<ConfigError>(), nullptr);
}

TEST(ResultDeathTest, ValueOfErrorAborts) {
  auto bad = parse("x");
  EXPECT_DEATH((void)bad.value(), "value\\(\\) on an error Result");
}

}  // namespace
