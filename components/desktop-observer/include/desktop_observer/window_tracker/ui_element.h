#pragma once
// One element of another application, read through the accessibility world. Reads answer a value or
// a signed code: the world's codes pass through (-25205 unsupported, -25212 no value, ...), -1 means
// "there, but not of the expected kind" (or, for the caret search, "no caret found").

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/debug.h"
#include "base/result.h"
#include "linux_ax/ax_world.h"

namespace desktop_observer::window_tracker {

using linux_ax::AxRect;

struct WindowInfo {
  AxRect bounds;
  int64_t owner_pid = 0;
  int64_t layer = 0;
  uint32_t window_id = 0;
  bool operator==(const WindowInfo&) const = default;
  void debug_fmt(base::Formatter& f) const;
};

class UIElement;

// Limits of one caret-tree search, shared by every walk of one refresh: another application's tree
// may be deep, cyclic or huge, and the search runs on the main thread.
struct CaretSearch {
  static constexpr int MAX_DEPTH = 64;
  static constexpr int CALL_BUDGET = 400;
  int max_depth = MAX_DEPTH;
  int calls_left = CALL_BUDGET;
  std::set<std::string> visited;
  bool exhausted = false;  // the budget ran out during the search
};

class UIElement {
 public:
  // The world outlives every element read from it.
  UIElement(linux_ax::AxWorld& world, linux_ax::Element element)
      : world_(&world), element_(std::move(element)) {}

  const linux_ax::Element& element() const { return element_; }
  linux_ax::AxWorld& world() const { return *world_; }
  bool same_as(const UIElement& other) const;

  base::Result<bool, int32_t> get_bool(std::string_view name) const;
  base::Result<UIElement, int32_t> get_element(std::string_view name) const;
  base::Result<std::string, int32_t> get_string(std::string_view name) const;
  base::Result<linux_ax::AxArray, int32_t> get_array(std::string_view name) const;

  base::Result<AxRect, int32_t> frame() const;
  std::optional<WindowInfo> window_info(bool all_windows) const;
  // Asks the application to expose its whole accessibility tree; 0 or the code.
  int32_t enable_screen_reader_accessibility() const;

  // The caret of a web-view terminal: the focused text field with the DOM class
  // "xterm-helper-textarea", then each ancestor up to this element. -1 when there is none.
  base::Result<std::vector<UIElement>, int32_t> find_x_term_caret_tree(CaretSearch& search) const;
  base::Result<std::vector<UIElement>, int32_t> find_x_term_caret_tree() const {
    CaretSearch search;
    return find_x_term_caret_tree(search);
  }

  // UIElement { role: Ok("AXGroup"), position: Ok("(x, y) - (x2, y2)") }: asks the world twice.
  void debug_fmt(base::Formatter& f) const;

 private:
  base::Result<std::vector<UIElement>, int32_t> search(CaretSearch& s, int depth) const;
  linux_ax::AxWorld* world_;
  linux_ax::Element element_;
};

}  // namespace desktop_observer::window_tracker
