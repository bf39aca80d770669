#pragma once
// The desktop's accessibility switch (the AT-SPI bus's IsEnabled status on the session bus): this
// build's answer to whether the process may read other applications. Callable from any thread; each
// call waits at most a second for the bus.

namespace linux_ax {

// False when there is no session bus or no accessibility bus.
bool accessibility_switch_on();
// Turns the switch on or off, as the desktop's accessibility settings do; false when the bus could
// not be asked.
bool set_accessibility_switch(bool on);

}  // namespace linux_ax
