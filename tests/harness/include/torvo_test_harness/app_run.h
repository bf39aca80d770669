#pragma once
// The real application binary in a sandbox under a display, as the process tests run it: the
// environment it needs there (X11 backend, no compositing, the web engine's own sandbox off for
// root, no leak report at exit), an empty settings file, the start, and the reading of what it
// leaves behind (report files written whole by its pages, its log files).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "torvo_test_harness/child.h"
#include "torvo_test_harness/sandbox.h"

namespace torvo_test_harness {

// Sets the variables the binary needs in `sandbox`, with its log at `log_level`, and writes the
// settings file with `settings_json`.
void prepare_app_sandbox(Sandbox& sandbox, const std::string& log_level,
                         const std::string& settings_json = "{}");

// Starts the binary in the sandbox (another instance may run beside it); none with the reason in
// `error` when it cannot start.
std::unique_ptr<Child> start_app(const Sandbox& sandbox, std::string* error);

std::vector<std::string> lines_of(const std::string& text);

using LinesDone = std::function<bool(const std::vector<std::string>&)>;
// Polls the file until `done` holds for its lines; none at the limit. A
// page's report is renamed into place whole, so every version read is complete.
std::optional<std::vector<std::string>> wait_for_lines(const std::filesystem::path& file,
                                                       const LinesDone& done, std::chrono::seconds limit);
// `done` for "at least n lines".
LinesDone has_lines(std::size_t n);

// The end of each log file under the sandbox, for a failure's message.
std::string app_logs(const Sandbox& sandbox);

}  // namespace torvo_test_harness
