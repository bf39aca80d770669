#pragma once
// "Check for updates..." from the menu-bar icon: a detached task that checks for a newer release,
// asks before updating when the installed package can update in place, and tells the user the
// outcome in message dialogs sent through the event-loop proxy.

#include <functional>
#include <memory>

#include "base/async/runtime.h"
#include "yeb_desktop/core/event.h"
#include "yeb_desktop/setup/update_check.h"
#include "yeb_os_shim/context.h"

namespace yeb_desktop::window_manager::tray {

// True only when a newer version exists, its package can update in place and the user said Yes.
base::Task<bool> should_continue_with_update(yeb_os_shim::Context ctx, core::event::EventLoopProxy proxy,
                                             std::shared_ptr<setup::update::UpdateService> service);

// The task body: `first` serves the check, the question and the progress note; `second` the outcome.
base::Task<void> tray_update(
    core::event::EventLoopProxy first, core::event::EventLoopProxy second,
    std::shared_ptr<setup::update::UpdateService> service = setup::update::service());

// What the menu's "update" item runs: the task, detached on `rt`, with the process-wide service.
std::function<void()> update_hook(base::Runtime& rt, core::event::EventLoopProxy proxy);

}  // namespace yeb_desktop::window_manager::tray
