/*
 * Finds the caret by asking the accessibility world three things in turn: the focused element, its
 * selected range and the bounds of that range. Each question needs the answer before it, and each
 * answer is checked both for a failed read and for an unexpected type. Either failure is logged
 * and ends in the default CaretPosition, whose valid is false.
 */
#include "desktop_observer/caret_position.h"

#include "base/log.h"
#include "desktop_observer/accessibility.h"

namespace desktop_observer::caret_position {

namespace {

constexpr std::string_view TARGET = "macos_utils::caret_position";

CaretPosition invalid() { return CaretPosition{}; }

// Serves both the focus read and the range read, so its text can stand for either. A missing value
// is logged at debug level, other codes as errors.
void log_read_error(int32_t code) {
  const auto err = accessibility::Error::from_code(code);
  if (code == linux_ax::AX_ERROR_NO_VALUE) {
    BASE_DEBUG(TARGET, "Selected range value did not exist", base::log::disp("err", err));
  } else {
    BASE_ERROR(TARGET, "Couldn't get selected range value, error code", base::log::disp("err", err));
  }
}

}  // namespace

void CaretPosition::debug_fmt(base::Formatter& f) const {
  f.debug_struct("CaretPosition")
      .field("valid", valid)
      .field("x", x)
      .field("y", y)
      .field("height", height)
      .finish();
}

CaretPosition get_caret_position(linux_ax::AxWorld& world, bool single_char_range) {
  using namespace linux_ax;
  auto focused = world.copy_attr(world.system_wide(), attr::FOCUSED_UI_ELEMENT);
  if (!focused) {
    log_read_error(focused.error());
    return invalid();
  }
  const Element* el = focused->get<Element>();
  // The value may be of another type, which gives a null pointer, or be an element that is itself
  // empty.
  if (!el || !*el) {
    log_read_error(AX_WRONG_TYPE);
    return invalid();
  }
  auto selected = world.copy_attr(*el, attr::SELECTED_TEXT_RANGE);
  if (!selected) {
    log_read_error(selected.error());
    return invalid();
  }
  const AxRange* range = selected->get<AxRange>();
  if (!range) {
    BASE_ERROR(TARGET, "Couldn't get selected text range, did types match false");
    return invalid();
  }
  // Kept apart from the range to ask for: with single_char_range a selection of 5 characters is
  // asked as 1, and only this copy still shows the 5.
  const int64_t length_read = range->length;
  AxRange asked = *range;
  if (single_char_range) asked.length = 1;
  // Lengths 0 and 1 pass; from 2 on, the selection is refused before its bounds are asked for.
  if (length_read > 1) {
    BASE_ERROR(TARGET, "selectedRange length > 1");
    return invalid();
  }
  auto bounds = world.copy_param_attr(*el, attr::BOUNDS_FOR_RANGE, AxValue(asked));
  if (!bounds) {
    BASE_ERROR(TARGET, "Selected bounds error, error code " + std::to_string(bounds.error()));
    return invalid();
  }
  const AxRect* rect = bounds->get<AxRect>();
  if (!rect) {
    BASE_ERROR(TARGET, "Couldn't get selected range, did types match false");
    return invalid();
  }
  // An empty rectangle is what applications answer when they know no caret; placing the popup there
  // would flash it in the screen's corner. (NaN compares unequal, so counts as non-zero.)
  if (rect->width == 0 && rect->height == 0) {
    BASE_ERROR(TARGET, "Prevents flashing autocomplete in bottom corner");
    return invalid();
  }
  // A caret 0 wide and 16 high passes the test above, which needs both to be zero, and is reported
  // with height 16.
  CaretPosition pos{true, rect->x, rect->y, rect->height};
  BASE_DEBUG(TARGET, "Got position " + base::debug(pos));
  return pos;
}

}  // namespace desktop_observer::caret_position
