#pragma once
// The application's log outputs: one file in the logs folder and standard output, both behind the
// one reloadable level filter, each fed through a bounded queue by a writer thread of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/result.h"
#include "yeb_log/log.h"

namespace yeb_desktop::core::logging {

inline constexpr const char* LOG_FILE_NAME = "yeb_desktop.log";
// A file longer than this is begun afresh at start; nothing else shortens it.
inline constexpr uint64_t MAX_LOG_FILE_LEN = 10'485'760;
inline constexpr size_t QUEUE_LINES = 128'000;

// One log line as both outputs write it: time, level, target, source line, message and fields.
std::string format_line(const base::log::Event& e, bool color);

// A sink that only queues the formatted line; a thread of its own writes it to `fd`. A full queue
// drops the line, so no log statement ever waits for the disk or the terminal.
class NonBlockingWriter : public base::log::Sink {
 public:
  NonBlockingWriter(int fd, bool owns_fd, bool color, size_t capacity = QUEUE_LINES);
  ~NonBlockingWriter() override;
  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

  void write(const base::log::Event& e) override;
  // Waits until every line queued so far is written.
  void flush() override;
  // Writes what is queued and ends the thread.
  void stop();
  uint64_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Owns the writers; dropping it writes the queued lines, ends the writer threads and detaches the
// outputs.
class LogGuard {
 public:
  LogGuard() = default;
  LogGuard(LogGuard&&) noexcept = default;
  LogGuard& operator=(LogGuard&&) noexcept = default;
  ~LogGuard();

 private:
  friend base::Result<LogGuard, yeb_log::Error> init_logging(const std::filesystem::path&, bool);
  std::vector<std::shared_ptr<NonBlockingWriter>> writers_;
};

// Opens the log file for appending as set-up does: folder created, an oversized file deleted first,
// created 0600 and narrowed to 0600. Returns the descriptor.
[[nodiscard]] base::Result<int, yeb_log::Error> open_log_file(const std::filesystem::path& log_file);

// Installs the filter (Y_LOG_LEVEL, reloadable through yeb_log::set_log_level) and the outputs.
// The log file is created private (0600) and an existing one is narrowed to 0600. Only one set-up
// may happen per process: a second one stops the process.
[[nodiscard]] base::Result<LogGuard, yeb_log::Error> init_logging(const std::filesystem::path& log_file,
                                                                  bool to_stdout);

}  // namespace yeb_desktop::core::logging
