/*
 * Checks the filter text from parsing to decision, then the level change at run time. The
 * EnvFilter tests build their own filters and share nothing, whereas the LogLevel tests work on
 * process-wide state: the stored text, the reload handle, the environment and the front end's
 * filter. That is why the steps in the long LogLevel test depend on their order.
 */
#include "yeb_log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using base::log::Level;
using yeb_log::EnvFilter;

struct Probe {
  Level level;
  const char* target;
  bool passes;
};

// The text is added to each failure message so that a failing probe can be traced to its table
// row.
void expect_probes(const base::log::Filter& f, std::initializer_list<Probe> probes, const std::string& text) {
  for (const auto& p : probes) {
    EXPECT_EQ(f.enabled(p.level, p.target), p.passes)
        << text << ": " << base::log::level_name(p.level) << " " << p.target;
  }
}

TEST(EnvFilter, DirectivesDecideByMostSpecificTarget) {
  struct Case {
    std::string text;
    std::initializer_list<Probe> probes;
  };
  // Rows cover names in any case, digits, empty pieces and targets. In the row with three
  // directives, yeb_util::directories takes its own debug level, yeb_util::shell falls to
  // yeb_util=off despite the general warn, and "other" is left with warn. A bare target such as
  // "yeb_log" lets even trace through.
  const Case cases[] = {
      {"", {{Level::Error, "x", true}, {Level::Warn, "x", false}}},
      {"debug", {{Level::Debug, "x", true}, {Level::Trace, "x", false}}},
      {"DEBUG", {{Level::Debug, "x", true}, {Level::Trace, "x", false}}},
      {"4", {{Level::Debug, "x", true}, {Level::Trace, "x", false}}},
      {"off", {{Level::Error, "x", false}}},
      {"yeb_desktop=trace",
       {{Level::Trace, "yeb_desktop", true},
        {Level::Trace, "yeb_desktop::install", true},
        {Level::Error, "yeb_desktopx", false},
        {Level::Error, "yeb_log", false}}},
      {"warn,yeb_util::directories=debug,yeb_util=off",
       {{Level::Debug, "yeb_util::directories", true},
        {Level::Error, "yeb_util::shell", false},
        {Level::Warn, "other", true},
        {Level::Info, "other", false}}},
      {",,", {{Level::Error, "x", true}, {Level::Warn, "x", false}}},
      {"yeb_log", {{Level::Trace, "yeb_log", true}, {Level::Error, "x", false}}},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    auto f = EnvFilter::from_text(c.text);
    testing::internal::GetCapturedStderr();
    expect_probes(*f, c.probes, c.text);
  }
}

TEST(EnvFilter, BadPiecesAreSkippedWithOneWarningEach) {
  testing::internal::CaptureStderr();
  // Each piece fails at a different step: "bar" is no level, "=info" has a valid level but no
  // selector, and "(" is not a valid pattern.
  auto f = EnvFilter::from_text("foo=bar,=info,a[{x=(}]=info");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("ignoring `foo=bar`: error parsing level filter: "), 0u) << err;
  EXPECT_NE(err.find("ignoring `=info`: invalid filter directive\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ignoring `a[{x=(}]=info`: invalid field filter: "), std::string::npos) << err;
  // Three line ends mean one line per bad piece, with nothing printed for the fallback to errors
  // only.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
  // Nothing valid: errors only.
  expect_probes(*f, {{Level::Error, "a", true}, {Level::Warn, "a", false}}, "bad");

  // One bad piece does not spoil the good ones, and no default directive is added beside them.
  testing::internal::CaptureStderr();
  auto g = EnvFilter::from_text("nope=loud,a=info");
  testing::internal::GetCapturedStderr();
  expect_probes(*g, {{Level::Info, "a", true}, {Level::Error, "b", false}}, "mixed");
}

