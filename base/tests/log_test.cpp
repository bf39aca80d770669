/*
 * Sends events through the logging macros while a scoped capture is in place, then reads back the
 * lines and events its sink kept.
 */
#include "base/log.h"

#include <gtest/gtest.h>

namespace {

int g_renders = 0;
struct Counted {
  void debug_fmt(base::Formatter& f) const {
    ++g_renders;
    f.write("counted");
  }
};

TEST(Log, CapturesStructuredEventsAndSkipsDisabledLevels) {
  base::log::ScopedCapture capture(base::log::Level::Info);
  BASE_INFO("yeb_desktop::install", "Applying migration", base::log::f("version", 3),
            base::log::f("name", std::string("init")), base::log::disp("path", std::string("/tmp/x")));
  g_renders = 0;
  // Info is the lowest level let through, so this event is dropped before its field is rendered;
  // the counter staying at 0 shows that.
  BASE_DEBUG("yeb_desktop", "not shown", base::log::dbg("value", Counted{}));
  EXPECT_EQ(g_renders, 0);
  EXPECT_EQ(capture.sink().lines(),
            std::vector<std::string>{
                "INFO yeb_desktop::install: Applying migration version=3 name=\"init\" path=/tmp/x"});
}

TEST(Log, FilterCanBeReplacedAtRunTime) {
  base::log::ScopedCapture capture(base::log::Level::Error);
  BASE_WARN("t", "dropped");
  // The new filter applies to the capture already in place, so the second warning reaches the same
  // sink.
  base::log::set_filter(base::log::level_filter(base::log::Level::Warn));
  BASE_WARN("t", "kept");
  ASSERT_EQ(capture.sink().events().size(), 1u);
  EXPECT_EQ(capture.sink().events()[0].message, "kept");
}

}  // namespace
