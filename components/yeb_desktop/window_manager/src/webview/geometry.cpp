#include "yeb_desktop/window_manager/webview/geometry.h"

#include <algorithm>
#include <cmath>

#include "base/fatal.h"

namespace yeb_desktop::window_manager::webview {
namespace {

struct Rect {
  double x, y, width, height;
};

double checked_scale(double s) {
  if (!(s > 0) || !std::isfinite(s) || !std::isnormal(s)) base::fatal("invalid display scale factor");
  return s;
}

// Origin snapped to whole pixels, as the window system places displays.
Rect display_frame(const Display& d) {
  const double s = checked_scale(d.scale);
  return {std::round(d.bounds_x * s) / s, std::round(d.bounds_y * s) / s, d.pixel_width / s,
          d.pixel_height / s};
}

core::webview::LogicalPosition to_points(const core::webview::Position& p, double scale) {
  if (auto* ph = std::get_if<core::webview::PhysicalPosition>(&p)) return {ph->x / scale, ph->y / scale};
  return std::get<core::webview::LogicalPosition>(p);
}
core::webview::LogicalSize to_points(const core::webview::Size& s, double scale) {
  if (auto* ph = std::get_if<core::webview::PhysicalSize>(&s)) return {ph->width / scale, ph->height / scale};
  return std::get<core::webview::LogicalSize>(s);
}

GeometryPlan place_at_caret(const core::webview::RelativeToCaret& caret,
                            const core::webview::LogicalSize& size, const core::webview::LogicalSize& anchor,
                            const Screens& screens) {
  const double H = screens.autocomplete_height;
  std::optional<Rect> main;
  double S = 1.0;
  if (screens.main_display < screens.displays.size()) {
    const Display& m = screens.displays[screens.main_display];
    S = checked_scale(m.scale);
    main = display_frame(m);
  }
  std::optional<Rect> found;
  double found_scale = 1.0;
  core::webview::LogicalPosition c{};
  core::webview::LogicalSize k{};
  double top = 0;
  bool room_above = true;
  bool no_room_below = false;
  for (const Display& d : screens.displays) {
    c = to_points(caret.caret_position, S);
    k = to_points(caret.caret_size, S);
    top = caret.origin == core::webview::CaretOrigin::TopLeft || !main
              ? c.y
              : main->y + main->height - c.y - k.height;
    const Rect f = display_frame(d);
    if (f.x <= c.x && c.x <= f.x + f.width && f.y <= top && top <= f.y + f.height) {
      found = f;
      found_scale = d.scale;
      room_above = f.y < top - H;
      no_room_below = top + k.height + H > f.y + f.height;
      break;
    }
  }
  if (!found) {
    // Outside every display: the numbers are taken as they are.
    c = to_points(caret.caret_position, 1.0);
    k = to_points(caret.caret_size, 1.0);
    top = c.y;
    room_above = true;
    no_room_below = false;
  }
  bool past_window_bottom = false;
  if (screens.active_window) {
    const double s = found ? found_scale : 1.0;
    const core::webview::LogicalPosition wp = to_points(screens.active_window->position, s);
    const core::webview::LogicalSize ws = to_points(screens.active_window->size, s);
    past_window_bottom = top + k.height + H > wp.y + ws.height;
  }
  const bool is_above = room_above && (no_room_below || past_window_bottom);
  double x = c.x + anchor.width;
  double y = is_above ? top - size.height - anchor.height : top + k.height + anchor.height;
  bool is_clipped = false;
  if (found) {
    is_clipped = c.x + size.width > found->x + found->width;
    x = std::max(std::min(x, found->x + found->width - size.width), found->x);
    y = std::max(std::min(y, found->y + found->height - size.height), found->y);
  }
  return {core::webview::LogicalPosition{x, y}, {is_above, is_clipped}, false};
}

}  // namespace

GeometryPlan plan_window_geometry(Geometry& stored,
                                  const std::optional<core::webview::WindowPosition>& position,
                                  const std::optional<core::webview::LogicalSize>& size,
                                  const std::optional<core::webview::LogicalSize>& anchor, bool dry_run,
                                  const Screens& screens) {
  core::webview::WindowPosition pos = position.value_or(stored.position);
  if (position && !dry_run) stored.position = *position;
  // A dry run answers for the geometry the window has, not the one it was offered.
  if (size && !dry_run) stored.size = *size;
  if (anchor && !dry_run) stored.anchor = *anchor;
  const core::webview::LogicalSize use_size = stored.size;
  const core::webview::LogicalSize use_anchor = stored.anchor;

  GeometryPlan plan;
  if (auto* a = std::get_if<core::webview::Absolute>(&pos.rule)) {
    plan = {a->position, {false, false}, false};
  } else if (std::holds_alternative<core::webview::Centered>(pos.rule)) {
    core::webview::LogicalPosition target{};
    if (screens.window_display < screens.displays.size()) {
      const Display& d = screens.displays[screens.window_display];
      const double s = checked_scale(d.scale);
      const double w = d.pixel_width / s;
      const double h = d.pixel_height / s;
      target = {d.bounds_x + w / 2 - use_size.width / 2, d.bounds_y + h / 2 - use_size.height / 2};
    }
    plan = {target, {false, false}, false};
  } else {
    plan = place_at_caret(std::get<core::webview::RelativeToCaret>(pos.rule), use_size, use_anchor, screens);
  }
  plan.apply = !dry_run;
  return plan;
}

}  // namespace yeb_desktop::window_manager::webview
