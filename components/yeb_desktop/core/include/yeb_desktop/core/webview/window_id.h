#pragma once
// Window identity and the placement types kept in a window's geometry.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/debug.h"

namespace yeb_desktop::core::webview {

class WindowId {
 public:
  WindowId() = default;
  explicit WindowId(std::string text) : text_(std::move(text)) {}
  explicit WindowId(std::string_view text) : text_(text) {}
  explicit WindowId(const char* text) : text_(text) {}

  const std::string& text() const { return text_; }
  friend bool operator==(const WindowId&, const WindowId&) = default;

  void debug_fmt(base::Formatter& f) const { f.debug_tuple("WindowId").field(text_).finish(); }
  void display_fmt(base::Formatter& f) const { f.write(text_); }

 private:
  std::string text_;
};

inline constexpr std::string_view AUTOCOMPLETE_ID_TEXT = "autocomplete";
inline constexpr std::string_view DASHBOARD_ID_TEXT = "dashboard";
inline WindowId autocomplete_id() { return WindowId(AUTOCOMPLETE_ID_TEXT); }
inline WindowId dashboard_id() { return WindowId(DASHBOARD_ID_TEXT); }

// The number of a window's page load: it grows by one each time a new document commits in the
// window, so an answer can tell whether the page that asked is still the one showing.
using PageLoad = uint64_t;

// Where a page request came from: its window and the page load that sent it (none for requests
// that no page made).
struct RequestSource {
  WindowId window;
  std::optional<PageLoad> page_load;
};

// Marker types for code that is generic over one of the two windows.
struct AutocompleteId {
  static WindowId id() { return autocomplete_id(); }
};
struct DashboardId {
  static WindowId id() { return dashboard_id(); }
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("PhysicalPosition").field("x", x).field("y", y).finish();
  }
};
struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("LogicalPosition").field("x", x).field("y", y).finish();
  }
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("PhysicalSize").field("width", width).field("height", height).finish();
  }
};
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
  void debug_fmt(base::Formatter& f) const {
    f.debug_struct("LogicalSize").field("width", width).field("height", height).finish();
  }
};

// A point or size either in whole pixels or in points.
using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

enum class CaretOrigin : int32_t { TopLeft = 0, BottomLeft = 1 };
void debug_fmt(base::Formatter& f, CaretOrigin o);

struct Absolute {
  Position position;
  friend bool operator==(const Absolute&, const Absolute&) = default;
};
struct Centered {
  friend bool operator==(const Centered&, const Centered&) = default;
};
struct RelativeToCaret {
  Position caret_position;
  Size caret_size;
  CaretOrigin origin = CaretOrigin::TopLeft;
  friend bool operator==(const RelativeToCaret&, const RelativeToCaret&) = default;
};

struct WindowPosition {
  std::variant<Absolute, Centered, RelativeToCaret> rule;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
  void debug_fmt(base::Formatter& f) const;
};

}  // namespace yeb_desktop::core::webview

template <>
struct std::hash<yeb_desktop::core::webview::WindowId> {
  size_t operator()(const yeb_desktop::core::webview::WindowId& id) const noexcept {
    return std::hash<std::string>{}(id.text());
  }
};
