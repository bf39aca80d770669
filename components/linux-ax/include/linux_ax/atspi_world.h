#pragma once
// The real accessibility world on a Linux desktop: the AT-SPI 2 protocol on the accessibility bus for
// elements, focus and text carets, X11 (EWMH) for the window list, the active window and window
// changes, the session bus for the accessibility switch and the edit-buffer signal.
//
// It runs on a thread of its own with its own bus and X connections: calls go through dispatch()
// and callbacks arrive there, so nothing another application fails to answer reaches the caller's
// thread. Each request to another application is bounded by the messaging time-out.

#include <memory>

#include "linux_ax/ax_world.h"

namespace linux_ax {

// The session-bus signal that stands for a posted notification: member "Notification" of this
// interface on this path, with the notification's name as its one string argument.
inline constexpr const char* NOTIFICATION_PATH = "/com/belvane/driftquill";
inline constexpr const char* NOTIFICATION_INTERFACE = "com.belvane.driftquill.Notifications";
inline constexpr const char* NOTIFICATION_MEMBER = "Notification";

// None when there is no X display or no accessibility bus.
std::unique_ptr<AxWorld> make_atspi_world();

}  // namespace linux_ax
