#pragma once
// The typed layer over the accessibility world: the error a failed read reports to callers that
// log it ("element not found", "accessibility error <code>"), and the desktop's accessibility
// switches that let this process read other applications.

#include <cstdint>
#include <string>

#include "base/debug.h"
#include "linux_ax/ax_world.h"

namespace desktop_observer::accessibility {

struct Error {
  enum class Kind : uint8_t { NotFound, Ax };
  Kind kind = Kind::Ax;
  int32_t code = 0;

  static Error from_code(int32_t c) { return Error{Kind::Ax, c}; }
  std::string display() const {
    return kind == Kind::NotFound ? "element not found" : "accessibility error " + std::to_string(code);
  }
  void debug_fmt(base::Formatter& f) const;
  bool operator==(const Error&) const = default;
};

// The desktop's toolkit-accessibility setting (org.gnome.desktop.interface); true on a desktop
// without it.
bool toolkit_accessibility_on();
// Whether other applications can be read: the accessibility bus is switched on and so is the
// toolkit setting where the desktop has one.
bool is_trusted();
// Turns on what is off, as the desktop's own settings do (the toolkit setting through GSettings,
// the accessibility bus's switch), and opens the desktop's accessibility settings where there is a
// program for them. False when nothing could be asked. Applications started before the change
// see it only after they restart.
bool open_accessibility();

}  // namespace desktop_observer::accessibility
