#pragma once
// The real accessibility world on a Linux desktop: AT-SPI 2 on the accessibility bus for elements,
// focus and text carets, X11 (EWMH) for the window list, the active window and window changes, the
// session bus for the accessibility switch and the edit-buffer signal.
//
// Its callbacks run on the default GLib main context, which the owner must run (the application's
// main loop does); so must every call, since AT-SPI is not thread-safe.

#include <memory>

#include "linux_ax/ax_world.h"

namespace linux_ax {

// The session-bus signal that stands for a posted notification: member "Notification" of this
// interface on this path, with the notification's name as its one string argument.
inline constexpr const char* kNotificationPath = "/com/belvane/driftquill";
inline constexpr const char* kNotificationInterface = "com.belvane.driftquill.Notifications";
inline constexpr const char* kNotificationMember = "Notification";

// None when there is no X display or no accessibility bus.
std::unique_ptr<AxWorld> make_atspi_world();

}  // namespace linux_ax
