#include "yeb_desktop/core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/fatal.h"
#include "base/time.h"
#include "base/write_all.h"
#include "yeb_log/file.h"

namespace yeb_desktop::core::logging {

namespace {

std::string_view level_color(base::log::Level l) {
  switch (l) {
    case base::log::Level::Error:
      return "\x1b[31m";
    case base::log::Level::Warn:
      return "\x1b[33m";
    case base::log::Level::Info:
      return "\x1b[32m";
    case base::log::Level::Debug:
      return "\x1b[34m";
    case base::log::Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

std::string timestamp(base::SystemTime t) { return base::format_rfc3339(t, 6); }

std::atomic<bool> g_installed{false};

}  // namespace

std::string format_line(const base::log::Event& e, bool color) {
  std::string out = timestamp(e.time);
  out += ' ';
  const std::string_view name = base::log::level_name(e.level);
  std::string padded = std::string(5 - std::min<size_t>(5, name.size()), ' ') + std::string(name);
  if (color) {
    out += std::string(level_color(e.level)) + padded + "\x1b[0m";
  } else {
    out += padded;
  }
  out += ' ';
  out += e.target;
  out += ": ";
  std::string_view file = e.file;
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  out += std::string(file) + ":" + std::to_string(e.line) + ": ";
  out += e.message;
  for (const auto& f : e.fields) {
    out += ' ';
    out += f.name;
    out += '=';
    out += f.value;
  }
  out += '\n';
  return out;
}

struct NonBlockingWriter::State {
  int fd;
  bool owns_fd;
  bool color;
  size_t capacity;
  std::mutex mu;
  std::condition_variable cv;       // wakes the writer
  std::condition_variable drained;  // wakes flush()
  std::deque<std::string> queue;
  uint64_t enqueued = 0;
  uint64_t written = 0;
  uint64_t dropped = 0;
  bool stopping = false;
  std::thread thread;
};

NonBlockingWriter::NonBlockingWriter(int fd, bool owns_fd, bool color, size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->fd = fd;
  state_->owns_fd = owns_fd;
  state_->color = color;
  state_->capacity = capacity;
  state_->thread = std::thread([s = state_] {
    std::unique_lock lock(s->mu);
    while (true) {
      s->cv.wait(lock, [&] { return s->stopping || !s->queue.empty(); });
      if (s->queue.empty() && s->stopping) break;
      std::deque<std::string> batch;
      batch.swap(s->queue);
      lock.unlock();
      std::string joined;
      for (auto& l : batch) joined += l;
      (void)base::write_all(s->fd, joined);  // a log output that fails has nowhere to report to
      lock.lock();
      s->written += batch.size();
      s->drained.notify_all();
    }
  });
}

NonBlockingWriter::~NonBlockingWriter() {
  stop();
  if (state_->owns_fd) ::close(state_->fd);
}

void NonBlockingWriter::write(const base::log::Event& e) {
  std::string line = format_line(e, state_->color);
  std::lock_guard lock(state_->mu);
  if (state_->stopping || state_->queue.size() >= state_->capacity) {
    ++state_->dropped;
    return;
  }
  state_->queue.push_back(std::move(line));
  ++state_->enqueued;
  state_->cv.notify_one();
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(state_->mu);
  const uint64_t target = state_->enqueued;
  state_->drained.wait(lock, [&] { return state_->written >= target || !state_->thread.joinable(); });
}

void NonBlockingWriter::stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->cv.notify_one();
  }
  if (state_->thread.joinable()) state_->thread.join();
}

uint64_t NonBlockingWriter::dropped() const {
  std::lock_guard lock(state_->mu);
  return state_->dropped;
}

LogGuard::~LogGuard() {
  for (auto& w : writers_) {
    base::log::remove_sink(w);
    w->stop();
  }
}

base::Result<int, yeb_log::Error> open_log_file(const std::filesystem::path& log_file) {
  std::error_code ec;
  std::filesystem::create_directories(log_file.parent_path(), ec);
  if (ec) return base::err(yeb_log::Error(base::IoError::from_errno(ec.value())));
  return yeb_log::open_log_file(log_file, MAX_LOG_FILE_LEN);
}

base::Result<LogGuard, yeb_log::Error> init_logging(const std::filesystem::path& log_file, bool to_stdout) {
  auto filter = std::make_shared<yeb_log::ReloadableFilter>(yeb_log::create_filter_layer());
  yeb_log::set_reload_handle(yeb_log::ReloadHandle(filter));

  auto fd = open_log_file(log_file);
  if (!fd) return base::err(std::move(fd).error());

  const auto no_color = base::env::Env::real().get_os("NO_COLOR");
  const bool color = !no_color || no_color->empty();

  LogGuard guard;
  guard.writers_.push_back(std::make_shared<NonBlockingWriter>(*fd, true, color));
  if (to_stdout) guard.writers_.push_back(std::make_shared<NonBlockingWriter>(STDOUT_FILENO, false, color));

  if (g_installed.exchange(true)) base::fatal("failed to set global default subscriber");
  base::log::set_filter(filter);
  for (auto& w : guard.writers_) base::log::add_sink(w);
  return guard;
}

}  // namespace yeb_desktop::core::logging
