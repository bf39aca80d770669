#include "base/log.h"

#include <pthread.h>

#include <algorithm>

#include "base/fatal.h"

namespace base::log {
namespace {

class LevelFilter : public Filter {
 public:
  explicit LevelFilter(Level l) : level_(l) {}
  Level max_level() const override { return level_; }
  bool enabled(Level level, std::string_view) const override { return level <= level_; }

 private:
  Level level_;
};

struct Registry {
  std::mutex mu;
  std::shared_ptr<const Filter> filter = std::make_shared<LevelFilter>(Level::Error);
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<Sink>>>();
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging may run during exit
  return *r;
}

void log_fatal(std::string_view text) noexcept {
  detail::dispatch(Level::Error, "base::fatal", text, {}, "", 0);
  flush();
}

[[maybe_unused]] const bool g_fatal_hook = [] {
  set_fatal_logger(&log_fatal);
  return true;
}();

}  // namespace

namespace detail {
std::atomic<uint8_t> g_max_level{static_cast<uint8_t>(Level::Error)};

bool enabled_slow(Level level, std::string_view target) {
  std::shared_ptr<const Filter> f;
  {
    std::lock_guard lock(registry().mu);
    f = registry().filter;
  }
  return f && !f->off() && f->enabled(level, target);
}

void dispatch(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
              std::string_view file, int line) {
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks;
  {
    std::lock_guard lock(registry().mu);
    sinks = registry().sinks;
  }
  Event e{level,
          target,
          message,
          std::move(fields),
          SystemTime::now(),
          file,
          line,
          static_cast<uint64_t>(pthread_self())};
  for (const auto& s : *sinks) s->write(e);
}
}  // namespace detail

std::string_view level_name(Level l) {
  switch (l) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?";
}

std::shared_ptr<const Filter> level_filter(Level level) { return std::make_shared<LevelFilter>(level); }

void set_filter(std::shared_ptr<const Filter> filter) {
  std::lock_guard lock(registry().mu);
  const uint8_t max = (!filter || filter->off()) ? 0 : static_cast<uint8_t>(filter->max_level());
  registry().filter = std::move(filter);
  detail::g_max_level.store(max, std::memory_order_relaxed);
}

std::shared_ptr<const Filter> filter() {
  std::lock_guard lock(registry().mu);
  return registry().filter;
}

void add_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(registry().mu);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*registry().sinks);
  next->push_back(std::move(sink));
  registry().sinks = std::move(next);
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  std::lock_guard lock(registry().mu);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*registry().sinks);
  std::erase(*next, sink);
  registry().sinks = std::move(next);
}

void flush() {
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks;
  {
    std::lock_guard lock(registry().mu);
    sinks = registry().sinks;
  }
  for (const auto& s : *sinks) s->flush();
}

std::string CapturingSink::Captured::line() const {
  std::string out(level_name(level));
  out += ' ';
  out += target;
  out += ": ";
  out += message;
  for (const auto& [k, v] : fields) {
    out += ' ';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

const std::string* CapturingSink::Captured::field(std::string_view name) const {
  for (const auto& [k, v] : fields) {
    if (k == name) return &v;
  }
  return nullptr;
}

void CapturingSink::write(const Event& e) {
  Captured c{e.level, std::string(e.target), std::string(e.message), {}};
  for (const auto& f : e.fields) c.fields.emplace_back(std::string(f.name), f.value);
  std::lock_guard lock(mu_);
  events_.push_back(std::move(c));
}

std::vector<CapturingSink::Captured> CapturingSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> CapturingSink::lines() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.line());
  return out;
}

bool CapturingSink::contains(std::string_view message) const {
  std::lock_guard lock(mu_);
  return std::any_of(events_.begin(), events_.end(), [&](const Captured& c) { return c.message == message; });
}

void CapturingSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

ScopedCapture::ScopedCapture(Level level) : sink_(std::make_shared<CapturingSink>()), previous_(filter()) {
  add_sink(sink_);
  set_filter(level_filter(level));
}

ScopedCapture::~ScopedCapture() {
  remove_sink(sink_);
  set_filter(previous_);
}

}  // namespace base::log
