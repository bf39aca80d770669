#pragma once
// Window placement: where a window goes for a placement rule, a size and an anchor offset, given
// the displays and the focused external window. Pure, so the window state only applies the result.

#include <cstdint>
#include <optional>
#include <vector>

#include "yeb_desktop/core/event.h"
#include "yeb_desktop/core/webview/window_id.h"

namespace yeb_desktop::window_manager::webview {

// One display, as the window system reports it.
struct Display {
  double bounds_x = 0;  // origin in points
  double bounds_y = 0;
  uint32_t pixel_width = 0;
  uint32_t pixel_height = 0;
  double scale = 1.0;  // 1.0 when the display has no screen object
};

// The focused window of another application.
struct ExternalWindowFrame {
  core::webview::Position position;
  core::webview::Size size;
};

struct Screens {
  std::vector<Display> displays;  // in the system's order
  size_t main_display = 0;        // index of the main display
  size_t window_display = 0;      // index of the display that holds the window
  std::optional<ExternalWindowFrame> active_window;
  double autocomplete_height = 140;  // the popup's reference height H
};

// What a window's state remembers between updates.
struct Geometry {
  core::webview::WindowPosition position{core::webview::Absolute{core::webview::LogicalPosition{}}};
  core::webview::LogicalSize size;
  core::webview::LogicalSize anchor;
};

struct GeometryPlan {
  core::webview::Position target;
  core::event::WindowGeometryResult result;
  bool apply = false;  // false for a dry run: nothing moves
};

// Chooses the inputs (storing them unless `dry_run`) and computes the target. A display scale that
// is not a positive, finite, normal number is fatal.
GeometryPlan plan_window_geometry(Geometry& stored,
                                  const std::optional<core::webview::WindowPosition>& position,
                                  const std::optional<core::webview::LogicalSize>& size,
                                  const std::optional<core::webview::LogicalSize>& anchor, bool dry_run,
                                  const Screens& screens);

}  // namespace yeb_desktop::window_manager::webview
