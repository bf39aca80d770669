#pragma once
// Internal invariant violations: log the text, then abort.

#include <string_view>

namespace base {

[[noreturn]] void fatal(std::string_view text) noexcept;

// The logging front end installs this so that fatal() reaches the log files before the abort.
using FatalLogger = void (*)(std::string_view text) noexcept;
void set_fatal_logger(FatalLogger logger) noexcept;

}  // namespace base
