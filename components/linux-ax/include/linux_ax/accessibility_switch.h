#pragma once
// The desktop's accessibility switch (the AT-SPI bus's IsEnabled status on the session bus): this
// build's answer to whether the process may read other applications. Callable from any thread; it
// waits at most a second for the bus.

namespace linux_ax {

// False when there is no session bus or no accessibility bus.
bool accessibility_switch_on();

}  // namespace linux_ax
