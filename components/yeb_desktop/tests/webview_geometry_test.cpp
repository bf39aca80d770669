/*
 * Checks where a window is placed relative to the text caret, a fixed point or the centre of a
 * display. plan_window_geometry computes a target and two flags, for placed above the caret and
 * for pushed in from the right edge. Unless it is a dry run, it also stores the position, size and
 * anchor it was given, and fields left out fall back to the stored ones. Expected targets are
 * top-left corners in logical coordinates.
 */
#include <gtest/gtest.h>

#include "yeb_desktop/window_manager/webview/geometry.h"

namespace {

using namespace yeb_desktop::core::webview;
using namespace yeb_desktop::window_manager::webview;

Display display(double x, double y, uint32_t pw, uint32_t ph, double scale = 1.0) {
  return {x, y, pw, ph, scale};
}

WindowPosition caret(double x, double y, double kw = 2, double kh = 20,
                     CaretOrigin o = CaretOrigin::TopLeft) {
  return {RelativeToCaret{LogicalPosition{x, y}, LogicalSize{kw, kh}, o}};
}

// One placement: the displays, the active terminal's frame if there is one, the requested position
// and anchor, and the result.
struct Case {
  const char* name;
  std::vector<Display> displays;
  std::optional<ExternalWindowFrame> active;
  WindowPosition position;
  LogicalSize anchor;
  LogicalPosition expected;
  bool is_above;
  bool is_clipped;
};

TEST(WindowGeometry, PlacementTable) {
  const LogicalSize size{300, 200};
  // On this display a 300 wide window at x 1500 would end at 1800, so it moves to 1600 - 300 =
  // 1300 and counts as clipped. Centred, it lands at (1300 / 2, 800 / 2) = (650, 400).
  const std::vector<Display> one{display(0, 0, 1600, 1000)};
  // Its bottom is at 400. Below a caret at 300 the window would span 320 to 520, so it goes above,
  // at 300 - 200 = 100.
  const ExternalWindowFrame short_terminal{LogicalPosition{0, 0}, LogicalSize{800, 400}};
  // Below means caret top + caret height + anchor: 100 + 20 + 3 = 123. With the caret at 900 that
  // would end at 1123, past 1000, so the window goes above: 900 - 200 - 3 = 697. On the 250 high
  // display neither side fits, and it is moved up to 250 - 200 = 50. A bottom-left caret at 880
  // has its lower edge at 1000 - 880 = 120 from the top.
  const Case cases[] = {
      {"below the caret with the anchor", one, {}, caret(100, 100), {5, 3}, {105, 123}, false, false},
      {"above near the bottom", one, {}, caret(100, 900), {5, 3}, {105, 697}, true, false},
      {"no room either way: below, clamped up",
       {display(0, 0, 1600, 250)},
       {},
       caret(100, 100),
       {},
       {100, 50},
       false,
       false},
      {"terminal bottom too close: above", one, short_terminal, caret(100, 300), {}, {100, 100}, true, false},
      {"past the right edge", one, {}, caret(1500, 100), {}, {1300, 120}, false, true},
      {"bottom-left origin converted",
       one,
       {},
       caret(100, 880, 2, 20, CaretOrigin::BottomLeft),
       {},
       {100, 120},
       false,
       false},
      {"physical caret on a scale-2 display",
       {display(0, 0, 3200, 2000, 2.0)},
       {},
       {RelativeToCaret{PhysicalPosition{200, 200}, PhysicalSize{4, 40}, CaretOrigin::TopLeft}},
       {},
       {100, 120},
       false,
       false},
      {"second display, clipped at its right edge",
       {display(0, 0, 1600, 1000), display(1600, 0, 1920, 1080)},
       {},
       caret(3400, 500),
       {},
       {3220, 520},
       false,
       true},
      {"caret outside every display: not clamped",
       one,
       {},
       caret(5000, 5000),
       {},
       {5000, 5020},
       false,
       false},
      {"outside every display, terminal bottom above it",
       one,
       short_terminal,
       caret(5000, 5000),
       {},
       {5000, 4800},
       true,
       false},
      {"absolute", one, {}, {Absolute{LogicalPosition{7, 9}}}, {}, {7, 9}, false, false},
      {"centred", one, {}, {Centered{}}, {}, {650, 400}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screens screens{c.displays, 0, 0, c.active, 140};
    // Starts centred and without an anchor, so the row's own position has to come from the
    // arguments and be stored by the call.
    Geometry g{{Centered{}}, size, {}};
    auto plan = plan_window_geometry(g, c.position, std::nullopt, c.anchor, false, screens);
    ASSERT_TRUE(std::holds_alternative<LogicalPosition>(plan.target));
    EXPECT_EQ(std::get<LogicalPosition>(plan.target), c.expected);
    EXPECT_EQ(plan.result.is_above, c.is_above);
    EXPECT_EQ(plan.result.is_clipped, c.is_clipped);
    EXPECT_TRUE(plan.apply);
    EXPECT_EQ(g.position, c.position);
  }
}

TEST(WindowGeometry, DryRunUsesAndKeepsTheStoredGeometry) {
  Screens screens{{display(0, 0, 1600, 1000)}, 0, 0, {}, 140};
  Geometry g{caret(1500, 100), {300, 200}, {0, 0}};
  // The offered size would not be clipped; the stored one is.
  auto plan =
      plan_window_geometry(g, caret(1400, 900), LogicalSize{50, 50}, LogicalSize{9, 9}, true, screens);
  // The offered position is used with the stored size: 900 + 20 + 200 passes 1000, so above, and
  // 1400 + 300 passes 1600, so clipped. The stored position would have given below.
  EXPECT_FALSE(plan.apply);
  EXPECT_TRUE(plan.result.is_above);
  EXPECT_TRUE(plan.result.is_clipped);
  EXPECT_EQ(g.position, caret(1500, 100));
  EXPECT_EQ(g.size, (LogicalSize{300, 200}));
  EXPECT_EQ(g.anchor, (LogicalSize{0, 0}));
}

TEST(WindowGeometry, AbsentFieldsReapplyTheStoredRule) {
  Screens screens{{display(0, 0, 1600, 1000)}, 0, 0, {}, 140};
  Geometry g{caret(100, 100), {300, 200}, {0, 0}};
  auto plan = plan_window_geometry(g, std::nullopt, LogicalSize{1550, 50}, std::nullopt, false, screens);
  EXPECT_TRUE(plan.apply);
  // The stored caret is applied again with the new width: 100 + 1550 = 1650 passes 1600, so x
  // becomes 50, while y stays at 100 + 20.
  EXPECT_EQ(std::get<LogicalPosition>(plan.target), (LogicalPosition{50, 120}));
  EXPECT_TRUE(plan.result.is_clipped);
  EXPECT_EQ(g.size, (LogicalSize{1550, 50}));
}

}  // namespace
