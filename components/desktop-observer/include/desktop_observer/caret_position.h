#pragma once
// Where the text caret of the focused element is on screen, from its selected range and the bounds
// of that range. Serves terminals whose text area answers the standard text attributes.

#include "base/debug.h"
#include "linux_ax/ax_world.h"

namespace desktop_observer::caret_position {

struct CaretPosition {
  bool valid = false;
  double x = 0;
  double y = 0;
  double height = 0;
  bool operator==(const CaretPosition&) const = default;
  void debug_fmt(base::Formatter& f) const;
};

// Never fails: every failure is the invalid value and one log line. With `single_char_range` the
// bounds asked for are those of the one character at the caret.
CaretPosition get_caret_position(linux_ax::AxWorld& world, bool single_char_range);

}  // namespace desktop_observer::caret_position
