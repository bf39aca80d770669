#pragma once
// The page of the progress window shown while an update found at start is installed, and the
// scripts that drive it. Every value reaches the page as a number or a JSON string literal.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/async/mpsc.h"
#include "yeb_install/update.h"

namespace yeb_desktop::setup::update {

inline constexpr std::string_view TARGET = "yeb_desktop::update";

// The whole page: inline style, logo and script; it loads nothing from the network.
std::string_view update_page_html();

// Truncated toward zero into the 32-bit range; not-a-number gives 0.
int32_t percent_value(float percent);
std::string progress_script(float percent);         // "updateProgress(42);"
std::string message_script(std::string_view text);  // "updateMessage(\"...\");"
std::string error_script(std::string_view text);    // "updateError(\"...\");"

// One progress status of the update work.
using UpdateStatus = yeb_install::UpdateStatus;

// The progress window, on the main thread. Statuses reach the page in order, the first no earlier
// than half a second after the relay starts. An Exit status or a close request ends the process
// with status 0, but never while `swap_in_progress` says the bundle is being replaced: the exit
// then waits for the swap. When the update work ends without ending the process (its channel
// closes), the window stays up showing the last message and this returns, so start-up goes on.
void run_progress_window(base::mpsc::Receiver<UpdateStatus> rx, std::function<bool()> swap_in_progress);
// The same without a display: the statuses other than percentages go to the log.
void log_progress(base::mpsc::Receiver<UpdateStatus> rx, const std::function<bool()>& swap_in_progress);

}  // namespace yeb_desktop::setup::update
