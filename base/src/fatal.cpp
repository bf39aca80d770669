#include "base/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/result.h"

namespace base {
namespace {
std::atomic<FatalLogger> g_logger{nullptr};

void write_stderr(std::string_view s) noexcept {
  while (!s.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace

void set_fatal_logger(FatalLogger logger) noexcept { g_logger.store(logger); }

void fatal(std::string_view text) noexcept {
  if (auto logger = g_logger.load()) logger(text);
  write_stderr("fatal: ");
  write_stderr(text);
  write_stderr("\n");
  std::abort();
}

void result_access_failed(const char* what) noexcept { fatal(what); }

}  // namespace base