TEST(EnvFilter, SpanAndFieldDirectivesParseButMatchNoPlainEvent) {
  // The "=" inside the braces splits field name from pattern, while the last one, with no bracket
  // closing after it, introduces the level.
  auto d = yeb_log::parse_directive("yeb_request[send{url=^https://.*$}]=trace");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->target, "yeb_request");
  EXPECT_EQ(*d->span, "send");
  ASSERT_EQ(d->fields.size(), 1u);
  EXPECT_EQ(d->fields[0].name, "url");
  EXPECT_EQ(*d->fields[0].value, "^https://.*$");
  // The span directive sorts first because it has a target, yet enabled passes over it, so the
  // plain "error" decides for yeb_request.
  auto f = EnvFilter::from_text("yeb_request[send]=trace,error");
  expect_probes(*f, {{Level::Trace, "yeb_request", false}, {Level::Error, "yeb_request", true}}, "span");
}

TEST(LogLevel, FollowsTheEnvironmentUntilSetThenReloadsTheRunningFilter) {
  ::unsetenv("Y_LOG_LEVEL");
  // Holds only while no level has been set in this process, since a stored text would hide both
  // the default and the environment.
  EXPECT_EQ(yeb_log::get_log_level(), "error");
  ::setenv("Y_LOG_LEVEL", "DEBUG", 1);
  // The text comes back as written, with its case kept; only the parser ignores case.
  EXPECT_EQ(yeb_log::get_log_level(), "DEBUG");
  EXPECT_TRUE(yeb_log::create_filter_layer()->enabled(Level::Debug, "x"));
  ::unsetenv("Y_LOG_LEVEL");

  auto layer = std::make_shared<yeb_log::ReloadableFilter>(yeb_log::create_filter_layer());
  // Has to precede the first set_log_level, which is fatal without a handle.
  yeb_log::set_reload_handle(yeb_log::ReloadHandle(layer));
  base::log::ScopedCapture capture;  // restores the front end's filter afterwards
  base::log::set_filter(layer);

  auto prev = yeb_log::set_log_level("info");
  ASSERT_TRUE(prev);
  // The variable is unset again by now, so the previous level is the default.
  EXPECT_EQ(*prev, "error");
  EXPECT_TRUE(base::log::enabled(Level::Info, "anything"));
  EXPECT_FALSE(base::log::enabled(Level::Debug, "anything"));

  prev = yeb_log::set_log_level("trace");
  ASSERT_TRUE(prev);
  EXPECT_EQ(*prev, "info");
  EXPECT_TRUE(base::log::enabled(Level::Trace, "anything"));
  // The change itself was logged through the filter then in force (info).
  bool seen = false;
  // The message is an info event, so it passes under the "info" set just before; the switch to
  // trace comes after it.
  for (const auto& e : capture.sink().events()) seen |= e.message == "Setting log level to \"trace\"";
  EXPECT_TRUE(seen);

  ::setenv("Y_LOG_LEVEL", "debug", 1);  // ignored once a level was set
  prev = yeb_log::set_log_level("");
  ASSERT_TRUE(prev);
  EXPECT_EQ(*prev, "trace");
  // An empty level counts as set: it is returned as is, Y_LOG_LEVEL stays ignored, and the filter
  // built from it passes errors only.
  EXPECT_EQ(yeb_log::get_log_level(), "");
  EXPECT_TRUE(base::log::enabled(Level::Error, "x"));
  EXPECT_FALSE(base::log::enabled(Level::Warn, "x"));
  ::unsetenv("Y_LOG_LEVEL");

  // Once the filter is gone, reloading fails but the text is kept.
  base::log::set_filter(base::log::level_filter(Level::Trace));
  // The front end has already been given another filter, so this drops the last owner and the
  // handle's weak reference expires.
  layer.reset();
  auto gone = yeb_log::set_log_level("warn");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "subscriber no longer exists");
  EXPECT_EQ(yeb_log::get_log_level(), "warn");
}

TEST(LogLevelDeathTest, SettingBeforeLoggingIsInitialisedIsFatal) {
  // In this style the child process starts the test program afresh and runs just this test, so a
  // handle registered by another test cannot be present.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)yeb_log::set_log_level("info"),
               "set_log_level must not be called before logging is initialized");
}

}  // namespace
