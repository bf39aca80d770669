#include "base/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "base/result.h"
#include "base/write_all.h"

namespace base {
namespace {
std::atomic<FatalLogger> g_logger{nullptr};

void write_stderr(std::string_view s) noexcept { (void)write_all_errno(STDERR_FILENO, s.data(), s.size()); }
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
